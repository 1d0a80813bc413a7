#!/bin/bash
# Run by CTest: a session that tools/with-wine.sh started leaves nothing
# behind when its script is killed as CTest kills a test past its time
# limit (SIGKILL to its process group, which no trap sees): its
# wineserver, the Wine processes, its display and its folder all go.
#   session_end_test.sh WITH_WINE ROOT
set -uo pipefail
with_wine="$1" root="$2"
work="$(mktemp -d "${ZEQ_WINE_SESSION:-${TMPDIR:-/tmp}}/session-end.XXXXXX")"
# Hang guard for each wait below: only a hung run meets it.
guard=600
TMPDIR="$work" setsid "$with_wine" --root "$root" bash -c '
    printf "%s\n%s\n%s\n" "$WINEPREFIX" "$ZEQ_WINE_SESSION" "${DISPLAY#:}" >"$0/session.new"
    mv "$0/session.new" "$0/session"
    /usr/lib/wine/wine64 cmd /c echo up >/dev/null 2>&1
    : >"$0/up"
    exec sleep 3600' "$work" >"$work/with-wine.log" 2>&1 &
script=$!
end=$((SECONDS + guard))
while [ $SECONDS -lt $end ]; do
    [ -e "$work/up" ] && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.1
done
[ -e "$work/up" ] || { echo "FAILED: the session never came up:"; cat "$work/with-wine.log"; exit 1; }
{ read -r prefix; read -r session; read -r display; } <"$work/session"
session_pids() {  # the processes of the session's prefix
    local p
    for p in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$prefix" && echo "${p#/proc/}"
    done
}
xvfb="$(tr -dc 0-9 2>/dev/null <"/tmp/.X$display-lock")"
[ -n "$(session_pids)" ] || { echo "FAILED: no process of the session found before the kill"; exit 1; }
[ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null || { echo "FAILED: no display :$display before the kill"; exit 1; }
kill -KILL -- "-$script"
left=""
end=$((SECONDS + guard))
while [ $SECONDS -lt $end ]; do
    left="$(session_pids | xargs)"
    [ -z "$left" ] && ! kill -0 "$xvfb" 2>/dev/null && [ ! -d "$session" ] && break
    sleep 0.1
done
failures=0
if [ -n "$left" ]; then
    echo "FAILED: the session's processes outlived its script:"
    for p in $left; do echo "  $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done
    failures=1
fi
kill -0 "$xvfb" 2>/dev/null && { echo "FAILED: the display's Xvfb ($xvfb) outlived the script"; failures=1; }
[ -d "$session" ] && { echo "FAILED: the session's folder $session is still there"; failures=1; }
# What the guard would have ended, ended here, so that a failure leaves nothing either.
if [ "$failures" -ne 0 ]; then
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    kill "$xvfb" 2>/dev/null
    rm -rf "$session"
fi
rm -rf "$work"
[ "$failures" -eq 0 ] && echo "ok: nothing of the session is left"
exit "$failures"
