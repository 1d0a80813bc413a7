#!/bin/bash
# A release configured with ZEQ_PLATFORM_BINARIES_DIR carries the files that
# folder holds instead of our stand-ins, and refuses to configure with a file
# that is not a PE32 image for i386. Configures a release build in a folder
# of its own and builds one cabinet there, nothing else.
#   platform_binaries_test.sh SOURCE_DIR WORK_DIR TOOLCHAIN DEPS_DIR KEYS_DIR BUILT_NETBASE
set -euo pipefail
src=$1 work=$2 toolchain=$3 deps=$4 keys=$5 netbase=$6
rm -rf "$work"
mkdir -p "$work"
build=$work/release
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
configure() {  # configure FOLDER: the release configuration with that folder, output in $work/configure.log
    cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEQ_CONFIG=release \
        -DZEQ_DEPS_DIR="$deps" -DZEQ_PUBLIC_KEYS_DIR="$keys" -DZEQ_PLATFORM_BINARIES_DIR="$1" \
        >"$work/configure.log" 2>&1
}
refused() { ! configure "$1"; }
# CMake wraps its messages at blanks: the log is read as one line.
logged() { tr -s ' \n' '  ' <"$work/configure.log" | grep -qF -- "$1"; }

# A folder holding one component: a built stand-in of another one, renamed,
# so that what is carried can be told from the P2SP stand-in.
maker=$work/maker
mkdir -p "$maker"
cp "$netbase" "$maker/ZeqP2SP.dll"
check "configure takes a folder with a PE32 i386 file" configure "$maker"
check "configure says it carries the maker's ZeqP2SP.dll" logged "carries the maker's ZeqP2SP.dll from $maker"
check "configure says the other two are stand-ins" logged "our stand-ins of ZeqNetBase.dll, vistels.dll"
deliverables=$build/deliverables.txt
check "the deliverables list the folder's copy" grep -qx "$build/platform-binaries/ZeqP2SP.dll" "$deliverables"
check "the deliverables keep the built network library" grep -qx "$build/bin/ZeqNetBase.dll" "$deliverables"
check "the deliverables keep the built UI engine" grep -qx "$build/bin/vistels.dll" "$deliverables"
check "the copy in the build is the folder's file" cmp -s "$maker/ZeqP2SP.dll" "$build/platform-binaries/ZeqP2SP.dll"

# The carried cabinet holds exactly the folder's file: the same cabinet as
# the writer makes of it, with the same time stamps.
export SOURCE_DATE_EPOCH=1700000000
cmake --build "$build" --target installer_cab_206 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
python3 "$src/tools/make_cab.py" --lzx "$work/expected.cab" "$maker/ZeqP2SP.dll=ZeqP2SP.dll"
check "resource 206's cabinet carries the folder's file" cmp -s "$work/expected.cab" "$build/cabs/p2sp.cab"
check "the P2SP stand-in was not built for it" test ! -e "$build/bin/ZeqP2SP.dll"

# The UI engine goes into the viewer's resources as well as the installer's
# cabinet: both take the folder's copy.
cp "$netbase" "$maker/vistels.dll"
check "configure takes a second file" configure "$maker"
check "the deliverables list the folder's UI engine" grep -qx "$build/platform-binaries/vistels.dll" "$deliverables"
check "the viewer embeds the folder's UI engine" \
    grep -qx "ZEQ_VIEWER_ENGINE_DIR:INTERNAL=$build/platform-binaries" "$build/CMakeCache.txt"
rm "$maker/vistels.dll"

# Files that must not be taken: configure fails and names the file.
bad=$work/bad
mkdir -p "$bad"
printf 'not a program\r\n' >"$bad/vistels.dll"
check "configure refuses a file that is not a PE image" refused "$bad"
check "the refusal names the file" logged "$bad/vistels.dll is not a PE32 image for i386"
rm "$bad/vistels.dll"
# A PE32+ (x86-64) library: the built one with its machine and magic changed.
python3 - "$netbase" "$bad/ZeqNetBase.dll" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
nt = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<H", data, nt + 4, 0x8664)
struct.pack_into("<H", data, nt + 24, 0x20B)
open(sys.argv[2], "wb").write(data)
EOF
check "configure refuses a 64-bit library" refused "$bad"
check "the refusal names the machine" logged "$bad/ZeqNetBase.dll is not a PE32 image for i386 (machine 0x6486"
check "configure refuses a folder that does not exist" refused "$work/none"
check "the refusal names the folder" logged "$work/none is not a folder"

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed; the last configure said:"
    cat "$work/configure.log"
    exit 1
fi
rm -rf "$work"
