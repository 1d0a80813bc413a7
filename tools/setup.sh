#!/bin/bash
# Installs everything the build and the tests need on a fresh Debian 12
# machine (as root), registers 32-bit ELF with qemu so 32-bit Wine can run on
# a kernel without 32-bit support, and builds the cross-compiled dependencies.
# Safe to run again: every step checks first and a warm run takes seconds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
    cmake make git python3 openssl file ca-certificates dpkg-dev
    mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    googletest
    wine wine64 wine32:i386
    xvfb x11-utils xdotool imagemagick fonts-wqy-microhei
)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

enable_deb_src() {
    local changed=0
    if [ -f /etc/apt/sources.list.d/debian.sources ] &&
       grep -q '^Types: deb$' /etc/apt/sources.list.d/debian.sources; then
        as_root sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
        changed=1
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list &&
       ! grep -q '^deb-src ' /etc/apt/sources.list; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            as_root tee -a /etc/apt/sources.list >/dev/null
        changed=1
    fi
    return $((1 - changed))
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    need_update=1
fi
if enable_deb_src; then need_update=1; fi
if [ ${#missing[@]} -gt 0 ] || [ ! -d /var/lib/apt/lists ] ||
   [ -z "$(ls /var/lib/apt/lists 2>/dev/null | grep -i sources || true)" ]; then
    need_update=1
fi
# qemu 10 comes from bookworm-backports of the machine's own Debian mirror:
# Debian 12's qemu 7.2 crashes 32-bit processes whenever two of their threads
# run at once. Only that package is taken from the suite (backports are never
# chosen on their own, apt gives them priority 100).
backports_sources=/etc/apt/sources.list.d/zeq-bookworm-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    mirror=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        mirror="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)"
    fi
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror="$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)"
    fi
    [ -n "$mirror" ] || { echo "setup: no Debian bookworm mirror found in the apt sources" >&2; exit 1; }
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$mirror" | as_root tee "$backports_sources" >/dev/null
    need_update=1
fi
qemu_version() {
    { dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true; } | sed -E 's/^[0-9]+://; s/[^0-9.].*//'
}
qemu_major="$(qemu_version | cut -d. -f1)"
[ -n "$qemu_major" ] && [ "$qemu_major" -ge 10 ] || need_update=1

if [ $need_update = 1 ]; then
    as_root apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ -z "$qemu_major" ] || [ "$qemu_major" -lt 10 ]; then
    echo "setup: installing qemu-user from bookworm-backports"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -t bookworm-backports qemu-user
fi
qemu_major="$(qemu_version | cut -d. -f1)"
if [ -z "$qemu_major" ] || [ "$qemu_major" -lt 10 ] || [ ! -x /usr/bin/qemu-i386 ]; then
    echo "setup: qemu-user $(qemu_version) is older than 10 (or has no qemu-i386);" \
         "32-bit Wine needs qemu 10 from bookworm-backports" >&2
    exit 1
fi

# 32-bit ELF through qemu. The kernel here cannot run i386 processes itself;
# QEMU_RESERVED_VA (exported by the Wine wrapper) keeps each start near 1 s.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
# An entry left by an older set-up may point at another emulator.
if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] &&
   ! grep -qx 'interpreter /usr/bin/qemu-i386' /proc/sys/fs/binfmt_misc/qemu-i386; then
    echo -1 | as_root tee /proc/sys/fs/binfmt_misc/qemu-i386 >/dev/null
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::${magic}:${mask}:/usr/bin/qemu-i386:F" |
        as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null
fi

"$here/build-deps.sh"
