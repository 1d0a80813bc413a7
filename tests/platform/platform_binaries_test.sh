#!/bin/bash
# A release configured with ZEQ_PLATFORM_BINARIES_DIR carries the files that
# folder holds instead of our stand-ins, and refuses to configure with a file
# that is not a PE32 image for i386. Configures one release build in a folder
# of its own and builds one cabinet there, nothing else: the refusals are the
# same module's verdicts run as a script (cmake -P), which stops where a
# configure would, and one refused configure of that build shows a configure
# stops on them.
#   platform_binaries_test.sh SOURCE_DIR WORK_DIR TOOLCHAIN DEPS_DIR KEYS_DIR BUILT_NETBASE
set -euo pipefail
src=$1 work=$2 toolchain=$3 deps=$4 keys=$5 netbase=$6
rm -rf "$work"
mkdir -p "$work"
build=$work/release
log=$work/configure.log
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
configure() {  # configure FOLDER: the release configuration with that folder, output in $log
    cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEQ_CONFIG=release \
        -DZEQ_DEPS_DIR="$deps" -DZEQ_PUBLIC_KEYS_DIR="$keys" -DZEQ_PLATFORM_BINARIES_DIR="$1" \
        >"$log" 2>&1
}
# The module alone, as a release configure includes it, in a folder of its own.
judge() {  # judge FOLDER: output in $log
    cmake -DZEQ_CONFIG=release -DZEQ_PLATFORM_BINARIES_DIR="$1" -DPROJECT_BINARY_DIR="$work/script" \
        -P "$src/cmake/ZeqPlatformBinaries.cmake" >"$log" 2>&1
}
refused() { ! "$@"; }
# CMake wraps its messages at blanks: the log is read as one line.
logged() { tr -s ' \n' '  ' <"$log" | grep -qF -- "$1"; }

# A folder holding two of the three components, made of the built network
# library, so that what is carried can be told from the P2SP and UI engine
# stand-ins: the UI engine is the whole library with bytes after its image
# (still a PE32 image); the P2SP engine only its first 4 KiB, whose headers
# are all the module reads, so that its cabinet is compressed in a moment.
maker=$work/maker
mkdir -p "$maker"
head -c 4096 "$netbase" >"$maker/ZeqP2SP.dll"
{ cat "$netbase"; printf 'the UI engine'; } >"$maker/vistels.dll"
check "configure takes a folder with PE32 i386 files" configure "$maker"
check "configure says it carries the maker's ZeqP2SP.dll and vistels.dll" \
    logged "carries the maker's ZeqP2SP.dll, vistels.dll from $maker"
check "configure says the third is a stand-in" logged "our stand-ins of ZeqNetBase.dll from platform/"
deliverables=$build/deliverables.txt
check "the deliverables list the folder's P2SP engine" grep -qx "$build/platform-binaries/ZeqP2SP.dll" "$deliverables"
check "the deliverables list the folder's UI engine" grep -qx "$build/platform-binaries/vistels.dll" "$deliverables"
check "the deliverables keep the built network library" grep -qx "$build/bin/ZeqNetBase.dll" "$deliverables"
for name in ZeqP2SP.dll vistels.dll; do
    check "the copy of $name in the build is the folder's file" \
        cmp -s "$maker/$name" "$build/platform-binaries/$name"
done
# The UI engine goes into the viewer's resources as well as the installer's
# cabinet: both take the folder's copy.
check "the viewer embeds the folder's UI engine" \
    grep -qx "ZEQ_VIEWER_ENGINE_DIR:INTERNAL=$build/platform-binaries" "$build/CMakeCache.txt"

# The carried cabinet holds exactly the folder's file: the same cabinet as
# the writer makes of it, with the same time stamps.
export SOURCE_DATE_EPOCH=1700000000
cmake --build "$build" --target installer_cab_206 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
python3 "$src/tools/make_cab.py" --lzx "$work/expected.cab" "$maker/ZeqP2SP.dll=ZeqP2SP.dll"
check "resource 206's cabinet carries the folder's file" cmp -s "$work/expected.cab" "$build/cabs/p2sp.cab"
check "the P2SP stand-in was not built for it" test ! -e "$build/bin/ZeqP2SP.dll"

# Files that must not be taken: the module stops and names the file.
bad=$work/bad
mkdir -p "$bad"
check "the module takes the folder that a configure took" judge "$maker"
check "the module alone says so too" logged "carries the maker's ZeqP2SP.dll, vistels.dll from $maker"
printf 'not a program\r\n' >"$bad/vistels.dll"
check "the module refuses a file that is not a PE image" refused judge "$bad"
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
check "the module refuses a 64-bit library" refused judge "$bad"
check "the refusal names the machine" logged "$bad/ZeqNetBase.dll is not a PE32 image for i386 (machine 0x6486"
check "the module refuses a folder that does not exist" refused judge "$work/none"
check "the refusal names the folder" logged "$work/none is not a folder"
# The release configure stops on the module's verdict (in the build above,
# whose compiler checks are done: it stops before any subsystem is read).
check "configure refuses the folder with the 64-bit library" refused configure "$bad"
check "the configure's refusal names the machine" \
    logged "$bad/ZeqNetBase.dll is not a PE32 image for i386 (machine 0x6486"

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed; the last configure said:"
    cat "$log"
    exit 1
fi
rm -rf "$work"
