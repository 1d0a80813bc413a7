#!/usr/bin/env python3
"""Writes Microsoft cabinet files (stored or MSZIP), standard library only.

Command line:
    make_cab.py [--mszip] OUTPUT SRC=STORED_NAME [SRC=STORED_NAME ...]

Stored names may use "\\" or "/"; the command line stores them with "\\".
Every file goes into one folder of the cabinet, in the order given; times
are the sources' modification times (local time, as cabinets keep them),
or SOURCE_DATE_EPOCH when that is set, so builds can be reproducible.

For test fixtures the module offers `Entry` and `write_cabinet`, which keep
stored names exactly as given (bytes or text), and take attributes, DOS
times, another signature and a cut-off length.
"""

import argparse
import os
import struct
import sys
import time
import zlib

# Attribute bits as a cabinet stores them.
A_RDONLY = 0x01
A_HIDDEN = 0x02
A_SYSTEM = 0x04
A_ARCH = 0x20
A_EXEC = 0x40
A_NAME_IS_UTF = 0x80

COMP_NONE = 0
COMP_MSZIP = 1

BLOCK = 32768  # uncompressed bytes per data block, the format's limit

_HEADER = struct.Struct("<4sIIIIIBBHHHHH")  # CFHEADER without reserve fields
_FOLDER = struct.Struct("<IHH")  # CFFOLDER
_FILE = struct.Struct("<IIHHHH")  # CFFILE before its name
_DATA = struct.Struct("<IHH")  # CFDATA before its bytes


def dos_date_time(tm):
    """(date, time) words for a time.struct_time (or a 6-tuple y,m,d,h,mi,s)."""
    y, mo, d, h, mi, s = tuple(tm)[:6]
    if y < 1980:
        y, mo, d, h, mi, s = 1980, 1, 1, 0, 0, 0
    if y > 2107:
        raise ValueError("a DOS date ends in 2107")
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2)


class Entry:
    """One stored file.

    name: text (encoded as ASCII, or UTF-8 with the 0x80 flag when it is not
          ASCII) or bytes (stored as they stand; the flag is then up to you).
    attribs: None for "archive" (plus the UTF-8 flag when needed).
    when: (date, time) DOS words, or None for 2001-02-03 04:05:06.
    """

    def __init__(self, name, data, attribs=None, when=None):
        if isinstance(name, str):
            try:
                raw = name.encode("ascii")
                utf = False
            except UnicodeEncodeError:
                raw = name.encode("utf-8")
                utf = True
        else:
            raw = bytes(name)
            utf = False
        if b"\0" in raw:
            raise ValueError("a stored name cannot hold a zero byte")
        if attribs is None:
            attribs = A_ARCH | (A_NAME_IS_UTF if utf else 0)
        self.name = raw
        self.data = bytes(data)
        self.attribs = attribs
        self.when = when if when is not None else dos_date_time((2001, 2, 3, 4, 5, 6))


def checksum(data, seed=0):
    """The cabinet checksum: XOR of little-endian 32-bit words, the tail
    bytes packed high to low."""
    n = len(data) // 4
    csum = seed
    if n:
        for w in struct.unpack_from("<%dI" % n, data):
            csum ^= w
    tail = data[n * 4:]
    ul = 0
    for b in tail:
        ul = (ul << 8) | b
    return (csum ^ ul) & 0xFFFFFFFF


def _mszip_block(chunk, history=b""):
    # Each block is its own deflate stream, which may refer back into the
    # folder's previous 32 KiB (the reader keeps that window from block to
    # block): a few per cent smaller than blocks that stand alone.
    if history:
        c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY, history[-BLOCK:])
    else:
        c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return b"CK" + c.compress(chunk) + c.flush(zlib.Z_FINISH)


def _set_link(link):
    cabinet, disk = link
    as_bytes = [x.encode("utf-8") if isinstance(x, str) else bytes(x) for x in (cabinet, disk)]
    return as_bytes[0] + b"\0" + as_bytes[1] + b"\0"


def build_cabinet(entries, compression=COMP_NONE, set_id=0x5A51, index=0, signature=b"MSCF",
                  prev=None, next=None):
    """The cabinet's bytes for a list of Entry (one folder).

    prev/next: (cabinet name, disk name) of the neighbours in a multi-part
    set; the folder itself never spans into them.
    """
    if len(signature) != 4:
        raise ValueError("the signature has four bytes")
    flags = 0
    links = b""
    if prev is not None:
        flags |= 0x0001
        links += _set_link(prev)
    if next is not None:
        flags |= 0x0002
        links += _set_link(next)
    stream = b"".join(e.data for e in entries)
    blocks = []
    for pos in range(0, len(stream), BLOCK):
        chunk = stream[pos:pos + BLOCK]
        packed = _mszip_block(chunk, stream[max(0, pos - BLOCK):pos]) if compression == COMP_MSZIP else chunk
        head = struct.pack("<HH", len(packed), len(chunk))
        csum = checksum(head, checksum(packed))
        blocks.append(_DATA.pack(csum, len(packed), len(chunk)) + packed)

    files = b""
    offset = 0
    for e in entries:
        files += _FILE.pack(len(e.data), offset, 0, e.when[0], e.when[1], e.attribs) + e.name + b"\0"
        offset += len(e.data)

    header_size = _HEADER.size + len(links)
    folders_at = header_size
    files_at = folders_at + _FOLDER.size
    data_at = files_at + len(files)
    data = b"".join(blocks)
    total = data_at + len(data)
    header = _HEADER.pack(signature, 0, total, 0, files_at, 0, 3, 1,
                          1, len(entries), flags, set_id, index)
    folder = _FOLDER.pack(data_at, len(blocks), compression)
    return header + links + folder + files + data


def write_cabinet(path, entries, compression=COMP_NONE, truncate=None, **kw):
    """Writes the cabinet to path; truncate keeps only that many bytes."""
    blob = build_cabinet(entries, compression, **kw)
    if truncate is not None:
        blob = blob[:truncate]
    with open(path, "wb") as f:
        f.write(blob)
    return len(blob)


def _file_time(src):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    t = int(epoch) if epoch else os.stat(src).st_mtime
    return dos_date_time(time.localtime(t))


def main(argv=None):
    p = argparse.ArgumentParser(description="Write a Microsoft cabinet file.")
    p.add_argument("--mszip", action="store_true", help="compress with MSZIP")
    p.add_argument("output")
    p.add_argument("entries", nargs="+", metavar="SRC=STORED_NAME")
    a = p.parse_args(argv)
    entries = []
    for spec in a.entries:
        src, sep, name = spec.partition("=")
        if not sep or not src or not name:
            p.error("entry %r is not SRC=STORED_NAME" % spec)
        with open(src, "rb") as f:
            data = f.read()
        entries.append(Entry(name.replace("/", "\\"), data, when=_file_time(src)))
    out_dir = os.path.dirname(os.path.abspath(a.output))
    os.makedirs(out_dir, exist_ok=True)
    tmp = a.output + ".tmp"
    write_cabinet(tmp, entries, COMP_MSZIP if a.mszip else COMP_NONE)
    os.replace(tmp, a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
