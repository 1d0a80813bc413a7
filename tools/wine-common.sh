# Sourced by tools/with-wine.sh, tests/wine/run-test and
# tests/wine/desktop_test.sh.

# wine_loader_for EXE: Wine's loader for the Windows program EXE, by the
# machine its PE header names (0x8664 is x86_64).
wine_loader_for() {
    case "$(od -An -tx1 -j "$(( $(od -An -tu4 -j60 -N4 "$1") + 4 ))" -N2 "$1" | tr -d ' ')" in
        6486) echo /usr/lib/wine/wine64 ;;
        *) echo /usr/lib/wine/wine ;;
    esac
}

# wine_desktop_pids: the Unix processes of the desktop (explorer /desktop)
# of the prefix in WINEPREFIX, one PID a line.
wine_desktop_pids() {
    local p
    for p in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$p/cmdline" | grep -qix 'c:\\windows\\system32\\explorer\.exe' || continue
        tr '\0' '\n' 2>/dev/null <"$p/cmdline" | grep -qix '/desktop.*' || continue
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${p#/proc/}"
    done
}
