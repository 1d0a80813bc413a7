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
# A test program now and then dies inside the emulation or Wine's start-up
# (a qemu trap when threads overlap on i686, a process that never reaches
# main under load) before our code runs; such a test gets up to two more
# runs, and one that fails three runs in a row fails the suite. The output
# of every failed run stays in the log.
"$here/with-wine.sh" --root "$repo/build" bash -c "
    rc=0
    ctest --test-dir '$repo/build/test-x86_64' -j$jobs --output-on-failure --repeat until-pass:3 || rc=1
    ctest --test-dir '$repo/build/test-i686' -j$jobs --output-on-failure --repeat until-pass:3 || rc=1
    exit \$rc"
