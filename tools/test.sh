#!/bin/bash
# Installs everything, builds both architectures (and the release
# configuration of the deliverable) and runs the whole suite under Wine:
# x86_64 first, then the 32-bit deliverable's build, whose CTest summary
# ends the output.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
start=$(date +%s)
"$here/setup.sh"
# Each folder's includes stay within its layer and those below it.
python3 "$here/check-layers.py"
mkdir -p "$repo/build"
"$here/build.sh" --config test i686 x86_64
# The release configuration is built to check that it compiles without the
# test seams; the development public keys stand in for the maker's.
"$here/build.sh" --config release -DZEQ_PUBLIC_KEYS_DIR="$repo/build/test-i686/keys" i686
"$here/check-pe.sh" "$repo/build/test-i686" "$repo/build/release-i686"
echo "test: set-up and build took $(( $(date +%s) - start )) s"
jobs="$(nproc)"
# A failed test is not run again. tests/wine/run-test runs a program once
# more only when it died before any code of ours (inside Wine's or the
# emulator's start-up), to show whether that repeats; the test fails
# anyway, each such run is recorded here, and any of them fails this
# command. Runs Wine's server killed after main had returned are noted here
# too, without failing.
retries="$repo/build/test-retries.log"
rm -f "$retries"
rc=0
archs="x86_64 i686"
for arch in $archs; do rm -f "$repo/build/test-$arch.log"; done
"$here/with-wine.sh" --root "$repo/build" env ZEQ_RETRY_LOG="$retries" bash -c "
    set -o pipefail
    rc=0
    for arch in $archs; do
        ctest --test-dir '$repo/build/test-'\$arch -j$jobs --output-on-failure 2>&1 |
            tee '$repo/build/test-'\$arch.log || rc=1
    done
    exit \$rc" || rc=$?
if grep -q '^=== killed ' "$retries" 2>/dev/null; then
    echo
    echo "test: Wine's server killed these after main had returned (main's code counted):"
    grep '^=== killed ' "$retries" | sed 's/^=== killed /  /'
fi
if grep -q '^=== retry ' "$retries" 2>/dev/null; then
    echo
    echo "test: FAILED: these programs died before they started and were run again:"
    grep '^=== retry ' "$retries" | sed 's/^=== retry /  /'
    echo "test: the output of those runs:"
    cat "$retries"
    rc=1
else
    echo "test: no test program was run again"
fi
# A skip shows as skipped in CTest's summary. On the CI machine (CI=true)
# a skip of a test labelled must-run (cmake/ZeqBuild.cmake) is a failure:
# what makes it skip elsewhere is set up there.
for arch in $archs; do
    [ -f "$repo/build/test-$arch.log" ] || continue
    skipped="$(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)\r\{0,1\}$/\1/p' \
        "$repo/build/test-$arch.log" | sort -u)"
    [ -n "$skipped" ] || continue
    must="$(ctest --test-dir "$repo/build/test-$arch" -N -L '^must-run$' |
        sed -n 's/^[[:space:]]*Test[[:space:]]*#[0-9]*: //p' | sort -u)"
    bad="$(comm -12 <(echo "$skipped") <(echo "$must"))"
    echo "test: skipped on $arch:"
    echo "$skipped" | sed 's/^/  /'
    if [ -n "$bad" ] && [ "${CI:-}" = true ]; then
        echo "test: FAILED: these must run on the CI machine and skipped:"
        echo "$bad" | sed 's/^/  /'
        rc=1
    fi
done
echo "test: the whole run took $(( $(date +%s) - start )) s"
exit $rc
