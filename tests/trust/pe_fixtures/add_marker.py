#!/usr/bin/env python3
"""Moves the PE headers of an image to offset 272 and writes the 144-byte
marker block (first u32 0x82C8851F) at offset 128, as the maker's driver
images carry it. Usage: add_marker.py INPUT OUTPUT"""

import struct
import sys

MARKER_OFFSET = 128
MARKER_LENGTH = 144
NEW_LFANEW = MARKER_OFFSET + MARKER_LENGTH


def main(src, dst):
    data = bytearray(open(src, "rb").read())
    e = struct.unpack_from("<I", data, 60)[0]
    nsections = struct.unpack_from("<H", data, e + 6)[0]
    opt_size = struct.unpack_from("<H", data, e + 20)[0]
    end = e + 24 + opt_size + 40 * nsections
    size_of_headers = struct.unpack_from("<I", data, e + 24 + 60)[0]
    if e > MARKER_OFFSET or NEW_LFANEW + (end - e) > size_of_headers:
        sys.exit("add_marker.py: no room to move the headers of %s" % src)
    headers = bytes(data[e:end])
    data[MARKER_OFFSET:size_of_headers] = bytes(size_of_headers - MARKER_OFFSET)
    data[NEW_LFANEW:NEW_LFANEW + len(headers)] = headers
    block = struct.pack("<I", 0x82C8851F) + bytes((i * 7 + 3) & 0xFF for i in range(MARKER_LENGTH - 4))
    data[MARKER_OFFSET:MARKER_OFFSET + MARKER_LENGTH] = block
    struct.pack_into("<I", data, 60, NEW_LFANEW)
    open(dst, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
