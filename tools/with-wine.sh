#!/bin/bash
# Runs a command inside one throwaway Wine session: a fresh 64-bit prefix
# (never the user's), one persistent wineserver, an Xvfb display, the
# prefix's Z: mapping of the host's root removed and X: mapped to the
# build folder instead. Everything is torn down when the command ends.
#   tools/with-wine.sh [--root DIR] COMMAND...
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)/build"
if [ "${1:-}" = "--root" ]; then
    root="$(cd "$2" && pwd)"
    shift 2
fi

session="$(mktemp -d "${TMPDIR:-/tmp}/zeq-wine.XXXXXX")"
export WINEPREFIX="$session/prefix"
export ZEQ_WINE_SESSION="$session"
export ZEQ_SCREENSHOT_DIR="${ZEQ_SCREENSHOT_DIR:-$root/screenshots}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Without a reserved address space qemu searches 4 GiB for each 32-bit start.
export QEMU_RESERVED_VA=0x7fff0000
# No Mono or Gecko install prompts in a throwaway prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$session"
}
trap cleanup EXIT

# A free display number.
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        break
    fi
done
for _ in $(seq 1 200); do
    [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break
    sleep 0.05
done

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

mkdir -p "$session/cdrom" "$session/share"
ln -sfn "$session/cdrom" "$WINEPREFIX/dosdevices/r:"
ln -sfn "$session/share" "$WINEPREFIX/dosdevices/s:"

# Restart the session once: the services of the first boot do not survive
# its end cleanly, and a later program would wait 10 s on the service
# database for each start.
wineserver -k
wineserver -w
wineserver -p
/usr/lib/wine/wine64 wineboot </dev/null >>"$session/wineboot.log" 2>&1

# Only the build folder is visible to Windows programs, as X:.
rm -f "$WINEPREFIX/dosdevices/z:"
ln -sfn "$root" "$WINEPREFIX/dosdevices/x:"

"$@"
