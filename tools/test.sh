#!/bin/bash
# Installs everything, builds both architectures (and the release
# configuration of the deliverable) and runs the whole suite under Wine:
# both architectures at once, each over ZEQ_TEST_SESSIONS Wine sessions of
# its own (below), so that one session's waits overlap the others'. Each
# session's output is printed in turn, the 32-bit deliverable's last.
#
# The loopback hosts' ports of each build: ZEQ_TEST_PORT_BASE_I686 and
# ZEQ_TEST_PORT_BASE_X86_64, each a base B for the ports B+80 (http),
# B+443 (https; B+444 and B+445 follow from it) and B+446 (the console
# host). Defaults 18000 (resources/settings/test.cmake's ports) and 19000.
# Sessions in namespaces of their own take them on their own loopback;
# otherwise two runs of this script on one machine need other bases.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
start=$(date +%s)
# The machine's load beside the times: a slow run on a loaded machine
# reads differently from a slow run on an idle one.
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "test: $(nproc) cores, load average $(load) at the start"
"$here/setup.sh"
# Each folder's includes stay within its layer and those below it.
python3 "$here/check-layers.py"
# Every link of the README and docs/ finds its file and heading.
python3 "$repo/tests/tools/check_docs_test.py" -q
python3 "$here/check-docs.py"
mkdir -p "$repo/build"
declare -A base=([i686]="${ZEQ_TEST_PORT_BASE_I686:-18000}" [x86_64]="${ZEQ_TEST_PORT_BASE_X86_64:-19000}")
gap=$(( base[i686] - base[x86_64] ))
[ ${gap#-} -gt 446 ] || { echo "test: the two builds' ports would overlap" >&2; exit 1; }
configure_test() {
    local b="${base[$1]}"
    "$here/build.sh" --config test --configure-only -DZEQ_HOST_HTTP_PORT=$((b + 80)) \
        -DZEQ_HOST_HTTPS_PORT=$((b + 443)) -DZEQ_CONSOLE_HOST_PORT=$((b + 446)) "$1"
}
# The configures are mostly one process each: the 64-bit build's beside the
# 32-bit one and the release after it. The release configuration is built
# to check that it compiles without the test seams; the development public
# keys (made by the 32-bit test configuration) stand in for the maker's.
configure_test x86_64 &
x86_64_configure=$!
configure_test i686
"$here/build.sh" --config release --configure-only -DZEQ_PUBLIC_KEYS_DIR="$repo/build/test-i686/keys" i686
wait "$x86_64_configure"
# The three builds side by side under one job budget: one make's job server
# shared by the three (each build has long stretches of one job: signing,
# cabinets, links).
{
    printf 'all: test-i686 test-x86_64 release-i686\n'
    for dir in test-i686 test-x86_64 release-i686; do
        printf '%s:\n\t+@$(MAKE) --no-print-directory -C %q\n' "$dir" "$repo/build/$dir"
    done
} >"$repo/build/builds.mk"
# The sessions' Wine prefix, booted once for the whole run beside the
# builds (tools/with-wine.sh --save-template): every session and every
# test that starts a session of its own copies it. The sessions' folders
# lie in the build folder too, on the template's file system, where the
# copy links the template's program images instead of writing them again.
export TMPDIR="$repo/build/tmp"
rm -rf "$TMPDIR" "$repo/build/wine-template"
mkdir -p "$TMPDIR"
"$here/with-wine.sh" --root "$repo/build" --save-template "$repo/build/wine-template" true \
    >"$repo/build/wine-template.log" 2>&1 &
template_pid=$!
make --no-print-directory -j"$(nproc)" -f "$repo/build/builds.mk"
wait "$template_pid" && [ -f "$repo/build/wine-template/ready" ] || {
    echo "test: the sessions' Wine prefix could not be made:" >&2
    cat "$repo/build/wine-template.log" >&2
    exit 1
}
export ZEQ_WINE_TEMPLATE="$repo/build/wine-template"
"$here/check-pe.sh" "$repo/build/test-i686" "$repo/build/release-i686"
echo "test: set-up and build took $(( $(date +%s) - start )) s (load average $(load))"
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
# Each suite in Wine sessions of its own (prefix, wineserver, display):
# one session is one machine for named objects, keys and folders, which
# the tests' locks (cmake/ZeqBuild.cmake) cover only within one session.
# The locks leave long chains (the installer's runs hold its mutex, the
# setup program's and the machine's keys; the window tests the one
# input), so each suite is split over ZEQ_TEST_SESSIONS sessions (default
# 2), every n-th test in each, each kept apart from the others as another
# machine would be (tools/test-session.sh). That takes root and unshare;
# elsewhere each suite runs in one session. The display and the input are
# CTest's resources.
sessions="${ZEQ_TEST_SESSIONS:-2}"
if [ "$sessions" -gt 1 ] && ! { [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null; }; then
    echo "test: no network and mount namespaces here: one session per suite"
    sessions=1
fi
# All sessions together start about as many tests as the machine has
# cores: each session its share of them (at least two, as many of the
# tests mostly wait; a test that starts a Wine session or a configure of
# its own asks for two). The sessions' own tests keep the load
# well under the cores; none starts while the load is above twice the
# machine's processors (CTest's --test-load), whoever makes it: another
# run beside this one, or anything else on the machine. The load average
# is the whole machine's, also for a run pinned to some of its cores
# (taskset), whose jobs are its own cores' share.
cores="$(nproc)"
processors="$(getconf _NPROCESSORS_ONLN)"
all=$(( sessions * $(wc -w <<<"$archs") ))
jobs=$(( (cores + all - 1) / all ))
[ "$jobs" -ge 2 ] || jobs=2
echo "test: $all sessions of $jobs jobs each, none started at a load average over $((2 * processors))"
logs=()
pids=()
for arch in $archs; do
    for n in $(seq 1 "$sessions"); do
        log="$repo/build/test-$arch-$n.log"
        logs+=("$log")
        rm -f "$log"
        ZEQ_RETRY_LOG="$retries" \
            "$here/test-session.sh" "$arch" "$n" "$sessions" "$jobs" "$((2 * processors))" >"$log" 2>&1 &
        pids+=($!)
    done
done
echo "test: the suites run; their output follows when all are done (${logs[*]} meanwhile)"
for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
# What each session's CTest learnt of the tests it ran (their times, which
# failed) goes back into the build's cost data, for the next run's order.
[ "$sessions" -eq 1 ] || for arch in $archs; do
    python3 - "$repo/build" "$arch" "$sessions" <<'MERGE' || true
import os, re, sys
build, arch, sessions = sys.argv[1], sys.argv[2], int(sys.argv[3])
cost = os.path.join("Testing", "Temporary", "CTestCostData.txt")
target = os.path.join(build, "test-" + arch, cost)
def read(path):
    times, failed, part = {}, [], 0
    if os.path.exists(path):
        for line in open(path):
            if line.strip() == "---": part = 1
            elif part: failed.append(line.strip())
            elif len(line.split()) == 3: times[line.split()[0]] = line
    return times, failed
times, failed = read(target)
failed = set(failed)
for n in range(1, sessions + 1):
    log = os.path.join(build, "test-%s-%d.log" % (arch, n))
    ran = set(re.findall(r"Test +#\d+: (\S+) ", open(log).read())) if os.path.exists(log) else set()
    own_times, own_failed = read(os.path.join(build, "sessions", "%s-%d" % (arch, n), cost))
    for name in ran:
        if name in own_times: times[name] = own_times[name]
        failed.discard(name)
    failed |= ran & set(own_failed)
os.makedirs(os.path.dirname(target), exist_ok=True)
with open(target, "w") as out:
    out.writelines(times.values())
    out.write("---\n" + "".join(f + "\n" for f in sorted(failed)))
MERGE
done
for log in "${logs[@]}"; do
    echo
    echo "test: $(basename "$log" .log):"
    cat "$log"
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
    skipped="$(cat "$repo/build/test-$arch"-*.log 2>/dev/null |
        sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)\r\{0,1\}$/\1/p' | sort -u)"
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
echo "test: the whole run took $(( $(date +%s) - start )) s (load average $(load) at the end)"
exit $rc
