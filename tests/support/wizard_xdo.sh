# The installer's wizard worked from outside Wine, through the X display as
# a user's mouse and keyboard would (xdotool's XTEST events, never messages
# sent into the program), with screenshots of the display. Sourced by
# tools/main.sh --interactive and by the interactive test; needs DISPLAY
# (tools/with-wine.sh gives one).
#
# Wine maps each visible top-level window to an X window of the program's
# class ("zeqinstaller.exe"); under tools/with-wine.sh they are unmanaged,
# so a window's X geometry is its Windows rectangle and the dialogs, which
# have no frame, take client points as they are. The wizard's windows are
# told apart by their size: the main dialog is 600 × 380, the exit box
# 280 × 320.

WIZARD_MAIN_SIZE="600x380"
WIZARD_BOX_SIZE="280x320"
# Points of the main dialog with the startup page on it (the page lies at
# 2, 32 of the dialog).
WIZARD_FOLDER_EDIT="300 218"   # the install folder's edit
WIZARD_INSTALL="374 336"       # one-click install
WIZARD_EXIT="230 336"          # the exit button
WIZARD_LICENCE="402 293"       # the licence link of the agreement row
# Points of the exit box: "放弃安装" and the box's own close button.
WIZARD_BOX_GIVE_UP="142 281"
WIZARD_BOX_CLOSE="265 15"

# The X window of a visible window of that size, class CLASS (default the
# installer's), waiting up to SECONDS; prints its id, or fails.
wizard_window() {  # SIZE SECONDS [CLASS]
    local size="$1" seconds="$2" class="${3:-zeqinstaller.exe}" end id geometry
    end=$((SECONDS + seconds))
    while [ $SECONDS -le $end ]; do
        for id in $(xdotool search --onlyvisible --class "$class" 2>/dev/null); do
            geometry="$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')"
            if [ -z "$size" ] || [ "$geometry" = "$size" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.3
    done
    return 1
}

# True once no visible window of that size and class is left (SECONDS at most).
wizard_window_gone() {  # SIZE SECONDS [CLASS]
    local end=$((SECONDS + $2))
    while [ $SECONDS -le $end ]; do
        wizard_window "$1" 0 "${3:-}" >/dev/null || return 0
        sleep 0.3
    done
    return 1
}

# A left click at a point of the window (X Y given as one word or two).
wizard_click() {  # WINDOW X Y
    local id="$1" x y
    read -r x y <<<"${*:2}"
    local ox oy
    eval "$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^X=/ox=/p;s/^Y=/oy=/p')"
    xdotool mousemove --sync $((ox + x)) $((oy + y))
    sleep 0.2
    xdotool click 1
    sleep 0.3
}

# The pointer to the display's far corner, away from every window: the next
# test on the display must not find it over one of its windows.
wizard_park_pointer() {
    local w h
    read -r w h <<<"$(xdotool getdisplaygeometry)"
    xdotool mousemove --sync $((w - 1)) $((h - 1))
}

# Keys (xdotool names) to the window that has the keyboard.
wizard_keys() {  # KEY...
    local k
    for k in "$@"; do
        xdotool key "$k"
        sleep 0.15
    done
}

# Waits until the last folder the startup page checked, in the file
# WIZARD_LOG names (the program's trace), is TEXT: the program has worked
# through the keys that made it (under emulation each key of the folder
# edit runs the folder rules, slower than xdotool types). The deadline
# (default 120 s) only ends a run that hangs. Without WIZARD_LOG, 3 s.
wizard_folder_checked() {  # TEXT [SECONDS]
    if [ -z "${WIZARD_LOG:-}" ]; then
        sleep 3
        return 0
    fi
    local end=$((SECONDS + ${2:-120}))
    until [ "$(grep -a '^startup|path|' "$WIZARD_LOG" 2>/dev/null | tail -n 1 | tr -d '\r')" = "startup|path|$1" ]; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.3
    done
}

# The folder edit emptied and TEXT typed in; fails when the page never
# checked the typed folder.
wizard_type_folder() {  # WINDOW TEXT
    wizard_click "$1" $WIZARD_FOLDER_EDIT
    xdotool key End
    local i
    for i in $(seq 80); do xdotool key BackSpace; done
    wizard_folder_checked "" || return 1
    xdotool type --delay 30 "$2"
    wizard_folder_checked "$2"
}

# The whole display into NAME.png of the screenshot folder; prints the file.
wizard_shot() {  # NAME
    local dir="${ZEQ_SCREENSHOT_DIR:-screenshots}"
    mkdir -p "$dir"
    import -display "$DISPLAY" -window root "$dir/$1.png" 2>/dev/null && echo "$dir/$1.png"
}

# The X window's pixels as they are on the display into FILE (PNG).
wizard_window_shot() {  # WINDOW FILE
    import -display "$DISPLAY" -window "$1" "$2" 2>/dev/null
}

# True when the window shows the pixels of FILE.
wizard_window_shows() {  # WINDOW FILE
    local now rc
    now="$(mktemp --suffix=.png)"
    wizard_window_shot "$1" "$now" && compare -metric AE "$now" "$2" null: 2>/dev/null
    rc=$?
    rm -f "$now"
    return $rc
}

# Waits until the window has painted: more than one colour, the same in two
# looks one after the other; those pixels go to FILE. SECONDS at most.
wizard_window_painted() {  # WINDOW FILE SECONDS
    local end=$((SECONDS + $3))
    while [ $SECONDS -le $end ]; do
        if wizard_window_shot "$1" "$2" && [ "$(identify -format '%k' "$2" 2>/dev/null)" -gt 1 ] &&
            wizard_window_shows "$1" "$2"; then
            return 0
        fi
        sleep 0.3
    done
    return 1
}
