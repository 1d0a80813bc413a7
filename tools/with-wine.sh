#!/bin/bash
# Runs a command inside one throwaway Wine session: a fresh 64-bit prefix
# (never the user's) whose shell folders are its own, one persistent
# wineserver, one Xvfb display, the prefix's Z: mapping of the host's root
# removed and X: mapped to the build folder instead.
# Everything is torn down when the command ends.
#   tools/with-wine.sh [--root DIR] [--desktop-holder EXE] [--save-template DIR] COMMAND...
# A prefix's first boot is most of a session's start (minutes on a loaded
# machine: its 32-bit half runs under qemu). --save-template DIR keeps a
# copy of this session's prefix, booted and set up, in DIR; a session
# whose ZEQ_WINE_TEMPLATE names such a folder starts from a copy of it
# instead and boots once. tools/test.sh makes one per run, beside the
# builds, for its sessions and for the tests that start sessions of their
# own. The copy holds nothing of the session that made it: the drives
# that name the session's folders (R:, S:, X:) are made anew each time.
# A guard outside the session's process group ends the session's
# wineserver, its Wine processes and its display when this script ends
# in any way, also by a SIGKILL (CTest's time-out) that no trap sees.
# --desktop-holder starts EXE (tests/support/desktop_holder.cpp) once the
# prefix is up and the command only when it holds its window: the
# desktop then stays open until the session ends. Without a user Wine's
# server closes it one second after the last window program, and a
# program that starts meanwhile fails to make its first window.
# One display only: the windows of one wineserver's processes on a second
# X display came out black and took no mouse there, and programs ended on
# X errors (BadWindow) when a session had two. More displays mean more
# sessions.
# CTest's resource spec, whose path is in ZEQ_RESOURCE_SPEC_FILE, names
# the display once as "display" and the session's one input "input"
# (cmake/ZeqBuild.cmake): ctest --resource-spec-file
# "$ZEQ_RESOURCE_SPEC_FILE" hands them to the window tests
# (tests/wine/display.sh).
set -uo pipefail

# The whole session without address randomisation, every Wine process
# inheriting it: Debian's Wine has no preloader, its 64-bit loader is an
# image at 0x7d000000, and the kernel starts that image's program break
# anywhere in the gigabyte above it. Now and then the break's heap had
# grown over the page where Wine then maps the shared user data
# (0x7ffe0000), and the program ended in Wine's start-up with exit code 1
# and no word of ours ("failed to map the shared user data: c0000018" on
# the channel below). tests/wine/session_test.sh checks the break.
if ! (( 0x$(cat /proc/self/personality) & 0x0040000 )); then
    exec setarch "$(uname -m)" --addr-no-randomize -- bash "${BASH_SOURCE[0]}" "$@"
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)/build"
holder=""
save_template=""
while [ $# -gt 1 ]; do
    case "$1" in
        --root) root="$(cd "$2" && pwd)" ;;
        --desktop-holder) holder="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")" ;;
        --save-template) mkdir -p "$2" && save_template="$(cd "$2" && pwd)" ;;
        *) break ;;
    esac
    shift 2
done
source "$here/wine-common.sh"

session="$(mktemp -d "${TMPDIR:-/tmp}/zeq-wine.XXXXXX")"
export WINEPREFIX="$session/prefix"
export ZEQ_WINE_SESSION="$session"
export ZEQ_SCREENSHOT_DIR="${ZEQ_SCREENSHOT_DIR:-$root/screenshots}"
# Quiet but for the memory manager's errors: the few ways a process dies
# in Wine's start-up without a word (the shared user data it cannot map)
# say so on the channel, and nothing else of ours writes there.
export WINEDEBUG="${WINEDEBUG:--all,err+virtual}"
# Without a reserved address space qemu searches 4 GiB for each 32-bit start.
export QEMU_RESERVED_VA=0x7fff0000
# No Mono or Gecko install prompts in a throwaway prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine makes every folder's descriptor up from its host mode bits, owned by
# the user's account whatever it was made with; a test build takes this one
# for every folder whose descriptor it reads, unless a test names another
# (FolderSddlFromEnvironment in seams/test_seams.h). Administrators' own,
# Users may read: what the folders an elevated run makes get on Windows.
export ZEQ_TEST_FOLDER_SDDL='O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
mkdir -p "$WINEPREFIX"

display_pid=""
cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null
    rm -rf "$session"
}
trap cleanup EXIT

start_display "$session" || exit 1
# The guard: in a session (and process group) of its own, so that what
# kills this script's group leaves it; it waits for this script's end.
setsid bash -c '
    tail --pid="$1" -f /dev/null
    [ -d "$2" ] || exit 0
    WINEPREFIX="$2/prefix" wineserver -k 2>/dev/null
    kill "$3" 2>/dev/null
    rm -rf "$2"' _ $$ "$session" "$display_pid" </dev/null >/dev/null 2>&1 &
export DISPLAY=":$display_number"
export ZEQ_RESOURCE_SPEC_FILE="$session/resources.json"
{
    # One hidden-window test at a time on the display beside the input's
    # holder, and the session's one desktop input (cmake/ZeqBuild.cmake's
    # ZEQ_INPUT_SLOTS).
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"display": [{"id": "%s", "slots": 1}], ' "$display_number"
    printf '"input": [{"id": "desktop", "slots": 64}]}]}\n'
} >"$ZEQ_RESOURCE_SPEC_FILE"

# Drives R: and S: of the kinds a program must refuse to install to (a CD
# drive, a network drive): their types are in the prefix's registry, read
# by the mount manager at boot, so they are linked before it.
link_drives() {
    mkdir -p "$session/cdrom" "$session/share"
    ln -sfn "$session/cdrom" "$WINEPREFIX/dosdevices/r:"
    ln -sfn "$session/share" "$WINEPREFIX/dosdevices/s:"
}
template="${ZEQ_WINE_TEMPLATE:-}"
if [ -n "$template" ] && [ -f "$template/ready" ]; then
    # The program images (1.3 GB, most of a prefix) are the template's
    # own files, linked: nothing writes one in place. Every other file,
    # the registry among them, is this session's copy.
    if cp -al "$template/prefix/." "$WINEPREFIX/" 2>/dev/null; then
        find "$WINEPREFIX" -type f -links +1 ! -iregex "$(wine_image_files)" -print0 |
            while IFS= read -r -d '' file; do
                cp -p "$file" "$file.own" && mv -f "$file.own" "$file"
            done
    else
        rm -rf "$WINEPREFIX" && cp -a "$template/prefix" "$WINEPREFIX"
    fi
    link_drives
    wineserver -p
    /usr/lib/wine/wine64 wineboot </dev/null >"$session/wineboot.log" 2>&1
else
wineserver -p
/usr/lib/wine/wine64 wineboot -i </dev/null >"$session/wineboot.log" 2>&1
# No window manager under Xvfb: unmanaged windows close without a 2 s wait.
# The Chinese faces the programs ask for map to the CJK font we install.
reg="$session/settings.reg"
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n\r\n'
    # A crash ends the program with its exception code instead of starting
    # winedbg, which can hide it behind a zero exit code.
    for view in "" "Wow6432Node\\"; do
        printf '[HKEY_LOCAL_MACHINE\\Software\\%sMicrosoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n' "$view"
        printf '"Auto"="1"\r\n"Debugger"="false"\r\n\r\n'
    done
    # Two drives of the kinds a program must refuse to install to: R: a
    # CD drive, S: a network drive. The mount manager reads their types
    # when the session restarts below.
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n"r:"="cdrom"\r\n"s:"="network"\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for face in "微软雅黑" "Microsoft YaHei" "宋体" "SimSun" "新宋体" "NSimSun" "黑体" "SimHei"; do
        printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
    done
} | iconv -f UTF-8 -t UTF-16 >"$reg"
/usr/lib/wine/wine64 regedit /S "$(/usr/lib/wine/wine64 winepath -w "$reg")" \
    </dev/null >>"$session/wineboot.log" 2>&1

link_drives

# Restart the session once: the services of the first boot do not survive
# its end cleanly, and a later program would wait 10 s on the service
# database for each start.
wineserver -k
wineserver -w
wineserver -p
/usr/lib/wine/wine64 wineboot </dev/null >>"$session/wineboot.log" 2>&1

# A fresh prefix links the user's Desktop, Documents, Downloads and the
# other shell folders to the host's home, which every session on the
# machine would share: they become folders of this prefix.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    rm -f "$link"
    mkdir -p "$link"
done
rm -f "$WINEPREFIX/dosdevices/z:"
if [ -n "$save_template" ]; then
    # Saved with its server ended, its registry written out; without the
    # session's own drives.
    wineserver -k
    wineserver -w
    rm -rf "$save_template/prefix" "$save_template/ready"
    cp -a "$WINEPREFIX" "$save_template/prefix"
    rm -f "$save_template/prefix/dosdevices/"[rsx]:
    : >"$save_template/ready"
    wineserver -p
    /usr/lib/wine/wine64 wineboot </dev/null >>"$session/wineboot.log" 2>&1
fi
fi
# Only the build folder is visible to Windows programs, as X:, linked after
# the boot as it always was: the mount manager then knows no such drive,
# and the drive searches of the tests find none there.
rm -f "$WINEPREFIX/dosdevices/z:"
ln -sfn "$root" "$WINEPREFIX/dosdevices/x:"

if [ -n "$holder" ]; then
    [ -f "$holder" ] || { echo "with-wine: no desktop holder at $holder" >&2; exit 1; }
    # The boot's desktop closes a second after the boot: a holder that
    # took it would hold a dying desktop. It takes the next one.
    # (Hang guards: a loaded machine takes its time, a hung one never ends.)
    for _ in $(seq 1 3000); do
        [ -n "$(wine_desktop_pids)" ] || break
        sleep 0.1
    done
    [ -z "$(wine_desktop_pids)" ] || { echo "with-wine: the boot's desktop did not close" >&2; exit 1; }
    : >"$session/holder.log"
    "$(wine_loader_for "$holder")" "$holder" </dev/null >>"$session/holder.log" 2>&1 &
    holder_pid=$!
    for _ in $(seq 1 6000); do
        grep -q '^desktop-holder: ready' "$session/holder.log" && break
        kill -0 "$holder_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^desktop-holder: ready' "$session/holder.log" || {
        echo "with-wine: the desktop holder did not take the desktop:" >&2
        cat "$session/holder.log" >&2
        exit 1
    }
fi

"$@"
