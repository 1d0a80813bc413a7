# What the interactive tests share around the xdotool driver
# (wizard_xdo.sh): a run folder with one sub-folder per installer instance,
# the instance start with its own seams file and trace, the checks with
# their failure screenshots, and the trace reads. Sourced after
# wizard_xdo.sh; needs ZEQ_BUILD_DIR, ZEQ_WINE_BUILD_DIR and ZEQ_ARCH.

# wizard_run_begin NAME INSTANCE...: the run folder build/NAME, emptied,
# with a folder per instance; sets build, run, winrun, loader, failures,
# and WIZARD_LOG to the first instance's trace.
wizard_run_begin() {
    local name="$1" instance
    shift
    build="$ZEQ_BUILD_DIR"
    run="$build/$name"
    winrun="$ZEQ_WINE_BUILD_DIR\\$name"
    wizard_shot_prefix="$name"
    loader=/usr/lib/wine/wine
    [ "$ZEQ_ARCH" = x86_64 ] && loader=/usr/lib/wine/wine64
    rm -rf "$run"
    for instance in "$@"; do mkdir -p "$run/$instance"; done
    export WIZARD_LOG="$run/$1/run.log"
    rm -f "${ZEQ_SCREENSHOT_DIR:-/nonexistent}/$name"-*.png
    failures=0
    first=""
}

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
    wizard_shot "$wizard_shot_prefix-failure-$failures" >/dev/null
}
# check WHAT COMMAND...: the command must succeed.
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
# The instance's trace has the line, a line beginning so, how many such.
logged() { grep -qxF -- "$2" "$run/$1/run.log" 2>/dev/null; }
logged_prefix() { awk -v p="$2" 'index($0, p) == 1 {found = 1} END {exit !found}' "$run/$1/run.log" 2>/dev/null; }
count_prefix() { awk -v p="$2" 'index($0, p) == 1 {n++} END {print n + 0}' "$run/$1/run.log" 2>/dev/null; }
# The deadline of a wait for something that must happen: only a hung run
# meets it, however slow and loaded the machine.
HANG_GUARD=600
wait_until() {  # SECONDS COMMAND...
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.3
    done
}
# An instance with its own seams file and trace in run/NAME (and the seams
# lines WIZARD_SEAMS holds, if any), the setup stand-in following
# run/plan/setup_plan.ini; what Wine prints goes to run/NAME/wine.log.
start_instance() {  # NAME ARGS...
    local name="$1"
    shift
    printf 'log=%s\\%s\\run.log\n%s' "$winrun" "$name" "${WIZARD_SEAMS:-}" >"$run/$name/seams.txt"
    ZEQ_TEST_SEAMS="$winrun\\$name\\seams.txt" ZEQ_SETUP_PLAN="$winrun\\plan\\setup_plan.ini" \
        "$loader" "$build/bin/ZeqInstaller.exe" "$@" >"$run/$name/wine.log" 2>&1 &
}
# The end of a run (from the caller's EXIT trap): the first instance, if
# still running, is ended and the verdict printed and returned.
wizard_run_end() {
    # The next test on this display must not find the pointer over its window.
    wizard_park_pointer
    [ -n "${first:-}" ] && kill "$first" 2>/dev/null
    if [ "$failures" = 0 ]; then echo "$wizard_shot_prefix: passed"; exit 0; fi
    echo "$wizard_shot_prefix: $failures failed"
    exit 1
}
