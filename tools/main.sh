#!/bin/bash
# Installs everything, builds both architectures and runs the 32-bit
# installer (test build) under Wine against the loopback hosts: it fetches
# the online package and the setup program (our stand-in) from them, runs
# the setup silently and ends. Printed: the exit code, the steps the
# program logged, the stand-in's command line, the marker it left in the
# install folder and the requests the hosts served.
#   tools/main.sh [--interactive] [--no-build] [ARG...]
#     --interactive  without /S, the wizard worked by clicks from outside
#                    Wine (tests/support/wizard_xdo.sh), screenshots in
#                    build/screenshots/main-*.png
#     --no-build     skip the set-up and the builds (a second run)
#     ARG...         more arguments for ZeqInstaller.exe
# The setup stand-in follows a success plan: status records 3600, 3605 at
# 10, 40 and 99, 3606, its mutex held 3 s. The run has a network namespace
# of its own when it may make one (root), so the hosts' ports clash with
# nothing; the files of the run are in build/main-run/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$repo/build/test-i686"
run="$repo/build/main-run"
interactive=0
no_build=0
phase=prepare
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --interactive) interactive=1; shift ;;
        --no-build) no_build=1; shift ;;
        --phase) phase="$2"; shift 2 ;;  # the script's own re-entries
        --) shift; args+=("$@"); break ;;
        *) args+=("$1"); shift ;;
    esac
done
again=()
[ "$interactive" = 0 ] || again+=(--interactive)

prepare() {
    if [ "$no_build" = 0 ]; then
        "$here/setup.sh"
        mkdir -p "$repo/build"
        "$here/build.sh" --config test i686 x86_64
        "$here/check-pe.sh" "$build"
    fi
    rm -rf "$run"
    mkdir -p "$run/hosts/root/firstmend" "$run/hosts/control" "$run/plan"
    # The first-aid cabinets under the names start-up asks for; the package
    # and the setup program are served where the build made them.
    for name in firstmendexe_880765522ded7527821ce7448af08018_5.1.64.1181.cab \
                firstmendexe_ce61817f687d599de13ee9deb1af83e2_5.1.0.1181.cab; do
        cp "$build/cabs/firstmend.cab" "$run/hosts/root/firstmend/$name"
    done
    # Success: running, progress, done, and the mutex held for 3 s.
    printf '[plan]\r\nmutex_after_ms=0\r\nhold_ms=3000\r\nreports=3600,3605:10,3605:40,3605:99,3606\r\nreport_gap_ms=200\r\n' \
        >"$run/plan/setup_plan.ini"
    if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
        exec unshare -n -- bash "$here/main.sh" "${again[@]}" --phase namespace -- "${args[@]}"
    fi
    namespace
}

namespace() {
    ip link set lo up 2>/dev/null || true
    local host_args
    mapfile -t host_args <"$build/hosts/host.args"
    python3 "$repo/tests/hosts/loophost.py" start --pid-file "$run/hosts/loophost.pid" \
        --root "$run/hosts/root" --control "$run/hosts/control" --log "$run/hosts/requests.log" "${host_args[@]}"
    trap 'python3 "$repo/tests/hosts/loophost.py" stop --pid-file "$run/hosts/loophost.pid" || true' EXIT
    local rc=0
    "$here/with-wine.sh" --root "$repo/build" bash "$here/main.sh" "${again[@]}" --phase wine -- "${args[@]}" || rc=$?
    echo "main: requests the hosts served (method, scheme, path, status, bytes):"
    python3 - "$run/hosts/requests.log" <<'EOF' || echo "  (none)"
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") == "request":
        query = "?" + r["query"] if r.get("query") else ""
        print("  %s %s %s%s %s %s" % (r["method"], r["scheme"], r["path"], query, r.get("status"), r.get("sent")))
EOF
    return $rc
}

wine_run() {
    local loader=/usr/lib/wine/wine
    printf 'log=X:\\main-run\\steps.log\n' >"$run/seams.txt"
    export ZEQ_TEST_SEAMS='X:\main-run\seams.txt'
    export ZEQ_TEST_CA_FILE='X:\test-i686\testca\ca.pem'
    export ZEQ_SETUP_PLAN='X:\main-run\plan\setup_plan.ini'
    local rc=0
    if [ "$interactive" = 0 ]; then
        "$loader" "$build/bin/ZeqInstaller.exe" /S "${args[@]}" >"$run/installer.out" 2>&1 || rc=$?
    else
        "$loader" "$build/bin/ZeqInstaller.exe" "${args[@]}" >"$run/installer.out" 2>&1 &
        local pid=$!
        # shellcheck source=../tests/support/wizard_xdo.sh
        source "$repo/tests/support/wizard_xdo.sh"
        export WIZARD_LOG="$run/steps.log"
        drive_wizard || echo "main: the wizard did not show as expected" >&2
        wait "$pid" || rc=$?
    fi
    echo "main: ZeqInstaller.exe exited with $rc"
    echo "main: steps taken:"
    sed 's/^/  /' "$run/steps.log" 2>/dev/null || echo "  (none logged)"
    local record="$run/plan/setup_record.txt"
    if [ -s "$record" ]; then
        echo "main: the setup program's command line:"
        sed -n 's/^args=/  /p' "$record"
        local folder
        folder="$(sed -n 's/^folder=//p' "$record" | tr -d '\r' | tail -1)"
        local marker
        marker="$(/usr/lib/wine/wine64 winepath -u "$folder\\installed.txt" 2>/dev/null)"
        if [ -n "$folder" ] && [ -f "$marker" ]; then
            echo "main: marker in the install folder $folder: $(cat "$marker")"
        else
            echo "main: no marker in the install folder '$folder'"
        fi
    else
        echo "main: the setup program did not run"
    fi
    return $rc
}

# The user's road: the startup page, a folder of their own, one-click
# install, the install page until the wizard ends.
drive_wizard() {
    local shots="$repo/build/screenshots" main
    export ZEQ_SCREENSHOT_DIR="$shots"
    rm -f "$shots"/main-*.png
    main="$(wizard_window "$WIZARD_MAIN_SIZE" 120)" || return 1
    # The buttons show once the page's picture has played.
    sleep 4
    wizard_shot main-1-startup
    wizard_type_folder "$main" 'C:\Zeq Interactive\Virurir'
    wizard_shot main-2-folder
    wizard_click "$main" $WIZARD_INSTALL
    sleep 1
    wizard_shot main-3-installing
    local i
    for i in 1 2 3 4 5 6; do
        sleep 2
        wizard_window "$WIZARD_MAIN_SIZE" 0 >/dev/null || break
        wizard_shot "main-4-install-page-$i"
    done
    wizard_window_gone "$WIZARD_MAIN_SIZE" 120
    echo "main: screenshots in $shots:"
    ls "$shots"/main-*.png | sed 's/^/  /'
}

case "$phase" in
    prepare) prepare ;;
    namespace) namespace ;;
    wine) wine_run ;;
    *) echo "main: unknown phase $phase" >&2; exit 2 ;;
esac
