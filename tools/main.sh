#!/bin/bash
# Installs everything, builds both architectures and runs the 32-bit
# installer under Wine, printing the road it took and its exit code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
"$here/setup.sh"
mkdir -p "$repo/build"
"$here/build.sh" --config test i686 x86_64
"$here/check-pe.sh" "$repo/build/test-i686"
run="$repo/build/main-run"
rm -rf "$run"
mkdir -p "$run"
# The test build writes the steps it took to the log its seams file names.
printf 'log=X:\\main-run\\steps.log\n' >"$run/seams.txt"
"$here/with-wine.sh" --root "$repo/build" bash -c "
    ZEQ_TEST_SEAMS='X:\\main-run\\seams.txt' /usr/lib/wine/wine '$repo/build/test-i686/bin/ZeqInstaller.exe' $*
    echo \"main: ZeqInstaller.exe exited with \$?\""
echo "main: steps taken:"
sed 's/^/  /' "$run/steps.log" 2>/dev/null || echo "  (none logged)"
