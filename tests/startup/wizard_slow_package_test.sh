#!/bin/bash
# The real ZeqInstaller.exe (test build) without /S, worked by the X
# display's mouse (tests/support/wizard_xdo.sh) while the online package is
# still on its way: the loopback host holds the package's answer until this
# script releases it, and one-click install is clicked as soon as the
# startup page offers it. The install page is entered while the package
# downloads; once the package arrives the setup program must be fetched
# once, run once with the interactive command line, and the run must end
# with exit code 0. Screenshots go to the screenshot folder as
# wizard-slow-package-*.png. Run by CTest inside the Wine session
# (environment: ZEQ_BUILD_DIR, ZEQ_WINE_BUILD_DIR, ZEQ_SOURCE_DIR, ZEQ_ARCH,
# ZEQ_URLS_PATH, ZEQ_PACKAGE_PATH: the package's path on the host, and the
# hosts' variables).
set -uo pipefail
source "$ZEQ_SOURCE_DIR/tests/wine/display.sh"
source "$ZEQ_SOURCE_DIR/tests/support/wizard_xdo.sh"
source "$ZEQ_SOURCE_DIR/tests/support/wizard_xdo_run.sh"
wizard_run_begin wizard-slow-package first
control="$build/hosts/control"
release=wizard-slow-package.go
finish() {
    rm -f "$control/wizard-slow-package.json" "$control/$release"
    wizard_run_end
}
trap finish EXIT

mkdir -p "$run/plan"
printf '[plan]\r\nreports=3600,3605:50,3606\r\nreport_gap_ms=500\r\nhold_ms=1000\r\n' >"$run/plan/setup_plan.ini"
rm -f "$control/$release"
# The package's answer waits for the release file, and the package
# download's own time-out (30 s) is set beyond every wait of this script:
# the package is still on its way whenever the script looks, however slow
# the machine. The host's own limit only spares it a script that died.
printf '{"rules": [{"path": "%s", "action": "stall", "seconds": %d, "until": "%s", "name": "held-package"}]}\n' \
    "$ZEQ_PACKAGE_PATH" $((2 * HANG_GUARD)) "$release" >"$control/wizard-slow-package.json"
WIZARD_SEAMS="package_timeout_seconds=$((4 * HANG_GUARD))
"
requests="$build/hosts/requests.log"
held() { grep -q "\"event\": \"begin\".*\"rule\": \"held-package\"" "$requests"; }
# GET answers the host finished for a path, as a count.
served() { grep -F "\"path\": \"$1\"" "$requests" | grep -c '"event": "request".*"method": "GET"'; }
setup_requests_before="$(($(served "$ZEQ_URLS_PATH") + $(served /safe_online/setup.exe)))"

# A setup program an earlier run left in the download folder would be
# reused unasked (its MD5 matches): the run must fetch its own.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/"{5D71384B-38EA-4fe7-8C03-64840F939E27}"/DownLoad

start_instance first
first=$!
main="$(wizard_window "$WIZARD_MAIN_SIZE" 120)" || { fail "the main dialog shows"; exit; }
check "the package thread is downloading (the host holds its answer)" wait_until "$HANG_GUARD" held

# One-click install as soon as the page shows it: the button appears
# once the page's picture has played, which the trace tells.
wait_until "$HANG_GUARD" logged first "startup|controls-shown" || { fail "the page shows its buttons"; exit; }
echo "ok: the page shows its buttons"
wizard_click "$main" $WIZARD_INSTALL
wait_until "$HANG_GUARD" logged_prefix first "startup|install|" || { fail "one-click install starts the install"; exit; }
echo "ok: one-click install starts the install"
check "the install page is entered before the package arrives" \
    wait_until "$HANG_GUARD" logged_prefix first "install|decided|download"
check "the package has not arrived yet" eval '! logged_prefix first "package|setup-ini" && ! logged first "package|failed"'
# What the user watches meanwhile: the progress window (the main dialog's
# size; the dialog itself is hidden now), once it has faded in.
if wizard_window "$WIZARD_MAIN_SIZE" 30 >/dev/null; then
    sleep 1.5
    wizard_shot wizard-slow-package-1-waiting
else
    fail "the progress window shows"
fi
: >"$control/$release"
check "the package then arrives or fails" \
    wait_until "$HANG_GUARD" eval 'logged_prefix first "package|setup-ini" || logged first "package|failed"'

record="$run/plan/setup_record.txt"
check "the setup program runs" wait_until "$HANG_GUARD" grep -q '^sent=3606' "$record" 2>/dev/null
wizard_shot wizard-slow-package-2-installing
if wait_until "$HANG_GUARD" eval '! kill -0 "$first" 2>/dev/null'; then
    wait "$first"
    rc=$?
    first=""
    check "the install ends 0" test "$rc" = 0
else
    fail "the installer ends"
fi
check "the download was decided once" test "$(count_prefix first "install|decided|")" = 1
check "the setup download started once" test "$(count_prefix first "install|download|")" = 1
check "the setup program was fetched once" \
    test "$(($(served "$ZEQ_URLS_PATH") + $(served /safe_online/setup.exe)))" = $((setup_requests_before + 1))
check "the setup program ran once" test "$(grep -c '^program=' "$record")" = 1
check "its command line is the interactive one" grep -q '^args=/S /Show .* /NOTIFYWND=[0-9]*  /D=' "$record"
check "the setup program read it so" grep -qx 'silent=1 show=1' "$record"
wizard_shot wizard-slow-package-3-ended
# The install went into the default folder, which the later tests of the
# default-folder search must find as the prefix had it: without it.
installed="$(sed -n 's/^folder=[A-Za-z]:\\//p' "$record" 2>/dev/null | tr -d '\r' | tr '\\' /)"
if [ -n "$installed" ]; then
    rm -rf "$WINEPREFIX/drive_c/$installed"
    rmdir "$(dirname "$WINEPREFIX/drive_c/$installed")" 2>/dev/null
fi
