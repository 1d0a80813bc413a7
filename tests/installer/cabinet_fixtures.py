#!/usr/bin/env python3
"""Writes the cabinet test fixtures into the folder given as the argument.

The expected contents the tests check are derived the same way in
cabinet_test.cpp: file N of the content set holds Pattern(seed, size).
"""
import os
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
    with open(path("stamp"), "w") as f:
        f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
