#!/bin/bash
# tools/check-pe.sh fails a release build whose binaries hold a name of the
# test build's switches (ZEQ_TEST_...), in UTF-16LE as the programs' wide
# texts are or in ASCII, or whose bin/ holds a binary it does not deliver,
# and lets the test build do both. Each row is a build folder of its own:
# its CMakeCache.txt's configuration, the binaries its deliverables.txt
# lists and the files of its bin/.
#   check_pe_test.sh WORK_DIR TEST_NETBASE CLEAN_DLL
# TEST_NETBASE: the test build's network library, whose test CA switch is
# a wide text; CLEAN_DLL: a test build library without any such text.
set -euo pipefail
work=$1 netbase=$2 clean=$3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
check_pe="$here/../../tools/check-pe.sh"
rm -rf "$work"
mkdir -p "$work"
failures=0

# The clean library with an ASCII name after its image: still a PE image
# that objdump reads, as a narrow text in its data would be.
{ cat "$clean"; printf 'ZEQ_TEST_NARROW_SWITCH\0'; } >"$work/narrow.dll"

# row NAME CONFIG EXPECT MESSAGE EXTRA BINARY...: EXPECT pass or fail;
# MESSAGE a text the output must hold (empty: none). Each BINARY is copied
# into the row's bin/ and listed; EXTRA names files of bin/ (copies of
# CLEAN_DLL, blank-separated) that the list leaves out.
row() {
    local name=$1 config=$2 expect=$3 message=$4 extra=$5 dir="$work/$1" rc=0 b
    shift 5
    mkdir -p "$dir/bin"
    printf 'ZEQ_CONFIG:STRING=%s\n' "$config" >"$dir/CMakeCache.txt"
    : >"$dir/deliverables.txt"
    for b in "$@"; do
        cp "$b" "$dir/bin/"
        echo "$dir/bin/$(basename "$b")" >>"$dir/deliverables.txt"
    done
    for b in $extra; do cp "$clean" "$dir/bin/$b"; done
    "$check_pe" "$dir" >"$dir/out.txt" 2>&1 || rc=$?
    local got=pass
    [ "$rc" -eq 0 ] || got=fail
    if [ "$got" != "$expect" ]; then
        echo "FAILED: $name: check-pe should $expect, it did $got:"
        sed 's/^/    /' "$dir/out.txt"
        failures=$((failures + 1))
    elif [ -n "$message" ] && ! grep -qF -- "$message" "$dir/out.txt"; then
        echo "FAILED: $name: the output lacks \"$message\":"
        sed 's/^/    /' "$dir/out.txt"
        failures=$((failures + 1))
    else
        echo "ok: $name ($got)"
    fi
}

p2sp=$(basename "$clean")
row release-wide release fail "    ZEQ_TEST_CA_FILE" "" "$netbase" "$clean"
row release-narrow release fail "    ZEQ_TEST_NARROW_SWITCH" "" "$clean" "$work/narrow.dll"
row release-clean release pass "$p2sp: no ZEQ_TEST_ text" "$p2sp.debug" "$clean"
row release-extra-binary release fail "    $work/release-extra-binary/bin/ZeqBase.dll" "ZeqBase.dll" "$clean"
row test-carries-them test pass "" "ZeqBase.dll" "$netbase" "$work/narrow.dll"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
