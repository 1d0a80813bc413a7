#!/usr/bin/env python3
"""Makes a large PE file for the signature bench out of a small one.

  pad_pe.py IN OUT MIB

Puts MIB mebibytes of pseudo-random bytes in front of the resource
section's raw data, between sections, and moves the sections after them:
every signature form covers the added bytes (the resource form's digest
stops at the resource directory), and no section's address range
changes. The image
must have a resource section and no certificate table yet: sign the
output.
"""
import random
import struct
import sys


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    src, out, mib = argv[1], argv[2], int(argv[3])
    data = bytearray(open(src, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("pad_pe: %s is not a PE file" % src)
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    file_alignment = struct.unpack_from("<I", data, optional + 36)[0]
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    if struct.unpack_from("<I", data, directories + 4 * 8)[0]:
        raise SystemExit("pad_pe: %s already has a certificate table" % src)
    table = optional + optional_size
    headers = []
    for i in range(sections):
        at = table + 40 * i
        vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        headers.append((at, rva, vsize, raw_size, raw))
    resource = [h for h in headers if h[1] <= resource_rva < h[1] + max(h[2], h[3])]
    if not resource:
        raise SystemExit("pad_pe: %s has no resource section" % src)
    insert_at = resource[0][4]
    pad = (mib * 1024 * 1024 + file_alignment - 1) // file_alignment * file_alignment
    for at, rva, vsize, raw_size, raw in headers:
        if raw >= insert_at and raw_size > 0:
            struct.pack_into("<I", data, at + 20, raw + pad)
    filler = random.Random(20240611).randbytes(pad)
    with open(out, "wb") as f:
        f.write(data[:insert_at])
        f.write(filler)
        f.write(data[insert_at:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
