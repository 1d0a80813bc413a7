#!/bin/bash
# The deliverables are 32-bit x86 Windows programs that must start on
# Windows XP SP3. For every binary an i686 build delivers (the installer and
# each program or library it or the viewer carries, as the build lists them
# in deliverables.txt) this checks that
#   - it is PE32 for i386;
#   - its subsystem and OS versions (MajorSubsystemVersion.Minor...,
#     MajorOperatingSystemVersion.Minor...) are at most 5.1, which XP loads;
#   - every function it imports, by name or by ordinal, is in the reviewed
#     list tools/xp-imports.txt of what XP SP3 exports. A new import fails
#     here until someone has checked it against XP and added it;
#   - the installer and the viewer, which run elevated, import KnownDLLs
#     alone (and comctl32, which their manifest takes from the side-by-side
#     store): Windows looks for any other library they import in the
#     program's own folder first, before a line of their code runs. They
#     load every other library at run time from the system folder;
#   - the installer and the viewer have a load configuration whose
#     DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800), so that
#     Windows 10 1607 and later resolve their own static imports from the
#     system folder alone (trust/program_entry.cpp says what it does not
#     cover); its data directory says 64 bytes, the size XP requires, and
#     the structure has no SafeSEH table;
#   - in a release build (CMakeCache.txt's ZEQ_CONFIG), no binary holds the
#     text ZEQ_TEST_, in ASCII or UTF-16LE: the names of the test build's
#     switches (environment variables that fix facts, trust a test CA, log
#     the DLL search) all start so, and a release reads none. Each binary
#     is read as it lies in the build folder: inside the installer the
#     libraries and the viewer are compressed in cabinets, where no search
#     of its bytes would find them;
#   - a release build's bin/ holds nothing but the binaries deliverables.txt
#     lists and their .debug files: a stand-in only tests use (the product's
#     base library, the setup program, the first-aid tool) is not built there.
#   tools/check-pe.sh BUILD_DIR...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
allowed_list="$here/xp-imports.txt"
objdump=i686-w64-mingw32-objdump
status=0
fail() { echo "check-pe: $*" >&2; status=1; }

# "dll function" per line ("#<n>" for an ordinal); lines starting with "#"
# are comments.
allowed=$(grep -v -e '^#' -e '^[[:space:]]*$' "$allowed_list" | awk '{ print tolower($1), $2 }' | sort -u)

elevated_programs="ZeqInstaller.exe Covenview.exe"
known_dlls=$(printf '%s\n' advapi32.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll \
    ole32.dll oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll | sort -u)

# Both read the output of objdump -p (a whole file: a reader that stopped
# early would break objdump's pipe under pipefail).
imports_of() {
    awk '
        /^The Import Tables/ { inside = 1; next }
        /^The Export Tables/ || /^PE File Base Relocations/ || /^The Debug Directory/ { inside = 0 }
        inside && /^\tDLL Name: / { dll = tolower($3); next }
        inside && /^\tvma:/ { next }
        inside && dll != "" && /^\t[0-9a-f]+\t/ {
            if ($3 == "<none>") print dll, "#" $2; else print dll, $3
        }
        inside && /^$/ { dll = "" }' <<<"$1"
}

# "RVA size" of the load-configuration data directory, in hex.
load_config_entry() { awk '$1 == "Entry" && / Load Configuration Directory$/ { print $3, $4 }' <<<"$1"; }

# The file offset of a virtual address, from objdump -h's section table
# (size, VMA, LMA and file offset in hex); empty outside every section.
file_offset_of() {
    awk -v va="$2" '
        function hex(s,   i, n) { n = 0; s = tolower(s)
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n }
        $1 ~ /^[0-9]+$/ && NF >= 6 && hex($4) <= va && va < hex($4) + hex($3) { print hex($6) + va - hex($4); exit }' <<<"$1"
}

# One unsigned field of $2 bytes at offset $3 of file $1.
field_at() { od -An -t "u$2" -j "$3" -N "$2" "$1" | tr -d ' '; }

# The load configuration of an elevated program: present, the data
# directory's size XP requires, DependentLoadFlags 0x800, and no SafeSEH
# table (none is built) where the structure is long enough to hold one.
check_load_config() {
    local bin=$1 name=$2 dump=$3 entry rva dirsize base offset size flags
    entry=$(load_config_entry "$dump")
    local rva_hex=${entry%% *} size_hex=${entry##* }
    rva=$(( 16#${rva_hex:-0} )) dirsize=$(( 16#${size_hex:-0} ))
    if [ "$rva" -eq 0 ]; then
        fail "$name has no load configuration: DependentLoadFlags cannot keep its static imports to the system folder"
        return
    fi
    base=$(header_field "$dump" ImageBase)
    offset=$(file_offset_of "$("$objdump" -h "$bin")" $(( 16#$base + rva )))
    if [ -z "$offset" ]; then
        fail "$name: its load configuration's RVA 0x$(printf %x $rva) lies in no section"
        return
    fi
    size=$(field_at "$bin" 4 "$offset")
    flags=$(field_at "$bin" 2 $(( offset + 54 )))
    if [ "$dirsize" -ne 64 ]; then
        fail "$name: the load configuration's data directory says $dirsize bytes, not the 64 XP requires"
    elif [ "$size" -lt 56 ]; then
        fail "$name: the load configuration's Size $size does not reach DependentLoadFlags"
    elif [ "$flags" -ne 2048 ]; then
        fail "$name: DependentLoadFlags is $(printf 0x%x "$flags"), not LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800)"
    elif [ "$size" -ge 72 ] && [ "$(field_at "$bin" 4 $(( offset + 64 )))$(field_at "$bin" 4 $(( offset + 68 )))" != 00 ]; then
        fail "$name: the load configuration names a SafeSEH table, which the build does not make"
    else
        echo "check-pe: $name: load configuration of $size bytes, DependentLoadFlags 0x800"
    fi
}

header_field() { awk -v f="$2" '$1 == f { print $2 }' <<<"$1" | head -n1; }

# Versions as major*100 + minor, so that 5.1 is 501 and 4.0 is 400.
version_ok() { [ $(( $1 * 100 + $2 )) -le 501 ]; }

# Fails with the message $2 and the lines $1 found, indented; when it
# found none, says $3.
report_found() {
    if [ -n "$1" ]; then
        fail "$2"
        sed 's/^/    /' <<<"$1" >&2
    else
        echo "check-pe: $3"
    fi
}

# Fails with the message $3 and the lines of $1 that $2 lacks (both
# sorted); otherwise says $4.
require_within() {
    report_found "$(comm -23 <(printf '%s\n' "$1") <(printf '%s\n' "$2"))" "$3" "$4"
}

check_binary() {
    local bin=$1 name head dump major minor imports
    name=$(basename "$bin")
    head=$("$objdump" -f "$bin")
    if ! grep -q 'file format pei-i386' <<<"$head" || ! grep -q '^architecture: i386' <<<"$head"; then
        fail "$bin is NOT PE32 i386"
        return
    fi
    echo "check-pe: $bin is PE32 i386"
    dump=$("$objdump" -p "$bin")
    major=$(header_field "$dump" MajorSubsystemVersion); minor=$(header_field "$dump" MinorSubsystemVersion)
    version_ok "$major" "$minor" || fail "$name: subsystem version $major.$minor is above XP's 5.1"
    major=$(header_field "$dump" MajorOSystemVersion); minor=$(header_field "$dump" MinorOSystemVersion)
    version_ok "$major" "$minor" || fail "$name: OS version $major.$minor is above XP's 5.1"
    imports=$(imports_of "$dump" | sort -u)
    require_within "$imports" "$allowed" \
        "$name imports what tools/xp-imports.txt does not list (check each against XP SP3, then add it):" \
        "$name: $(grep -c . <<<"$imports") imports, all on XP SP3"
    if grep -qxF "$name" <(tr ' ' '\n' <<<"$elevated_programs"); then
        local dlls
        dlls=$(awk 'NF { print $1 }' <<<"$imports" | sort -u)
        require_within "$dlls" "$known_dlls" \
            "$name imports libraries that are no KnownDLLs (load them at run time from the system folder):" \
            "$name: imports KnownDLLs only ($(grep -c . <<<"$dlls") libraries)"
        check_load_config "$bin" "$name" "$dump"
    fi
}

# The ZEQ_TEST_ names a binary holds, one a line, ASCII and UTF-16LE alike.
test_switches_in() {
    LC_ALL=C grep -aoP 'ZEQ_TEST_[A-Z0-9_]*|Z\x00E\x00Q\x00_\x00T\x00E\x00S\x00T\x00_\x00(?:[A-Z0-9_]\x00)*' "$1" |
        tr -d '\0' | sort -u || true
}

check_no_test_switch() {
    local name
    name=$(basename "$1")
    report_found "$(test_switches_in "$1")" "$name is a release binary but holds names of the test build's switches:" \
        "$name: no ZEQ_TEST_ text"
}

# Every file of the release's bin/ is a listed binary or a listed binary's
# .debug file (both sides as real paths: the folder may be named otherwise
# than the build named it).
check_release_folder() {
    local dir=$1 list=$2 extra
    [ -d "$dir/bin" ] || return 0
    extra=$(find "$(realpath "$dir/bin")" -maxdepth 1 -type f | sort |
        comm -23 - <(sed '/^$/d' "$list" | xargs -r -d '\n' realpath -m | sed -e 'p' -e 's/$/.debug/' | sort -u))
    report_found "$extra" "$dir/bin holds files the release does not deliver:" \
        "$dir/bin holds the delivered binaries alone"
}

for dir in "$@"; do
    list="$dir/deliverables.txt"
    if [ ! -f "$list" ]; then
        fail "$list is missing: configure and build $dir first"
        continue
    fi
    release=""
    ! grep -qx 'ZEQ_CONFIG:STRING=release' "$dir/CMakeCache.txt" 2>/dev/null || release=1
    while IFS= read -r bin; do
        [ -n "$bin" ] || continue
        if [ ! -f "$bin" ]; then
            fail "$bin (listed in $list) is missing"
            continue
        fi
        check_binary "$bin"
        [ -z "$release" ] || check_no_test_switch "$bin"
    done < "$list"
    [ -z "$release" ] || check_release_folder "$dir" "$list"
done
exit $status
