#!/bin/bash
# Run by CTest: sessions started at once, each in a network namespace of
# its own as tools/test-session.sh starts them, get displays of their own:
# different numbers, each served by its own Xvfb, none sharing the files
# Xvfb keeps by number in /tmp and /var/lib/xkb.
#   display_test.sh   (as root with unshare; otherwise it skips)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${1:-}" = --inside ]; then
    source "$here/../../tools/wine-common.sh"
    start_display "$2" || exit 1
    echo "$display_number $display_pid" >"$2/taken"
    # held until the test has read every session's
    while [ ! -e "$2/../done" ]; do sleep 0.1; done
    kill "$display_pid"
    exit 0
fi
if ! { [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null; }; then
    echo "display_test: skipped: no network namespaces here"
    exit 0
fi
work="$(mktemp -d "${ZEQ_WINE_SESSION:-${TMPDIR:-/tmp}}/display-test.XXXXXX")"
pids=()
for n in 1 2 3; do
    mkdir "$work/$n"
    unshare -n -m -- bash -c 'ip link set lo up && exec bash "$0" --inside "$1"' "${BASH_SOURCE[0]}" "$work/$n" \
        >"$work/$n.log" 2>&1 &
    pids+=($!)
done
for _ in $(seq 1 600); do
    [ -s "$work/1/taken" ] && [ -s "$work/2/taken" ] && [ -s "$work/3/taken" ] && break
    sleep 0.1
done
rc=0
numbers=()
for n in 1 2 3; do
    read -r number pid <"$work/$n/taken" 2>/dev/null
    if [ -z "${number:-}" ]; then
        echo "FAILED: session $n got no display:"
        cat "$work/$n.log"
        rc=1
        continue
    fi
    # the display's lock names the Xvfb that session started
    if [ "$(tr -dc 0-9 <"/tmp/.X$number-lock")" != "$pid" ]; then
        echo "FAILED: session $n's display :$number is locked by another process than its Xvfb ($pid)"
        rc=1
    fi
    numbers+=("$number")
    number=""
done
if [ "$(printf '%s\n' "${numbers[@]}" | sort -u | wc -l)" != "${#numbers[@]}" ]; then
    echo "FAILED: the sessions share a display: ${numbers[*]}"
    rc=1
fi
touch "$work/done"
wait "${pids[@]}"
rm -rf "$work"
[ $rc -ne 0 ] || echo "ok: the sessions' displays are ${numbers[*]}"
exit $rc
