#!/usr/bin/env python3
"""Builds a theme package (a .ui file) from a folder.

A theme package is a ZIP archive whose members are all stored (no
compression), with every folder as an entry of its own ("Images/"), member
names relative to the folder with "/" separators, in sorted order. With
--skin-version the archive's end record carries the skin version comment:
the UTF-16LE text <!--Zeqskin ver="V" crc=""--> without a byte-order mark.

  make_theme_pkg.py [--skin-version V] OUTPUT FOLDER

The module also offers build_package(entries, comment) for fixtures that
need members of their own: entries are (name, bytes or None for a folder).
"""
import argparse
import os
import struct
import sys
import zlib

# A fixed time stamp keeps the packages identical from build to build.
_DOS_TIME = 0
_DOS_DATE = (1 << 5) | 1 | ((2020 - 1980) << 9)


def skin_comment(version):
    return ('<!--Zeqskin ver="%s" crc=""-->' % version).encode('utf-16-le')


def build_package(entries, comment=b''):
    """entries: list of (name, data); data None makes a folder entry."""
    out = bytearray()
    central = bytearray()
    for name, data in entries:
        if data is None and not name.endswith('/'):
            name += '/'
        raw = name.encode('utf-8')
        body = b'' if data is None else bytes(data)
        crc = zlib.crc32(body) & 0xFFFFFFFF
        flags = 0x800 if any(b > 0x7F for b in raw) else 0
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 10, flags, 0, _DOS_TIME, _DOS_DATE,
                           crc, len(body), len(body), len(raw), 0)
        out += raw + body
        external = 0x10 if data is None else 0x20
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 10, flags, 0, _DOS_TIME, _DOS_DATE,
                               crc, len(body), len(body), len(raw), 0, 0, 0, 0, external, offset)
        central += raw
    if len(entries) > 0xFFFF or len(out) > 0xFFFFFFFF or len(comment) > 0xFFFF:
        raise ValueError('package too large for a plain ZIP archive')
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(entries), len(entries),
                      len(central), len(out), len(comment))
    return bytes(out + central + end + comment)


def folder_entries(folder):
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        rel = os.path.relpath(root, folder)
        if rel != '.':
            entries.append((rel.replace(os.sep, '/') + '/', None))
        for f in sorted(files):
            path = os.path.join(root, f)
            name = os.path.relpath(path, folder).replace(os.sep, '/')
            with open(path, 'rb') as fh:
                entries.append((name, fh.read()))
    return entries


def main(argv):
    p = argparse.ArgumentParser(description='Build a stored theme package from a folder.')
    p.add_argument('--skin-version', help='add the skin version comment with this version')
    p.add_argument('output')
    p.add_argument('folder')
    a = p.parse_args(argv)
    if not os.path.isdir(a.folder):
        p.error('no such folder: %s' % a.folder)
    comment = skin_comment(a.skin_version) if a.skin_version else b''
    data = build_package(folder_entries(a.folder), comment)
    tmp = a.output + '.tmp'
    with open(tmp, 'wb') as fh:
        fh.write(data)
    os.replace(tmp, a.output)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
