#!/usr/bin/env python3
"""Writes the cabinet test fixtures into the folder given as the argument.

The expected contents the tests check are derived the same way in
cabinet_test.cpp: file N of the content set holds Pattern(seed, size).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import make_cab as m  # noqa: E402


def pattern(seed, size):
    # A byte stream that deflate cannot shrink to nothing and that is easy
    # to recompute in C++: x = x * 1103515245 + 12345 (mod 2^32), byte x >> 16.
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


RO_TIME = m.dos_date_time((2010, 6, 15, 12, 34, 56))

# name, seed, size, attributes, time
CONTENT = [
    ("top.txt", 1, 10, None, None),
    ("dir\\sub\\deep.bin", 2, 100000, None, None),  # several data blocks
    ("中文\\名字.txt", 3, 700, None, None),
    ("readonly.txt", 4, 40000, m.A_RDONLY | m.A_ARCH | m.A_EXEC, RO_TIME),
    ("hidden.txt", 5, 5, m.A_HIDDEN | m.A_SYSTEM, None),
    ("empty.txt", 6, 0, None, None),
]


def content_entries():
    return [m.Entry(n, pattern(seed, size), attribs=a, when=t) for n, seed, size, a, t in CONTENT]


def calls(size, seed):
    """x86-like bytes thick with E8: calls to a few targets, calls whose
    operands sit on the edges of what a reader translates, E8 bytes in the
    operand of another and in the last ten bytes of a frame."""
    out = bytearray()
    x = seed
    frame = m.BLOCK
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        pos = len(out)
        kind = (x >> 16) % 8
        if kind < 3:
            target = (x >> 8) % 16 * 4096  # a handful of functions
            out += b"\xe8" + struct.pack("<i", target - pos - 5)
        elif kind == 3:
            # Operands at the bounds: -pos, just under the translation size,
            # and where a relative one turns into a negative absolute one.
            edge = [-pos, -pos - 1, m._LZX_E8_SIZE - 1, m._LZX_E8_SIZE, m._LZX_E8_SIZE - pos,
                    m._LZX_E8_SIZE - pos - 1, -(1 << 31), (1 << 31) - 1][(x >> 20) % 8]
            out += b"\xe8" + struct.pack("<i", edge)
        elif kind == 4:
            out += b"\xe8\xe8\xe8\xe8\xe8"
        elif kind == 5:
            # Fill to a few bytes before the frame's end, then an E8.
            left = frame - pos % frame
            if 2 < left <= 14:
                out += b"\x90" * (left - 3) + b"\xe8\x01\x02"
            else:
                out += b"\x8b\x45\x08\x89\x04\x24"
        else:
            out += pattern(x, 1 + (x >> 24) % 12)
    return bytes(out[:size])


# LZX cases: name, window bits (None: the writer's choice), entries. Each
# is written as a cabinet and as the plain files the test compares with.
def lzx_cases():
    content = content_entries()
    random = pattern(21, 400000)
    far = pattern(22, 300000)
    return [
        ("content", None, content),
        ("frame_less", None, [m.Entry("a.bin", pattern(23, m.BLOCK - 1))]),
        ("frame", None, [m.Entry("a.bin", pattern(24, m.BLOCK))]),
        ("frame_more", None, [m.Entry("a.bin", pattern(25, m.BLOCK + 1))]),
        ("tiny", None, [m.Entry("a.bin", b"\xe8\x00\x00\x00\x00\xe8abcdefg"), m.Entry("b.bin", b"z")]),
        ("empty", None, [m.Entry("empty.txt", b"")]),
        ("random", None, [m.Entry("random.bin", random)]),
        ("calls", None, [m.Entry("code.exe", calls(300000, 26))]),
        # Repeats longer than a match, and one from far back in a 2 MiB window.
        ("repeats", None, [m.Entry("zeros.bin", bytes(200000)),
                           m.Entry("far.bin", far + pattern(27, 700000) + far),
                           m.Entry("text.txt", b"the same line again and again\r\n" * 5000)]),
        # More than the window holds, repeating at the farthest a match reaches.
        ("past_window", 15, [m.Entry("a.bin", (pattern(28, m.BLOCK - 7) + b"tail") * 6 + calls(50000, 29))]),
        ("window16", 16, content),
        ("window21", 21, content),
    ]


def write_lzx_cases(out):
    for name, bits, entries in lzx_cases():
        os.makedirs(os.path.join(out, name), exist_ok=True)
        m.write_cabinet(os.path.join(out, name + ".cab"), entries, m.COMP_LZX, lzx_window=bits)
        for e in entries:
            path = os.path.join(out, name, *e.name.decode("utf-8").split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(e.data)


def main(out):
    os.makedirs(out, exist_ok=True)

    def path(name):
        return os.path.join(out, name)

    m.write_cabinet(path("stored.cab"), content_entries(), m.COMP_NONE)
    m.write_cabinet(path("mszip.cab"), content_entries(), m.COMP_MSZIP)
    # The second file repeats the first, and its part in the second data
    # block is found only in the first block's history.
    m.write_cabinet(path("history.cab"), [
        m.Entry("a.bin", pattern(14, 30000)),
        m.Entry("b.bin", pattern(14, 30000)),
    ], m.COMP_MSZIP)
    m.write_cabinet(path("slashes.cab"), [
        m.Entry(b"a/b/c.txt", pattern(7, 30)),
        m.Entry(b"a/d.txt", pattern(8, 31)),
    ], m.COMP_MSZIP)

    safe = [b"ok.txt", b"dir\\ok2.txt", b"con_tents.txt", b"a..b.txt", b"COM10.txt", b"lpt.txt"]
    unsafe = [
        b"..\\zeqcab-up.txt", b"sub\\..\\..\\zeqcab-up2.txt", b"../zeqcab-up3.txt", b"...\\dots.txt",
        b". .\\dotspace.txt", b"sub\\.\\dot.txt", b"\\zeqcab-abs.txt", b"/zeqcab-abs2.txt",
        b"\\\\server\\share\\unc.txt", b"C:\\zeqcab-drive.txt", b"C:zeqcab-rel.txt", b"ads.txt:stream",
        b"CON", b"nul.txt", b"com1.log", b"LPT9", b"dir\\aux\\x.txt", b"prn .txt", b"conout$",
        b"dir\\", b"a\\\\b.txt",
    ]
    # The safe names before and after the unsafe ones: skipping one must not
    # end the run.
    entries = [m.Entry(safe[0], b"safe 0")]
    entries += [m.Entry(n, b"unsafe " + n) for n in unsafe]
    entries += [m.Entry(n, b"safe %d" % i) for i, n in enumerate(safe) if i > 0]
    m.write_cabinet(path("unsafe.cab"), entries, m.COMP_NONE)

    whole = m.build_cabinet(content_entries(), m.COMP_MSZIP)
    with open(path("truncated.cab"), "wb") as f:
        f.write(whole[:len(whole) * 2 // 3])
    m.write_cabinet(path("cryp.cab"), content_entries(), m.COMP_NONE, signature=b"CRYP")
    with open(path("notcab.bin"), "wb") as f:
        f.write(b"This is a plain text file, not a cabinet.\r\n" * 20)

    m.write_cabinet(path("part1.cab"), [m.Entry("one.txt", pattern(9, 3000))], m.COMP_MSZIP,
                    next=("part2.cab", "disk2"))
    m.write_cabinet(path("part2.cab"), [m.Entry("two.txt", pattern(10, 3000))], m.COMP_MSZIP,
                    prev=("part1.cab", "disk1"), index=1)
    m.write_cabinet(path("selfloop.cab"), [m.Entry("loop.txt", pattern(11, 50))], m.COMP_MSZIP,
                    next=("selfloop.cab", "disk1"))
    m.write_cabinet(path("nextout.cab"), [m.Entry("first.txt", pattern(12, 50))], m.COMP_MSZIP,
                    next=("..\\part2.cab", "disk2"))
    write_lzx_cases(path("lzx"))
    whole = m.build_cabinet([m.Entry("random.bin", pattern(30, 200000))], m.COMP_LZX)
    with open(path("truncated_lzx.cab"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    with open(path("stamp"), "w") as f:
        f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
