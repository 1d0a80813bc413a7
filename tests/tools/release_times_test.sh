#!/bin/bash
# A release build whose environment has no SOURCE_DATE_EPOCH writes the
# commit's time wherever it writes a time: the linker's in a library's
# export directory, strip's in the PE header, objcopy's in the .debug
# file's, the signature trailer's signing
# time and the cabinet's file times, these in UTC whatever the build
# machine's time zone. Configures a release build in a folder of its own
# and builds the P2SP engine's cabinet there, which takes each of those
# steps once.
#   release_times_test.sh SOURCE_DIR WORK_DIR TOOLCHAIN DEPS_DIR KEYS_DIR
set -euo pipefail
src=$1 work=$2 toolchain=$3 deps=$4 keys=$5
unset SOURCE_DATE_EPOCH
if ! commit=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
    echo "skipped: $src is no git checkout, its builds have no commit time"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
build=$work/release
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEQ_CONFIG=release \
    -DZEQ_DEPS_DIR="$deps" -DZEQ_PUBLIC_KEYS_DIR="$keys" -DZEQ_SIGNING_KEYS_DIR="$keys" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
# Nine hours east of UTC: a cabinet written in local time shows it.
TZ=JST-9 cmake --build "$build" --target installer_cab_206 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }

failures=0
same() {  # same DESCRIPTION VALUE [EXPECTED]: VALUE must be EXPECTED, the commit's time unless given
    local expected=${3:-$commit}
    if [ "$2" = "$expected" ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1: $2, not $expected (the commit's time is $commit)"
        failures=$((failures + 1))
    fi
}
pe_time() {  # the COFF header's TimeDateStamp
    python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", d, struct.unpack_from("<I", d, 0x3C)[0] + 8)[0])' "$1"
}
export_time() {  # the export directory's TimeDateStamp, from objdump's dump of it
    local hex
    hex=$(i686-w64-mingw32-objdump -p "$1" | awk '/^Time\/Date stamp/ { print $3 }')
    echo $((16#${hex:-0}))
}
dll=$build/bin/ZeqP2SP.dll
same "the library's PE time stamp" "$(pe_time "$dll")"
same "its export directory's time stamp" "$(export_time "$dll")"
same "its .debug file's PE time stamp" "$(pe_time "$dll.debug")"
same "its signature trailer's signing time" \
    "$(python3 "$src/tools/sign/zeqsign.py" inspect "$dll" | sed -n 's/^trailer .* time \([0-9]*\)$/\1/p')"
# The first file's DOS date and time as Unix seconds, read as UTC: the
# commit's time to the two seconds below it.
same "the cabinet's file time, read as UTC" "$(python3 -c 'import calendar, struct, sys
d = open(sys.argv[1], "rb").read()
date, tm = struct.unpack_from("<HH", d, struct.unpack_from("<I", d, 16)[0] + 10)
print(calendar.timegm(((date >> 9) + 1980, (date >> 5) & 15, date & 31, tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)))
' "$build/cabs/p2sp.cab")" $((commit / 2 * 2))
[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
