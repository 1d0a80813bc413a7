#!/bin/bash
# One Wine session of a suite, for tools/test.sh:
#   tools/test-session.sh ARCH N SESSIONS JOBS LOAD
# runs CTest with JOBS jobs, starting none while the machine's load
# average is above LOAD, on build/test-ARCH's N-th test and every
# SESSIONS-th after it (with the fixtures they need) in a session of its
# own (tools/with-wine.sh), whose desktop the build's desktop holder keeps
# open from the first test to the last. With more than one session the run is kept
# apart from the others as another machine would be: a loopback network of
# its own, where its loopback hosts take the build's ports, and its own
# copies of the hosts' folders (rules, request logs) and of CTest's
# Testing folder, bind-mounted over the build's in a mount namespace of its
# own, so that the times CTest learnt stay in build/sessions/ARCH-N/Testing
# for tools/test.sh to merge. That needs root and unshare; tools/test.sh
# checks for them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
arch="$1" n="$2" sessions="$3" jobs="$4" test_load="$5"
build="$repo/build/test-$arch"
if [ "$sessions" -gt 1 ] && [ "${6:-}" != --apart ]; then
    exec unshare -n -m -- bash "${BASH_SOURCE[0]}" "$arch" "$n" "$sessions" "$jobs" "$test_load" --apart
fi
if [ "${6:-}" = --apart ]; then
    ip link set lo up
    own="$repo/build/sessions/$arch-$n"
    rm -rf "$own"
    mkdir -p "$own"
    mkdir -p "$build/Testing"
    for dir in hosts consolehost Testing; do
        cp -a "$build/$dir" "$own/$dir"
        mount --bind "$own/$dir" "$build/$dir"
    done
fi
"$here/with-wine.sh" --root "$repo/build" --desktop-holder "$build/bin/desktop_holder.exe" bash -c '
    ctest --test-dir "$1" -j"$2" --test-load "$5" -I "$3,,$4" --resource-spec-file "$ZEQ_RESOURCE_SPEC_FILE" \
        --output-on-failure' _ "$build" "$jobs" "$n" "$sessions" "$test_load"
