#!/bin/bash
# Configures and builds the tree for one settings configuration and one or
# more architectures, into build/<config>-<arch>.
#   tools/build.sh [--config test|release] [--configure-only] [-DVAR=VALUE ...] [i686|x86_64 ...]
# --configure-only leaves the build to the caller (tools/test.sh builds
# several folders at once under one job budget).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
config=test
if [ "${1:-}" = "--config" ]; then
    config="$2"
    shift 2
fi
defs=()
archs=()
configure_only=""
for a in "$@"; do
    case "$a" in
        --configure-only) configure_only=1 ;;
        -D*) defs+=("$a") ;;
        *) archs+=("$a") ;;
    esac
done
[ ${#archs[@]} -gt 0 ] || archs=(i686 x86_64)
mkdir -p "$repo/build"
for arch in "${archs[@]}"; do
    dir="$repo/build/$config-$arch"
    cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch-w64-mingw32.cmake" \
        -DZEQ_CONFIG="$config" "${defs[@]}" >"$repo/build/configure-$config-$arch.log" 2>&1 ||
        { cat "$repo/build/configure-$config-$arch.log"; exit 1; }
    [ -n "$configure_only" ] || cmake --build "$dir" -j"$(nproc)"
done
