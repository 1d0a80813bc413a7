# Sourced by tools/with-wine.sh, tests/wine/run-test,
# tests/wine/desktop_test.sh and tests/wine/display_test.sh.

# wine_loader_for EXE: Wine's loader for the Windows program EXE, by the
# machine its PE header names (0x8664 is x86_64).
wine_loader_for() {
    case "$(od -An -tx1 -j "$(( $(od -An -tu4 -j60 -N4 "$1") + 4 ))" -N2 "$1" | tr -d ' ')" in
        6486) echo /usr/lib/wine/wine64 ;;
        *) echo /usr/lib/wine/wine ;;
    esac
}

# wine_image_files: a find -iregex of the program images and other files a
# prefix holds that nothing writes in place.
wine_image_files() {
    echo '.*\.\(dll\|exe\|sys\|drv\|ocx\|cpl\|acm\|ax\|tlb\|ds\|nls\|ttf\|msstyles\|com\|vxd\|mui\)'
}

# wine_desktop_pids: the Unix processes of the desktop (explorer /desktop)
# of the prefix in WINEPREFIX, one PID a line.
wine_desktop_pids() {
    local p args
    for p in /proc/[0-9]*; do
        args="$(tr '\0' '\n' 2>/dev/null <"$p/cmdline")"
        grep -qix 'c:\\windows\\system32\\explorer\.exe' <<<"$args" && grep -qix '/desktop.*' <<<"$args" || continue
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${p#/proc/}"
    done
}

# start_display DIR: starts a session's Xvfb, its output in DIR/xvfb.log;
# sets display_number and display_pid, or says why and fails.
# Each session's display has a number no other session holds. Xvfb's own
# choice (-displayfd) takes no lock file and looks only at the sockets it
# can see, and a session in a network namespace of its own
# (tools/test-session.sh) sees none of the others': every such session
# took display 0. They then shared the files Xvfb keeps by number, among
# them the keyboard map it compiles at each start
# (/var/lib/xkb/server-N.xkm), and Xvfbs that started together failed on
# it ("Failed to compile keymap"). A number named on the command line
# takes Xvfb's lock file in /tmp, which every session sees: a number that
# another holds ends that Xvfb at once, and the next one is tried.
start_display() {
    local try pid
    display_number="" display_pid=""
    for try in $(seq 10 99); do
        Xvfb ":$try" -screen 0 1280x1024x24 -nolisten tcp >"$1/xvfb.log" 2>&1 &
        pid=$!
        for _ in $(seq 1 6000); do
            kill -0 "$pid" 2>/dev/null || break
            # The lock must be this Xvfb's: a client in another namespace
            # finds this server through its socket file in /tmp, so an
            # answer alone may come from another session's.
            if [ "$(tr -dc 0-9 2>/dev/null <"/tmp/.X$try-lock")" = "$pid" ] &&
                xdpyinfo -display ":$try" >/dev/null 2>&1; then
                display_number="$try" display_pid="$pid"
                return 0
            fi
            sleep 0.05
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        grep -qE 'Server is already active|server already running' "$1/xvfb.log" || break
    done
    echo "with-wine: Xvfb gave no display:" >&2
    cat "$1/xvfb.log" >&2
    return 1
}
