#!/bin/bash
# Installs everything, builds both architectures (and the release
# configuration of the deliverable) and runs the whole suite under Wine:
# both architectures at once, each in a Wine session of its own with its
# own loopback ports, so that one suite's waits overlap the other's. The
# x86_64 output is printed first, then the 32-bit deliverable's, whose CTest
# summary ends the output.
#
# The loopback hosts' ports of each build: ZEQ_TEST_PORT_BASE_I686 and
# ZEQ_TEST_PORT_BASE_X86_64, each a base B for the ports B+80 (http),
# B+443 (https; B+444 and B+445 follow from it) and B+446 (the console
# host). Defaults 18000 (resources/settings/test.cmake's ports) and 19000.
# Two runs of this script on one machine need other bases.
# ZEQ_TEST_DISPLAYS: the X displays of each session (default 2).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
start=$(date +%s)
"$here/setup.sh"
# Each folder's includes stay within its layer and those below it.
python3 "$here/check-layers.py"
mkdir -p "$repo/build"
declare -A base=([i686]="${ZEQ_TEST_PORT_BASE_I686:-18000}" [x86_64]="${ZEQ_TEST_PORT_BASE_X86_64:-19000}")
gap=$(( base[i686] - base[x86_64] ))
[ ${gap#-} -gt 446 ] || { echo "test: the two builds' ports would overlap" >&2; exit 1; }
for arch in i686 x86_64; do
    b="${base[$arch]}"
    "$here/build.sh" --config test --configure-only -DZEQ_HOST_HTTP_PORT=$((b + 80)) \
        -DZEQ_HOST_HTTPS_PORT=$((b + 443)) -DZEQ_CONSOLE_HOST_PORT=$((b + 446)) "$arch"
done
# The release configuration is built to check that it compiles without the
# test seams; the development public keys (made by the test configuration
# above) stand in for the maker's.
"$here/build.sh" --config release --configure-only -DZEQ_PUBLIC_KEYS_DIR="$repo/build/test-i686/keys" i686
# The three builds side by side under one job budget: one make's job server
# shared by the three (each build has long stretches of one job: signing,
# cabinets, links).
{
    printf 'all: test-i686 test-x86_64 release-i686\n'
    for dir in test-i686 test-x86_64 release-i686; do
        printf '%s:\n\t+@$(MAKE) --no-print-directory -C %q\n' "$dir" "$repo/build/$dir"
    done
} >"$repo/build/builds.mk"
make --no-print-directory -j"$(nproc)" -f "$repo/build/builds.mk"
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
# Each suite in its own session (prefix, wineserver, displays): one
# session is one machine for named objects, keys and folders, which the
# tests' locks (cmake/ZeqBuild.cmake) cover only within one suite. The
# displays are CTest's resources; most of the suite waits rather than
# computes, so each suite takes all the cores' worth of jobs.
declare -A pids=()
for arch in $archs; do
    rm -f "$repo/build/test-$arch.log"
    ZEQ_DISPLAYS="${ZEQ_TEST_DISPLAYS:-2}" "$here/with-wine.sh" --root "$repo/build" \
        env ZEQ_RETRY_LOG="$retries" bash -c '
            ctest --test-dir "$1" -j"$2" --resource-spec-file "$ZEQ_RESOURCE_SPEC_FILE" --output-on-failure' \
        _ "$repo/build/test-$arch" "$jobs" >"$repo/build/test-$arch.log" 2>&1 &
    pids[$arch]=$!
done
echo "test: both suites run; their output follows when both are done ($repo/build/test-<arch>.log meanwhile)"
for arch in $archs; do wait "${pids[$arch]}" || rc=1; done
for arch in $archs; do
    echo
    echo "test: the $arch suite:"
    cat "$repo/build/test-$arch.log"
done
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
