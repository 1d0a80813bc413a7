#!/bin/bash
# Run by CTest inside tools/with-wine.sh's session: the 64-bit loader's
# program break starts right after its image at 0x7d000000. Debian's Wine
# has no preloader, and with address randomisation the kernel starts the
# break anywhere in the gigabyte above the image; where its heap had grown
# over the page of the shared user data (0x7ffe0000) by the time Wine maps
# it, the program ended in Wine's start-up with exit code 1. A Windows
# program cannot read its own Unix map (Wine's server opens the files), so
# the map is read from here, of the loader's process that starts a cmd.exe
# and waits for it, held in its pause.
set -uo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ -z "${ZEQ_WINE_SESSION:-}" ]; then
    echo "session_test: no Wine session; run it through tools/with-wine.sh" >&2
    exit 2
fi
fifo="$(mktemp -u "$ZEQ_WINE_SESSION/session-test.XXXXXX")"
mkfifo "$fifo"
/usr/lib/wine/wine64 cmd /c pause <"$fifo" >/dev/null 2>&1 &
pid=$!
exec 8>"$fifo"
heap=""
for _ in $(seq 1 600); do
    # past Wine's start-up once the Windows side's ntdll is mapped
    if grep -q 'windows/ntdll\.dll$' "/proc/$pid/maps" 2>/dev/null; then
        heap="$(sed -n 's/^\([0-9a-f]*\)-[0-9a-f]* .*\[heap\]$/\1/p' "/proc/$pid/maps")"
        break
    fi
    sleep 0.05
done
echo >&8
exec 8>&-
wait "$pid"
rm -f "$fifo"
if [ -z "$heap" ]; then
    echo "FAILED: no program break found in the map of the loader's process $pid"
    exit 1
fi
if (( 0x$heap < 0x7d004000 || 0x$heap >= 0x7d100000 )); then
    echo "FAILED: the program break starts at 0x$heap, not right after the loader's image"
    exit 1
fi
echo "ok: the program break starts at 0x$heap"
