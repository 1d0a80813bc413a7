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
mkdir -p "$repo/build"
"$here/build.sh" --config test i686 x86_64
# The release configuration is built to check that it compiles without the
# test seams; the development public keys stand in for the maker's.
"$here/build.sh" --config release -DZEQ_PUBLIC_KEYS_DIR="$repo/build/test-i686/keys" i686
"$here/check-pe.sh" "$repo/build/test-i686" "$repo/build/release-i686"
echo "test: set-up and build took $(( $(date +%s) - start )) s"
jobs="$(nproc)"
# A failed test is not run again, with one exception: tests/wine/run-test
# repeats a program that died before its main (inside Wine's or the
# emulator's start-up), and records each such run here; the list follows
# the summaries.
retries="$repo/build/test-retries.log"
rm -f "$retries"
rc=0
"$here/with-wine.sh" --root "$repo/build" env ZEQ_RETRY_LOG="$retries" bash -c "
    rc=0
    ctest --test-dir '$repo/build/test-x86_64' -j$jobs --output-on-failure || rc=1
    ctest --test-dir '$repo/build/test-i686' -j$jobs --output-on-failure || rc=1
    exit \$rc" || rc=$?
if [ -s "$retries" ]; then
    echo
    echo "test: these programs died before their main and were run again:"
    grep '^=== ' "$retries" | sed 's/^=== /  /'
    echo "test: the output of those runs:"
    cat "$retries"
else
    echo "test: no test program needed a second run"
fi
echo "test: the whole run took $(( $(date +%s) - start )) s"
exit $rc
