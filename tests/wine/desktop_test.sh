#!/bin/bash
# Run by CTest: a Wine session that tools/with-wine.sh starts with the
# desktop holder keeps its desktop between window programs.
#   desktop_test.sh WITH_WINE HOLDER ROOT
# The suite's own session cannot show it: its other tests' windows keep
# the desktop open while this one looks. So the check runs in a session
# of its own, where nothing else runs: a window program comes and goes,
# and the desktop's process must still be the same one after more than
# the second in which Wine's server closes a desktop nobody uses.
set -uo pipefail
if [ "${1:-}" = --inside ]; then
    holder="$2"
    source "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine-common.sh"
    "$(wine_loader_for "$holder")" "$holder" --once || { echo "FAILED: the window program failed"; exit 1; }
    before="$(wine_desktop_pids | xargs)"
    [ -n "$before" ] || { echo "FAILED: no desktop process right after the window program"; exit 1; }
    sleep 4
    after="$(wine_desktop_pids | xargs)"
    if [ "$after" != "$before" ]; then
        echo "FAILED: the desktop's process was $before; 4 s after the window program it is ${after:-gone}"
        exit 1
    fi
    echo "ok: the desktop's process $before stayed"
    exit 0
fi
with_wine="$1" holder="$2" root="$3"
TMPDIR="${ZEQ_WINE_SESSION:-${TMPDIR:-/tmp}}" "$with_wine" --root "$root" --desktop-holder "$holder" \
    bash "${BASH_SOURCE[0]}" --inside "$holder"
