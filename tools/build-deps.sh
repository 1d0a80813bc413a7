#!/usr/bin/env bash
# Build static libcurl (HTTP and HTTPS only, Schannel + zlib), jsoncpp (with
# our patches of tools/patches/libjsoncpp: no iostreams) and the winpthreads
# thread runtime for Windows from Debian's source packages, once per
# architecture, into a cache outside the source tree. Everything is built for
# Windows XP (_WIN32_WINNT 0x0501): the deliverables must start there.
#
#   tools/build-deps.sh [--check] [--force] [i686|x86_64 ...]
#
#   --check   after building (or finding the cache), link small test programs
#             against the libraries and verify them (runs the x86_64 ones under
#             wine64 when available).
#   --force   rebuild even if the cache is up to date.
#
# Environment:
#   ZEQ_DEPS_CACHE   cache root (default: $HOME/.cache/zeq-deps)
#   ZEQ_DEPS_JOBS    parallel build jobs per architecture (default: nproc)
#   WINEPREFIX       prefix for --check (default: $ZEQ_DEPS_CACHE/wineprefix;
#                    creating one headless takes about two minutes)
#
# A build is skipped when its prefix holds a .zeq-stamp matching the current
# compilers, toolchain file, zlib, mingw-w64, options and our patches, so a
# repeat run only asks apt for the current source versions and rewrites
# nothing.
#
# Outputs, per architecture:
#   $ZEQ_DEPS_CACHE/<arch>/curl-<debversion>/{include,lib}
#   $ZEQ_DEPS_CACHE/<arch>/jsoncpp-<debversion>/{include,lib}
#   $ZEQ_DEPS_CACHE/<arch>/winpthreads-<debversion>/lib   (static only)
#   $ZEQ_DEPS_CACHE/<arch>/deps.cmake   (include() it from the CMake build)
set -euo pipefail

# Bump when the build recipe below changes in a way that affects the output,
# so existing caches are rebuilt instead of silently reused.
RECIPE_REV=1
# The oldest Windows the libraries are built for: XP.
ZEQ_WINNT=0x0501

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$SCRIPT_DIR/.." && pwd)
CACHE=${ZEQ_DEPS_CACHE:-$HOME/.cache/zeq-deps}
JOBS=${ZEQ_DEPS_JOBS:-$(nproc)}

log() { printf '[build-deps] %s\n' "$*" >&2; }
die() { printf '[build-deps] error: %s\n' "$*" >&2; exit 1; }

usage() { sed -n '2,/^set -euo/{/^#/p}' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root for: $*"
    fi
}

# ---------------------------------------------------------------- arguments
DO_CHECK=0
FORCE=0
ARCHES=()
for a in "$@"; do
    case "$a" in
        i686|x86_64)
            # A repeated arch would run two builds into one prefix.
            case " ${ARCHES[*]:-} " in *" $a "*) ;; *) ARCHES+=("$a") ;; esac ;;
        --check) DO_CHECK=1 ;;
        --force) FORCE=1 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; die "unknown argument: $a" ;;
    esac
done
[ ${#ARCHES[@]} -gt 0 ] || ARCHES=(i686 x86_64)

# Resolved before creating anything, so a bad value cannot litter the tree.
CACHE=$(realpath -m "$CACHE")
case "$CACHE/" in
    "$(realpath -m "$REPO_ROOT")/"*) die "ZEQ_DEPS_CACHE ($CACHE) must be outside the source tree" ;;
esac
mkdir -p "$CACHE"

# Two concurrent runs would otherwise build into the same prefixes.
exec 9>"$CACHE/.lock"
flock 9

triple_of() { echo "$1-w64-mingw32"; }

# ---------------------------------------------------------------- host tools
NEEDED_PKGS=(dpkg-dev patch cmake make libz-mingw-w64-dev
             g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)
APT_UPDATED=0
apt_update_once() {
    if [ "$APT_UPDATED" -eq 0 ]; then
        log "apt-get update"
        as_root apt-get update -qq
        APT_UPDATED=1
    fi
}

ensure_packages() {
    local missing=() p
    for p in "${NEEDED_PKGS[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        apt_update_once
        log "installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Debian 12 images ship deb822 sources with only "Types: deb"; apt-get source
# needs the matching deb-src indexes.
enable_deb_src_deb822() {
    local f=$1
    [ -f "$f" ] || return 0
    if grep -Eq '^Types:.*(^|[[:space:]])deb([[:space:]]|$)' "$f" \
       && grep -E '^Types:' "$f" | grep -Evq '(^|[[:space:]])deb-src([[:space:]]|$)'; then
        mkdir -p "$CACHE/apt-backup"
        cp -p "$f" "$CACHE/apt-backup/$(basename "$f").$(date +%s)"
        log "enabling deb-src in $f"
        as_root sed -i -E \
            '/^Types:/{/(^|[[:space:]])deb-src([[:space:]]|$)/!{/(^|[[:space:]])deb([[:space:]]|$)/s/[[:space:]]*$/ deb-src/}}' "$f"
        return 10
    fi
}

enable_deb_src_classic() {
    local f=$1 add
    [ -f "$f" ] || return 0
    # For every active "deb ..." line add "deb-src ..." unless already present.
    add=$(awk '
        /^[[:space:]]*deb-src[[:space:]]/ { l=$0; sub(/^[[:space:]]*/, "", l); have[l]=1; next }
        /^[[:space:]]*deb[[:space:]]/     { l=$0; sub(/^[[:space:]]*deb/, "deb-src", l); want[++n]=l }
        END { for (i=1; i<=n; i++) if (!(want[i] in have) && !(want[i] in done)) { print want[i]; done[want[i]]=1 } }
    ' "$f")
    if [ -n "$add" ]; then
        mkdir -p "$CACHE/apt-backup"
        cp -p "$f" "$CACHE/apt-backup/$(basename "$f").$(date +%s)"
        log "adding deb-src lines to $f"
        printf '%s\n' "$add" | as_root tee -a "$f" >/dev/null
        return 10
    fi
}

enable_deb_src() {
    local changed=0 rc
    rc=0; enable_deb_src_deb822 /etc/apt/sources.list.d/debian.sources || rc=$?
    [ $rc -eq 10 ] && changed=1; [ $rc -eq 0 ] || [ $rc -eq 10 ] || return $rc
    rc=0; enable_deb_src_classic /etc/apt/sources.list || rc=$?
    [ $rc -eq 10 ] && changed=1; [ $rc -eq 0 ] || [ $rc -eq 10 ] || return $rc
    [ $changed -eq 1 ] && APT_UPDATED=0
    return 0
}

# ---------------------------------------------------------------- versions
# Ask apt which .dsc "apt-get source" would fetch, so the cache key is exactly
# the version we build.  Fills SRC_DSC[pkg] and SRC_VER[pkg] (no epoch, which
# keeps ':' out of directory names).
declare -A SRC_DSC SRC_VER
SRC_PKGS=(curl libjsoncpp mingw-w64)
# What is built, and from which source package.
COMPONENTS=(curl jsoncpp winpthreads)
declare -A SRC_OF=([curl]=curl [jsoncpp]=libjsoncpp [winpthreads]=mingw-w64)

query_source_versions() {
    local out p dsc
    out=$(cd "$CACHE" && apt-get source --print-uris "${SRC_PKGS[@]}" 2>/dev/null) || return 1
    for p in "${SRC_PKGS[@]}"; do
        dsc=$(printf '%s\n' "$out" | awk -v p="$p" '$2 ~ "^" p "_.*\\.dsc$" { print $2; exit }')
        [ -n "$dsc" ] || return 1
        SRC_DSC[$p]=$dsc
        SRC_VER[$p]=${dsc#"${p}_"}
        SRC_VER[$p]=${SRC_VER[$p]%.dsc}
    done
}

resolve_versions() {
    if ! query_source_versions; then
        log "no source package indexes; enabling deb-src"
        enable_deb_src
        APT_UPDATED=0
        apt_update_once
        query_source_versions || die "apt-get source cannot find ${SRC_PKGS[*]}"
    fi
}

# ---------------------------------------------------------------- sources
SRC_ROOT=$CACHE/src
declare -A SRC_DIR

# Download once (kept for offline rebuilds) and extract fresh with Debian's
# patches applied; extraction goes to a temp name so an interrupted run never
# leaves a half-extracted tree that looks complete.
fetch_source() {
    local p=$1 dsc=${SRC_DSC[$1]} ver=${SRC_VER[$1]} dir got
    dir=$SRC_ROOT/$p-$ver
    SRC_DIR[$p]=$dir
    # The marker holds the hash of our patches, so a tree a failed run left
    # behind is reused only while the patches it carries are the current ones.
    [ -f "$dir/.extracted" ] && [ "$(cat "$dir/.extracted")" = "$(patches_hash "$p")" ] && return 0
    mkdir -p "$SRC_ROOT/dl"
    if [ ! -f "$SRC_ROOT/dl/$dsc" ]; then
        log "downloading source $p $ver"
        (cd "$SRC_ROOT/dl" && apt-get source --download-only -qq "$p" >/dev/null 2>&1) \
            || (cd "$SRC_ROOT/dl" && apt-get source --download-only "$p")
        [ -f "$SRC_ROOT/dl/$dsc" ] || die "apt-get source did not produce $dsc"
    fi
    rm -rf "$dir" "$dir.tmp"
    log "extracting $p $ver"
    # Checksums against the apt-verified .dsc are still checked; the only
    # expected noise is gpgv lacking the uploader's key.
    : > "$SRC_ROOT/extract-$p.log"
    run_logged "$SRC_ROOT/extract-$p.log" dpkg-source -x "$SRC_ROOT/dl/$dsc" "$dir.tmp"
    got=$(dpkg-parsechangelog -l "$dir.tmp/debian/changelog" -S Version)
    [ "${got#*:}" = "$ver" ] || die "$dsc unpacked as version $got, expected $ver"
    apply_patches "$p" "$dir.tmp"
    mv "$dir.tmp" "$dir"
    patches_hash "$p" > "$dir/.extracted"
    # dpkg-source leaves a copy of the orig tarball next to the tree.
    rm -f "$SRC_ROOT/${p}_"*.orig.tar.*
}

# Our own changes to a source package: tools/patches/<source package>/*.patch,
# applied in name order on top of Debian's.
PATCH_ROOT=$REPO_ROOT/tools/patches
patches_of() { compgen -G "$PATCH_ROOT/$1/*.patch" | LC_ALL=C sort || true; }

apply_patches() {
    local p=$1 tree=$2 f
    for f in $(patches_of "$p"); do
        log "patching $p: $(basename "$f")"
        run_logged "$SRC_ROOT/extract-$p.log" patch -d "$tree" -p1 --forward --batch -i "$f"
    done
}

patches_hash() {
    local f
    for f in $(patches_of "$1"); do
        printf '%s %s\n' "$(basename "$f")" "$(sha256sum < "$f" | cut -d' ' -f1)"
    done | sha256sum | cut -c1-16
}

# ---------------------------------------------------------------- fingerprint
# A cached build is reused only if everything that shaped it is unchanged:
# recipe, compilers, toolchain file, zlib, mingw-w64 runtime/headers, and
# (when a package name is given) that package's configure options.
pkg_ver() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }

fingerprint() {
    local arch=$1 triple; triple=$(triple_of "$arch")
    local tc="$REPO_ROOT/cmake/toolchain-$triple.cmake"
    local hdrpkg="mingw-w64-${arch/_/-}-dev"
    {
        echo "recipe=$RECIPE_REV"
        echo "cc=$("$triple-gcc-posix" -dumpmachine) $("$triple-gcc-posix" --version | head -n1)"
        echo "cxx=$("$triple-g++-posix" --version | head -n1)"
        echo "toolchain=$(sha256sum < "$tc" | cut -d' ' -f1)"
        echo "zlib=$(pkg_ver libz-mingw-w64-dev)"
        echo "mingw=$(pkg_ver "$hdrpkg") $(pkg_ver mingw-w64-common)"
        echo "cmake=$(cmake --version | head -n1)"
        case "${2:-}" in
            curl) echo "args=$(curl_cmake_args "$triple" | sha256sum | cut -c1-16)" ;;
            jsoncpp) echo "args=$(jsoncpp_cmake_args | sha256sum | cut -c1-16)"
                     echo "patches=$(patches_hash libjsoncpp)" ;;
            winpthreads) echo "args=$(winpthreads_configure_args | sha256sum | cut -c1-16)" ;;
        esac
    }
}

# ---------------------------------------------------------------- builds
run_logged() {
    local logf=$1; shift
    if ! "$@" >>"$logf" 2>&1; then
        tail -n 40 "$logf" >&2
        die "failed: $* (full log: $logf)"
    fi
}

curl_cmake_args() {
    local triple=$1
    local zroot=/usr/$triple
    # Static only, Schannel for TLS, zlib, and no other optional dependency, so
    # the result links into a self-contained exe with only system DLLs.
    printf '%s\n' \
        -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DENABLE_MANUAL=OFF -DCURL_LTO=OFF -DCURL_WERROR=OFF -DPICKY_COMPILER=OFF \
        -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON \
        -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
        -DCURL_USE_NSS=OFF -DCURL_USE_WOLFSSL=OFF \
        -DCURL_ZLIB=ON \
        "-DZLIB_INCLUDE_DIR=$zroot/include" \
        "-DZLIB_LIBRARY=$zroot/lib/libz.a" \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
        -DENABLE_ARES=OFF -DUSE_LIBRTMP=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_LDAP=OFF \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DCURL_CA_FALLBACK=OFF \
        -DHTTP_ONLY=ON \
        -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_HSTS=ON \
        -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_GETOPTIONS=ON \
        -DCURL_DISABLE_CRYPTO_AUTH=ON -DCURL_DISABLE_NTLM=ON \
        -DCURL_DISABLE_PROGRESS_METER=ON -DCURL_DISABLE_SHUFFLE_DNS=ON \
        -DENABLE_UNIX_SOCKETS=OFF -DENABLE_WEBSOCKETS=OFF \
        -DCURL_TARGET_WINDOWS_VERSION=$ZEQ_WINNT
    # The callers speak HTTP and HTTPS only, directly or through an HTTP
    # proxy (CONNECT for https), and never set a cookie, alt-svc, HSTS,
    # netrc, DoH or option-listing option, nor an authentication beyond
    # the default Basic, so those parts are left out. Kept: forms (MIME),
    # the share handle, redirects, gzip, the progress callback (only the
    # built-in meter goes), date parsing (curl_getdate is in the table)
    # and the verbose error texts (curl_easy_strerror).
    # CURL_TARGET_WINDOWS_VERSION: above XP curl takes its random numbers
    # from bcrypt.dll, which XP does not have.
    # CURL_CA_BUNDLE/PATH=none: "auto" probes the build host and would bake a
    # Linux path like /etc/ssl/certs into the Windows library.
    # ZLIB_LIBRARY is given explicitly: the mingw find order prefers
    # libz.dll.a, which would make every exe depend on zlib1.dll.
    # PICKY_COMPILER only adds warning flags, each probed by a try_compile.
}

# curl's configure spends most of its time in try_compile checks.  Their
# results are kept in a seed file keyed by everything that can change them
# (compiler identity, toolchain, curl version, options) and fed back with -C.
curl_seed_file() {
    local arch=$1 ver=$2 triple; triple=$(triple_of "$arch")
    local key
    key=$({ fingerprint "$arch"
            "$triple-gcc-posix" -v 2>&1
            echo "curl=$ver"
            curl_cmake_args "$triple"; } | sha256sum | cut -c1-16)
    echo "$CACHE/$arch/seeds/curl-$ver-$key.cmake"
}

save_curl_seed() {
    local cachefile=$1 seed=$2
    mkdir -p "$(dirname "$seed")"
    # Only results of check_* macros (HAVE_*, SIZEOF_*, and a few named ones);
    # never options, paths or CMake's own internals.
    awk -F'[:=]' '
        /^(HAVE_[A-Za-z0-9_]+|SIZEOF_[A-Za-z0-9_]+|USE_WINCRYPT|NOT_NEED_LBER_H):INTERNAL=/ {
            v=substr($0, index($0, "=")+1)
            gsub(/\\/, "\\\\", v); gsub(/"/, "\\\"", v)
            printf "set(%s \"%s\" CACHE INTERNAL \"\")\n", $1, v
        }' "$cachefile" > "$seed.tmp"
    # Seeds for other keys can never match again; drop them.
    find "$(dirname "$seed")" -name 'curl-*.cmake' ! -name "$(basename "$seed")" -delete
    mv "$seed.tmp" "$seed"
}

build_curl() {
    local arch=$1 triple prefix bdir logf seed seedargs=() args
    triple=$(triple_of "$arch")
    local ver=${SRC_VER[curl]}
    prefix=$CACHE/$arch/curl-$ver
    bdir=$CACHE/$arch/build/curl-$ver
    logf=$CACHE/$arch/logs/curl-$ver.log
    mkdir -p "$(dirname "$logf")"; : > "$logf"
    rm -rf "$prefix" "$bdir"
    seed=$(curl_seed_file "$arch" "$ver")
    [ -f "$seed" ] && seedargs=(-C "$seed")
    log "$arch: configuring curl $ver${seedargs:+ (seeded)}"
    local t0=$SECONDS
    mapfile -t args < <(curl_cmake_args "$triple")
    run_logged "$logf" cmake -S "${SRC_DIR[curl]}" -B "$bdir" "${seedargs[@]}" \
        "-DCMAKE_TOOLCHAIN_FILE=$REPO_ROOT/cmake/toolchain-$triple.cmake" \
        "-DCMAKE_INSTALL_PREFIX=$prefix" "${args[@]}"
    log "$arch: curl configured in $((SECONDS - t0)) s; building"
    [ -f "$seed" ] || save_curl_seed "$bdir/CMakeCache.txt" "$seed"
    run_logged "$logf" cmake --build "$bdir" -j"$JOBS"
    run_logged "$logf" cmake --install "$bdir"
    # A Linux CA path in the library means the CA options were not honoured.
    if grep -aq -e '/etc/ssl' -e '/etc/pki' -e 'ca-certificates' "$prefix/lib/libcurl.a"; then
        die "$arch: libcurl.a contains a Unix CA path"
    fi
    rm -rf "$bdir"
}

jsoncpp_cmake_args() {
    printf '%s\n' \
        -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_WARNING_AS_ERROR=OFF \
        -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=OFF
}

build_jsoncpp() {
    local arch=$1 triple prefix bdir logf args
    triple=$(triple_of "$arch")
    local ver=${SRC_VER[libjsoncpp]}
    prefix=$CACHE/$arch/jsoncpp-$ver
    bdir=$CACHE/$arch/build/jsoncpp-$ver
    logf=$CACHE/$arch/logs/jsoncpp-$ver.log
    mkdir -p "$(dirname "$logf")"; : > "$logf"
    rm -rf "$prefix" "$bdir"
    log "$arch: building jsoncpp $ver"
    mapfile -t args < <(jsoncpp_cmake_args)
    run_logged "$logf" cmake -S "${SRC_DIR[libjsoncpp]}" -B "$bdir" \
        "-DCMAKE_TOOLCHAIN_FILE=$REPO_ROOT/cmake/toolchain-$triple.cmake" \
        "-DCMAKE_INSTALL_PREFIX=$prefix" "${args[@]}"
    run_logged "$logf" cmake --build "$bdir" -j"$JOBS"
    run_logged "$logf" cmake --install "$bdir"
    rm -rf "$bdir"
}

# winpthreads is the runtime of the posix thread model: std::thread, mutexes
# and condition variables of every program link it statically. Debian builds
# it for Vista and later, where its timed waits call GetTickCount64; for XP
# (_WIN32_WINNT below Vista) its own code counts with
# QueryPerformanceCounter instead. Static only, so that nothing can pick up a
# libwinpthread-1.dll.
winpthreads_configure_args() {
    local triple=${1:-}
    printf '%s\n' \
        ${triple:+--host=$triple} \
        --enable-static --disable-shared \
        "CPPFLAGS=-D_WIN32_WINNT=$ZEQ_WINNT -DWINVER=$ZEQ_WINNT" \
        "CFLAGS=-O2"
}

build_winpthreads() {
    local arch=$1 triple prefix bdir logf args
    triple=$(triple_of "$arch")
    local ver=${SRC_VER[mingw-w64]}
    prefix=$CACHE/$arch/winpthreads-$ver
    bdir=$CACHE/$arch/build/winpthreads-$ver
    logf=$CACHE/$arch/logs/winpthreads-$ver.log
    mkdir -p "$(dirname "$logf")"; : > "$logf"
    rm -rf "$prefix" "$bdir"
    mkdir -p "$bdir"
    log "$arch: building winpthreads $ver"
    mapfile -t args < <(winpthreads_configure_args "$triple")
    (cd "$bdir" && run_logged "$logf" \
        "${SRC_DIR[mingw-w64]}/mingw-w64-libraries/winpthreads/configure" \
        "--prefix=$prefix" "${args[@]}" "CC=$triple-gcc-posix" "AR=$triple-ar" "RANLIB=$triple-ranlib")
    run_logged "$logf" make -C "$bdir" -j"$JOBS"
    run_logged "$logf" make -C "$bdir" install
    # The toolchain's headers are the same release; only the libraries are
    # taken from here, so the headers are not kept.
    rm -rf "$prefix/include" "$prefix/bin" "$prefix/lib/"*.la
    [ -f "$prefix/lib/libpthread.a" ] && [ -f "$prefix/lib/libwinpthread.a" ] \
        || die "$arch: winpthreads did not install libpthread.a and libwinpthread.a"
    if "$triple-nm" "$prefix/lib/libwinpthread.a" 2>/dev/null | grep -q 'GetTickCount64'; then
        die "$arch: winpthreads still calls GetTickCount64"
    fi
    rm -rf "$bdir"
}

# Libraries a static libcurl consumer must link, in order.  advapi32 and
# crypt32: Schannel certificate store, CryptoAPI hashing and (built for XP)
# random numbers; ws2_32: sockets.  zlib by full path so that a consumer
# linking without -static still cannot pick up zlib1.dll.
curl_libs_for() {
    local triple; triple=$(triple_of "$1")
    echo "/usr/$triple/lib/libz.a;ws2_32;crypt32;advapi32"
}

write_deps_cmake() {
    local arch=$1 out=$CACHE/$1/deps.cmake
    local cver=${SRC_VER[curl]} jver=${SRC_VER[libjsoncpp]} wver=${SRC_VER[mingw-w64]}
    cat > "$out.tmp" <<EOF
# Generated by tools/build-deps.sh for $arch; regenerated on every run.
# Paths are relative to this file so the cache directory can be moved.
set(ZEQ_DEPS_ARCH "$arch")
set(ZEQ_CURL_VERSION "$cver")
set(ZEQ_CURL_ROOT "\${CMAKE_CURRENT_LIST_DIR}/curl-$cver")
set(ZEQ_CURL_INCLUDE_DIR "\${ZEQ_CURL_ROOT}/include")
set(ZEQ_CURL_LIBRARY "\${ZEQ_CURL_ROOT}/lib/libcurl.a")
# Consumers must compile with this definition or they get dllimport symbols.
set(ZEQ_CURL_DEFINITIONS "CURL_STATICLIB")
set(ZEQ_CURL_LIBS "$(curl_libs_for "$arch")")
set(ZEQ_JSONCPP_VERSION "$jver")
set(ZEQ_JSONCPP_ROOT "\${CMAKE_CURRENT_LIST_DIR}/jsoncpp-$jver")
set(ZEQ_JSONCPP_INCLUDE_DIR "\${ZEQ_JSONCPP_ROOT}/include")
set(ZEQ_JSONCPP_LIBRARY "\${ZEQ_JSONCPP_ROOT}/lib/libjsoncpp.a")
set(ZEQ_WINPTHREADS_VERSION "$wver")
# Searched before the toolchain's own folder: libpthread.a and
# libwinpthread.a built for XP.
set(ZEQ_WINPTHREADS_LIBRARY_DIR "\${CMAKE_CURRENT_LIST_DIR}/winpthreads-$wver/lib")
EOF
    # Leave an unchanged file untouched: CMake re-runs configure whenever an
    # include()d file's timestamp changes.
    if cmp -s "$out.tmp" "$out"; then rm -f "$out.tmp"; else mv "$out.tmp" "$out"; fi
    echo "$out"
}

# ---------------------------------------------------------------- check
check_arch() {
    local arch=$1 triple dir curlp jsonp threadp
    triple=$(triple_of "$arch")
    curlp=$CACHE/$arch/curl-${SRC_VER[curl]}
    jsonp=$CACHE/$arch/jsoncpp-${SRC_VER[libjsoncpp]}
    threadp=$CACHE/$arch/winpthreads-${SRC_VER[mingw-w64]}
    dir=$CACHE/$arch/check
    rm -rf "$dir"; mkdir -p "$dir"

    cat > "$dir/curl_check.cpp" <<'EOF'
#include <curl/curl.h>
#include <cstdio>
#include <cstring>
int main() {
    std::printf("%s\n", curl_version());
    CURL *h = curl_easy_init();
    if (!h) { std::puts("curl_easy_init failed"); return 1; }
    curl_easy_cleanup(h);
    const curl_version_info_data *vi = curl_version_info(CURLVERSION_NOW);
    if (!vi->ssl_version || !std::strstr(vi->ssl_version, "Schannel")) { std::puts("no Schannel"); return 2; }
    if (!vi->libz_version) { std::puts("no zlib"); return 3; }
    if (vi->age >= CURLVERSION_NINTH && (vi->cainfo || vi->capath)) { std::puts("CA path compiled in"); return 4; }
    std::puts("curl ok");
    return 0;
}
EOF
    cat > "$dir/json_check.cpp" <<'EOF'
#include <json/json.h>
#include <cstdio>
#include <memory>
#include <string>
static bool parse(const std::string &s, Json::Value &v) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    return r->parse(s.data(), s.data() + s.size(), &v, &err);
}
int main() {
    Json::Value v;
    if (!parse("{\"name\":\"zeq\",\"n\":[1,2,3],\"u\":\"\\u00e9\"}", v)) { std::puts("parse failed"); return 1; }
    if (v["name"].asString() != "zeq" || v["n"].size() != 3 || v["n"][2].asInt() != 3) { std::puts("wrong values"); return 2; }
    if (v["u"].asString() != "\xc3\xa9") { std::puts("bad unicode escape"); return 3; }
    Json::Value bad;
    if (parse("{\"a\":", bad)) { std::puts("accepted truncated input"); return 4; }
    std::puts("jsoncpp ok");
    return 0;
}
EOF
    cat > "$dir/thread_check.cpp" <<'EOF'
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
int main() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] { std::lock_guard<std::mutex> l(m); done = true; cv.notify_one(); });
    std::unique_lock<std::mutex> l(m);
    // A timed wait goes through winpthreads' own clock.
    while (!done) cv.wait_for(l, std::chrono::seconds(30));
    l.unlock();
    t.join();
    std::puts("threads ok");
    return 0;
}
EOF
    local cxx=$triple-g++-posix libs
    libs=$(curl_libs_for "$arch" | tr ';' '\n' | sed -E 's|^([^/].*)|-l\1|')
    # The cache's thread runtime is found before the toolchain's.
    local runtime=(-static -L"$threadp/lib")
    # shellcheck disable=SC2086
    "$cxx" -O2 "${runtime[@]}" -DCURL_STATICLIB -I"$curlp/include" "$dir/curl_check.cpp" \
        "$curlp/lib/libcurl.a" $libs -o "$dir/curl_check.exe"
    "$cxx" -O2 "${runtime[@]}" -I"$jsonp/include" "$dir/json_check.cpp" \
        "$jsonp/lib/libjsoncpp.a" -o "$dir/json_check.exe"
    "$cxx" -O2 "${runtime[@]}" "$dir/thread_check.cpp" -o "$dir/thread_check.exe" \
        -Wl,-Map,"$dir/thread_check.map"
    grep -q "$threadp/lib/libpthread.a" "$dir/thread_check.map" \
        || die "$arch: thread_check.exe did not link the cache's libpthread.a"

    local want exe fmt dlls
    [ "$arch" = x86_64 ] && want=pei-x86-64 || want=pei-i386
    for exe in "$dir/curl_check.exe" "$dir/json_check.exe" "$dir/thread_check.exe"; do
        fmt=$("$triple-objdump" -f "$exe" | sed -n 's/.*file format //p')
        [ "$fmt" = "$want" ] || die "$exe: format $fmt, expected $want"
        command -v file >/dev/null && log "$arch: $(basename "$exe"): $(file -b "$exe")"
        # A fully static exe imports system DLLs only; zlib1, libwinpthread,
        # libgcc_s or libstdc++ here would mean something linked dynamically.
        dlls=$("$triple-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
        log "$arch: $(basename "$exe") imports: $dlls"
        if printf '%s' "$dlls" | grep -Eiq 'zlib|winpthread|libgcc|libstdc|curl|jsoncpp'; then
            die "$exe: imports a non-system DLL"
        fi
        # Imports XP does not have: the thread runtime's and curl's Vista roads.
        if "$triple-objdump" -p "$exe" | grep -Eq 'GetTickCount64|BCryptGenRandom'; then
            die "$exe: imports a function Windows XP does not have"
        fi
    done

    local wine=""
    if [ "$arch" = x86_64 ]; then
        if command -v wine64 >/dev/null; then wine=wine64
        elif [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64
        fi
    fi
    if [ -n "$wine" ]; then
        export WINEPREFIX=${WINEPREFIX:-$CACHE/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
        for exe in "$dir/curl_check.exe" "$dir/json_check.exe" "$dir/thread_check.exe"; do
            "$wine" "$exe" | tr -d '\r' | sed "s/^/[build-deps] $arch run: /" >&2 \
                || die "$exe failed under wine"
        done
    else
        log "$arch: not running test programs (no 64-bit wine for this arch)"
    fi
    log "$arch: check passed"
}

# ---------------------------------------------------------------- main
ensure_packages
resolve_versions
log "curl ${SRC_VER[curl]}, jsoncpp ${SRC_VER[libjsoncpp]}, winpthreads ${SRC_VER[mingw-w64]}"

declare -A FP STALE STALE_SRC
any_stale=0
for arch in "${ARCHES[@]}"; do
    triple=$(triple_of "$arch")
    [ -f "$REPO_ROOT/cmake/toolchain-$triple.cmake" ] \
        || die "missing toolchain file cmake/toolchain-$triple.cmake"
    mkdir -p "$CACHE/$arch"
    for name in "${COMPONENTS[@]}"; do
        p=${SRC_OF[$name]}
        FP[$arch/$name]=$(fingerprint "$arch" "$name")
        stamp=$CACHE/$arch/$name-${SRC_VER[$p]}/.zeq-stamp
        if [ "$FORCE" -eq 0 ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${FP[$arch/$name]}" ]; then
            log "$arch: $name ${SRC_VER[$p]} up to date"
        else
            STALE[$arch/$name]=1
            STALE_SRC[$p]=1
            any_stale=1
        fi
    done
done

build_arch() {
    local arch=$1 p name
    for name in "${COMPONENTS[@]}"; do
        p=${SRC_OF[$name]}
        [ -n "${STALE[$arch/$name]:-}" ] || continue
        "build_$name" "$arch"
        # Written last: its presence means the prefix is complete.
        printf '%s\n' "${FP[$arch/$name]}" > "$CACHE/$arch/$name-${SRC_VER[$p]}/.zeq-stamp"
    done
    rmdir "$CACHE/$arch/build" 2>/dev/null || true
}

if [ "$any_stale" -eq 1 ]; then
    # Only the sources of what is rebuilt are unpacked (mingw-w64's is large).
    for p in "${!STALE_SRC[@]}"; do fetch_source "$p"; done
    # curl's configure is a long serial chain of try_compiles, so the
    # architectures are built side by side rather than one after the other.
    pids=()
    for arch in "${ARCHES[@]}"; do
        build_arch "$arch" &
        pids+=("$!")
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    [ "$failed" -eq 0 ] || die "build failed (see logs under $CACHE/<arch>/logs)"
    # Extracted trees are large and reproducible from the kept downloads.
    for p in "${!STALE_SRC[@]}"; do rm -rf "${SRC_DIR[$p]}"; done
fi

for arch in "${ARCHES[@]}"; do
    log "$arch: $(write_deps_cmake "$arch")"
done

if [ "$DO_CHECK" -eq 1 ]; then
    for arch in "${ARCHES[@]}"; do check_arch "$arch"; done
fi
