#!/usr/bin/env python3
"""Points a linked program's load-configuration data directory at its
_load_config_used structure (x86: __load_config_used), which GNU ld 2.40
leaves unset. Runs on the program right after the link, while it still has
its symbol table (before it is stripped and signed).

    set-load-config.py FILE

The directory's size is 64 on x86, the value Windows XP and 2000 require
before they read the structure (newer loaders read the structure's own
Size field), and the structure's Size on x64. Fails when the symbol is
missing, when the structure's Size does not reach DependentLoadFlags or
when the directory already names something else. A non-zero PE CheckSum is
recomputed."""
import struct
import sys

LOAD_CONFIG = 10
MACHINES = {0x14C: ("__load_config_used", 64, 56), 0x8664: ("_load_config_used", None, 80)}


class PeError(Exception):
    pass


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def checksum(data, field):
    total = 0
    padded = data + b"\0" * (len(data) & 1)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    total -= u16(data, field) + u16(data, field + 2)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def symbol_rva(data, coff, sections, wanted):
    table, count = u32(data, coff + 8), u32(data, coff + 12)
    if not table or not count:
        raise PeError("no symbol table (the program must not be stripped yet)")
    strings = table + 18 * count
    i = 0
    while i < count:
        entry = table + 18 * i
        raw = data[entry:entry + 8]
        if raw[:4] == b"\0\0\0\0":
            start = strings + u32(raw, 4)
            name = data[start:data.index(b"\0", start)]
        else:
            name = raw.rstrip(b"\0")
        value, section = u32(data, entry + 8), struct.unpack_from("<h", data, entry + 12)[0]
        storage, aux = data[entry + 16], data[entry + 17]
        if name == wanted.encode() and storage == 2 and 0 < section <= len(sections):
            return sections[section - 1][0] + value
        i += 1 + aux
    raise PeError("%s is not defined" % wanted)


def set_load_config(data):
    if data[:2] != b"MZ":
        raise PeError("not a PE image")
    pe = u32(data, 60)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("not a PE image")
    coff = pe + 4
    machine = u16(data, coff)
    if machine not in MACHINES:
        raise PeError("machine 0x%04X is neither i386 nor x86-64" % machine)
    wanted, directory_size, needed = MACHINES[machine]
    opt = coff + 20
    directories = opt + (96 if u16(data, opt) == 0x10B else 112)
    if u32(data, directories - 4) <= LOAD_CONFIG:
        raise PeError("the optional header has no load-configuration directory")
    table = opt + u16(data, coff + 16)
    sections = [(u32(data, s + 12), u32(data, s + 16), u32(data, s + 20))
                for s in range(table, table + 40 * u16(data, coff + 2), 40)]
    rva = symbol_rva(data, coff, sections, wanted)
    offset = next((raw + rva - va for va, size, raw in sections if va <= rva < va + size), None)
    if offset is None:
        raise PeError("%s lies outside the file's sections" % wanted)
    size = u32(data, offset)
    if size < needed:
        raise PeError("the structure's Size %d does not reach DependentLoadFlags" % size)
    entry = directories + 8 * LOAD_CONFIG
    present = u32(data, entry)
    if present not in (0, rva):
        raise PeError("the directory already names RVA 0x%X" % present)
    out = bytearray(data)
    struct.pack_into("<II", out, entry, rva, directory_size or size)
    field = opt + 64
    if u32(out, field):
        struct.pack_into("<I", out, field, checksum(bytes(out), field))
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        out = set_load_config(data)
    except PeError as e:
        print("set-load-config: %s: %s" % (path, e), file=sys.stderr)
        return 1
    if out != data:
        with open(path, "r+b") as f:
            f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
