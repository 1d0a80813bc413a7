#!/bin/bash
# The real ZeqInstaller.exe (test build) without /S, worked from outside
# Wine by the mouse and keyboard of the X display (tests/support/wizard_xdo.sh,
# the driver tools/main.sh --interactive uses too), against the loopback
# hosts: keys that change nothing, a folder with a bad character, a new
# folder three levels deep, the licence link, the exit box with a second
# instance under it, one-click install, a second instance during the
# download, a helper's WM_CLOSE to the hidden dialog during the setup run,
# and the end with the typed folder. Screenshots of each stage go to the
# screenshot folder as wizard-xdo-*.png. Run by CTest inside the Wine
# session (environment: ZEQ_BUILD_DIR, ZEQ_WINE_BUILD_DIR, ZEQ_SOURCE_DIR,
# ZEQ_ARCH, ZEQ_URLS_PATH: the path the package's Urls names, and the
# hosts' variables).
set -uo pipefail
source "$ZEQ_SOURCE_DIR/tests/wine/display.sh"
source "$ZEQ_SOURCE_DIR/tests/support/wizard_xdo.sh"
source "$ZEQ_SOURCE_DIR/tests/support/wizard_xdo_run.sh"
wizard_run_begin wizard-xdo first second third
last_info_empty() { [ "$(grep -a '^startup|info|' "$run/first/run.log" 2>/dev/null | tail -n 1)" = "startup|info|" ]; }
finish() {
    rm -f "$build/hosts/control/wizard-xdo.json"
    wizard_run_end
}
trap finish EXIT

# The setup stand-in waits after its first report until the helper's
# WM_CLOSE has been posted (go.txt); the setup download waits 6 s before
# its answer, long enough for a second instance.
mkdir -p "$run/plan"
printf '[plan]\r\nreports=3600,3605:50,3606\r\nreport_gap_ms=1000\r\nhold_ms=3000\r\ngo_file=%s\\plan\\go.txt\r\n' \
    "$winrun" >"$run/plan/setup_plan.ini"
rm -f "$run/plan/go.txt"
printf '{"rules": [{"path": "%s", "action": "stall", "seconds": 6, "name": "slow-setup"}]}\n' \
    "$ZEQ_URLS_PATH" >"$build/hosts/control/wizard-xdo.json"

start_instance first /X=1
first=$!
main="$(wizard_window "$WIZARD_MAIN_SIZE" 120)" || { fail "the main dialog shows"; exit; }
# The buttons show once the page's picture has played.
check "the page shows its buttons" wait_until "$HANG_GUARD" logged first "startup|controls-shown"
wizard_shot wizard-xdo-1-startup

# Enter and Escape in the folder, then Enter, Escape and Space wherever
# Tab takes the keyboard: no box, no install, the dialog stays. What the
# keys did is looked at once the program has answered the typing after
# them (X input reaches it in order).
wizard_click "$main" $WIZARD_FOLDER_EDIT
wizard_keys Return Escape Tab Return Escape space

# A folder with a bad character: string 138, and install does nothing.
check "the page checks the typed folder" wizard_type_folder "$main" 'C:\bad*folder'
check "a bad character shows string 138" wait_until "$HANG_GUARD" logged first "startup|info|您选择的目录中包含非法字符，请重新选择"
check "keys open no box" eval '! wizard_window "$WIZARD_BOX_SIZE" 0 >/dev/null'
check "keys start no install" eval '! logged_prefix first "startup|install"'
check "keys answer no box" eval '! logged_prefix first "startup|box-result"'
check "the dialog stays" eval 'wizard_window "$WIZARD_MAIN_SIZE" 0 >/dev/null'
wizard_shot wizard-xdo-2-bad-folder
wizard_click "$main" $WIZARD_INSTALL

# A new folder three levels deep: accepted, and no level of it is left.
# The typing comes after the click: once the program has checked a folder
# it takes (its message cleared), the click has been handled too.
typed='C:\Zeq xdo\level two\level three'
check "the page checks the typed folder" wizard_type_folder "$main" "$typed"
check "the typed folder is taken" wait_until "$HANG_GUARD" last_info_empty
check "install refuses the bad folder" eval '! logged_prefix first "startup|install"'
check "the levels made for the check are gone" test ! -e "$WINEPREFIX/drive_c/Zeq xdo"
wizard_shot wizard-xdo-3-new-folder

# The licence link starts the viewer with its own window.
wizard_click "$main" $WIZARD_LICENCE
if viewer="$(wizard_window "" 60 covenview.exe)"; then
    echo "ok: the licence link opens the viewer"
    wizard_shot wizard-xdo-4-licence
    "$loader" "$build/bin/post_close.exe" CovenviewMainWnd >/dev/null 2>&1
    check "the viewer closes" wizard_window_gone "" 20 covenview.exe
else
    fail "the licence link opens the viewer"
fi

# The exit button's box; a second instance under it ends 1 and the main
# dialog, not the box, is activated; the box's close button closes it.
wizard_click "$main" $WIZARD_EXIT
if box="$(wizard_window "$WIZARD_BOX_SIZE" 30)"; then
    echo "ok: the exit button opens its box"
    check "the box paints" wizard_window_painted "$box" "$run/exit-box.png" 20
    wizard_shot wizard-xdo-5-exit-box
    start_instance second /X=1
    second=$!
    wait "$second"
    check "a second instance under the box ends 1" test $? = 1
    check "it finds the first" logged second "step|second-instance"
    check "the main dialog is activated" wait_until "$HANG_GUARD" logged first "activate|main"
    # Windows keeps an owned window above its owner; the activation put
    # the dialog's X window over the box's, which Wine's unmanaged windows
    # do not restack, so the box is raised as a window manager would. The
    # trace line comes before that restack: the raise waits until the box
    # is covered, or a loaded machine restacks the dialog over it after.
    check "the activation covers the box" wait_until "$HANG_GUARD" eval '! wizard_window_shows "$box" "$run/exit-box.png"'
    xdotool windowraise "$box"
    check "the raised box shows as before" wait_until "$HANG_GUARD" wizard_window_shows "$box" "$run/exit-box.png"
    wizard_shot wizard-xdo-5-exit-box-again
    wizard_click "$box" $WIZARD_BOX_CLOSE
    check "the box's close button closes it" wizard_window_gone "$WIZARD_BOX_SIZE" 10
    check "the wizard stays" eval 'wizard_window "$WIZARD_MAIN_SIZE" 0 >/dev/null'
else
    fail "the exit button opens its box"
fi

# One-click install with the typed folder.
wizard_click "$main" $WIZARD_INSTALL
check "one-click install starts the install" wait_until "$HANG_GUARD" logged first "startup|install|$typed"
sleep 1
wizard_shot wizard-xdo-6-installing

# A second instance during the download ends 1 and leaves the hidden
# first alone.
activations="$(count_prefix first "activate|")"
start_instance third /X=1
third=$!
wait "$third"
check "a second instance during the download ends 1" test $? = 1

# During the setup run a helper posts WM_CLOSE to the hidden dialog: it
# is swallowed and the run goes on to its end.
record="$run/plan/setup_record.txt"
if wait_until "$HANG_GUARD" grep -q '^sent=3600' "$record"; then
    wizard_shot wizard-xdo-7-setup-running
    check "the helper reaches the hidden dialog" \
        "$loader" "$build/bin/post_close.exe" PZeqInstallerMainWnd unowned
    : >"$run/plan/go.txt"
else
    fail "the setup program runs"
fi

wait "$first"
rc=$?
first=""
check "the install ends 0" test "$rc" = 0
# Looked at once the first has ended: it has handled whatever the third sent.
check "the hidden first was left alone" test "$(count_prefix first "activate|")" = "$activations"
check "the setup went on only after the helper" grep -qx 'go_file=seen' "$record"
check "the setup saw the last report through" grep -qx 'sent=3606 tick=[0-9]*' "$record"
check "the setup got the typed folder" grep -qxF "folder=$typed" "$record"
check "the marker is in the typed folder" test -f "$WINEPREFIX/drive_c/Zeq xdo/level two/level three/installed.txt"
wizard_shot wizard-xdo-8-ended
rm -rf "$WINEPREFIX/drive_c/Zeq xdo"
