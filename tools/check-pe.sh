#!/bin/bash
# The deliverables are 32-bit x86 Windows programs: every program of an
# i686 build must be PE32 for i386.
#   tools/check-pe.sh BUILD_DIR...
set -euo pipefail
status=0
for dir in "$@"; do
    for exe in "$dir"/bin/ZeqInstaller.exe "$dir"/bin/Covenview.exe; do
        [ -e "$exe" ] || continue
        if i686-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386' &&
           i686-w64-mingw32-objdump -f "$exe" | grep -q '^architecture: i386'; then
            echo "check-pe: $exe is PE32 i386"
        else
            echo "check-pe: $exe is NOT PE32 i386" >&2
            status=1
        fi
    done
done
exit $status
