#!/usr/bin/env python3
"""Checks of zeqsign.py against the signature layouts, using openssl to
recover what each signature holds. Run: test_zeqsign.py --keys DIR
[--signed FILE] (FILE: a program the build signed with the trailer)."""

import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "zeqsign.py")
ARGS = None


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def make_pe(plus=False, resource_size=128, native_init=False):
    """A small image: .text and .rsrc (RT_RCDATA 864 of resource_size bytes)."""
    e = 0x110 if native_init else 0x80
    opt_size = 240 if plus else 224
    nsec = 2
    hdr_end = e + 24 + opt_size + 40 * nsec
    file_align = 0x200
    text_raw = 0x400 if hdr_end <= 0x400 else 0x600
    rsrc_raw = text_raw + 0x200
    text_va, rsrc_va = 0x1000, 0x2000

    # Resource tree: root -> type 10 -> id 864 -> language 0x409 -> data.
    def directory(entries):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries)) + b"".join(
            struct.pack("<II", i, o) for i, o in entries)
    root = directory([(10, 0x80000000 | 0x18)])
    lvl2 = directory([(864, 0x80000000 | 0x30)])
    lvl3 = directory([(0x409, 0x48)])
    data_entry = struct.pack("<IIII", rsrc_va + 0x58, resource_size, 0, 0)
    rsrc = root + lvl2 + lvl3 + data_entry
    assert len(rsrc) == 0x58
    rsrc += bytes(range(1, resource_size + 1))
    rsrc += bytes(0x200 - len(rsrc))

    img = bytearray(rsrc_raw + 0x200)
    img[0:2] = b"MZ"
    struct.pack_into("<i", img, 60, e)
    if native_init:
        struct.pack_into("<I", img, 128, 0x82C8851F)
        img[132:272] = bytes((i * 13) & 0xFF for i in range(140))
    img[e:e + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", img, e + 4, 0x8664 if plus else 0x14C, nsec, 0, 0, 0, opt_size, 0x22)
    o = e + 24
    struct.pack_into("<H", img, o, 0x20B if plus else 0x10B)
    struct.pack_into("<II", img, o + 32, 0x1000, file_align)
    struct.pack_into("<H", img, o + 68, 1 if native_init else 2)
    dirs = o + (112 if plus else 96)
    struct.pack_into("<I", img, dirs - 4, 16)
    struct.pack_into("<II", img, dirs + 16, rsrc_va, 0x58 + resource_size)
    st = o + opt_size
    struct.pack_into("<8sIIII", img, st, b"INIT\0\0\0\0" if native_init else b".text\0\0\0",
                     0x100, text_va, 0x200, text_raw)
    struct.pack_into("<8sIIII", img, st + 40, b".rsrc\0\0\0", len(rsrc), rsrc_va, 0x200, rsrc_raw)
    img[text_raw:text_raw + 16] = b"\xC3" * 16
    img[rsrc_raw:rsrc_raw + 0x200] = rsrc
    return bytes(img), {"e": e, "checksum": e + 88, "security": e + (168 if plus else 152),
                        "resdir": rsrc_raw, "resdata": rsrc_raw + 0x58}


def checksum(data, off):
    s = 0
    b = bytes(data[:off]) + b"\0\0\0\0" + bytes(data[off + 4:])
    if len(b) % 2:
        b += b"\0"
    for (w,) in struct.iter_unpack("<H", b):
        s += w
        s = (s & 0xFFFF) + (s >> 16)
    return (s + len(data)) & 0xFFFFFFFF


def zeroed(data, ranges):
    b = bytearray(data)
    for off, n in ranges:
        b[off:off + n] = bytes(n)
    return bytes(b)


class ZeqSignTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zeqsign-test-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def tool(self, *args, expect=0):
        r = subprocess.run([sys.executable, TOOL, "-q", "--openssl", ARGS.openssl] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(expect, r.returncode, r.stderr.decode())
        return r

    def sign(self, data, *args):
        src, out = self.path("in.bin"), self.path("out.bin")
        with open(src, "wb") as f:
            f.write(data)
        self.tool(*args, "--keys", ARGS.keys, "-o", out, src)
        with open(out, "rb") as f:
            return f.read()

    def recover(self, role, sig):
        p = self.path("sig.bin")
        with open(p, "wb") as f:
            f.write(sig)
        r = subprocess.run([ARGS.openssl, "pkeyutl", "-verifyrecover", "-pubin", "-inkey",
                            os.path.join(ARGS.keys, role + ".pub.pem"), "-pkeyopt",
                            "rsa_padding_mode:pkcs1", "-in", p], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return r.stdout if r.returncode == 0 else None

    def check_trailer(self, data, e, plus, init=False, name=None):
        sec = e + (168 if plus else 152)
        table_off, table_size = struct.unpack_from("<II", data, sec)
        pos = len(data) - table_size - 664
        self.assertEqual(0, pos % 8)
        self.assertEqual(b"olWc", data[pos:pos + 4])
        self.assertEqual(b"=82b", data[pos + 660:pos + 664])
        self.assertEqual(1, u16(data, pos + 132))
        self.assertEqual(0, u16(data, pos + 134))
        self.assertEqual(0, u32(data, pos + 656))
        self.assertLessEqual(abs(struct.unpack_from("<Q", data, pos + 136)[0] - time.time()), 86400 * 366)
        if name:
            self.assertEqual(name, data[pos + 4:pos + 132].decode("utf-16-le").rstrip("\0"))
        # The table sits right behind the trailer and is walked exactly.
        self.assertGreater(table_size, 0)
        self.assertEqual(pos + 664, table_off)
        at = table_off
        while at < len(data):
            at += (u32(data, at) + 7) & ~7
        self.assertEqual(len(data), at)
        ranges = [(e + 88, 4), (sec, 8), (pos + 144, 512)] + ([(128, 144)] if init else [])
        digest = hashlib.sha256(zeroed(data[:pos + 664], ranges)).digest()
        self.assertEqual(bytes.fromhex("302d300906052b0e03021a05000420") + digest,
                         self.recover("file_trailer", data[pos + 144:pos + 656]))
        self.assertEqual(checksum(data, e + 88), u32(data, e + 88))
        return pos

    def test_refuses_non_pe(self):
        for name, data in [("text", b"[ZeqInstaller]\r\nProduct=x\r\n" * 10),
                           ("mz-only", b"MZ" + bytes(200)),
                           ("bad-magic", make_pe()[0][:0x98] + b"\x07\x01" + make_pe()[0][0x9A:])]:
            p = self.path(name)
            with open(p, "wb") as f:
                f.write(data)
            r = self.tool("pe", "--keys", ARGS.keys, p, expect=2)
            self.assertIn(b"not a PE file", r.stderr, name)
            with open(p, "rb") as f:
                self.assertEqual(data, f.read(), "input changed: " + name)

    def test_trailer_layout_pe32_and_pe32plus(self):
        for plus in (False, True):
            img, info = make_pe(plus)
            out = self.sign(img, "pe", "--form", "trailer", "--name", "demo.exe")
            self.assertEqual(img[:0x80], out[:0x80])
            self.check_trailer(out, info["e"], plus, name="demo.exe")

    def test_trailer_init_case_zeroes_marker_block(self):
        img, info = make_pe(native_init=True)
        out = self.sign(img, "pe")
        self.check_trailer(out, info["e"], False, init=True)

    def test_trailer_version_and_filler(self):
        img, info = make_pe()
        out = self.sign(img, "pe", "--trailer-version", "2", "--filler", "authenticode")
        pos = len(out) - u32(out, info["security"] + 4) - 664
        self.assertEqual(2, u16(out, pos + 132))
        self.assertEqual(0x0002, u16(out, pos + 664 + 6))
        out = self.sign(img, "pe", "--filler", "none")
        self.assertEqual((0, 0), struct.unpack_from("<II", out, info["security"]))
        self.assertEqual(b"=82b", out[-4:])

    def test_build_signed_program(self):
        if not ARGS.signed:
            self.skipTest("no --signed program given")
        with open(ARGS.signed, "rb") as f:
            data = f.read()
        e = struct.unpack_from("<i", data, 60)[0]
        self.check_trailer(data, e, u16(data, e + 24) == 0x20B, name=os.path.basename(ARGS.signed))

    def cert_entry(self, data, info):
        off, size = struct.unpack_from("<II", data, info["security"])
        entries = []
        at = off
        while at < off + size:
            entries.append((at, u32(data, at), u16(data, at + 4), u16(data, at + 6)))
            at += (u32(data, at) + 7) & ~7
        return entries

    def cert_digest(self, data, info, entry_at):
        entries = self.cert_entries_f000(data, info)
        length = u32(data, entry_at)
        first = u16(data, entry_at + 10)
        skip = [(info["checksum"], 4), (info["security"], 8)] + [(a, (n + 7) & ~7) for a, n in entries]
        parts, pos = [], 0
        for a, n in sorted(skip):
            parts.append(data[pos:a])
            pos = a + n
        parts.append(data[pos:])
        parts.append(data[entry_at + 8 + first:entry_at + length])
        return hashlib.md5(b"".join(parts)).digest()

    def cert_entries_f000(self, data, info):
        return [(a, n) for a, n, _, t in self.cert_entry(data, info) if t == 0xF000]

    def test_cert_entry_records_digest_and_checksum(self):
        for plus in (False, True):
            img, info = make_pe(plus)
            out = self.sign(img, "pe", "--form", "cert", "--text", "4=Zeq", "--expiry", "past",
                            "--authenticode", "before")
            entries = self.cert_entry(out, info)
            self.assertEqual([0x0002, 0xF000], [t for _, _, _, t in entries])
            at, length, rev, _ = entries[1]
            self.assertEqual(0x0100, rev)
            # Records: signature first, then exactly-filling attributes.
            rtype, rlen = struct.unpack_from("<HH", out, at + 8)
            self.assertEqual((2, 132), (rtype, rlen))
            recs, p = {}, at + 8 + rlen
            while p < at + length:
                t, n = struct.unpack_from("<HH", out, p)
                self.assertGreaterEqual(n, 5)
                recs[t] = out[p + 4:p + n]
                p += n
            self.assertEqual(at + length, p)
            self.assertEqual("Zeq\0", recs[4].decode("utf-16-le"))
            now_ft = int((time.time() + 11644473600) * 1e7)
            self.assertLess(struct.unpack("<Q", recs[9])[0], now_ft)
            self.assertEqual(8, len(recs[8]))
            self.assertEqual(bytes(((length + 7) & ~7) - length), out[at + length:at + ((length + 7) & ~7)])
            self.assertEqual(self.cert_digest(out, info, at), self.recover("file_primary", out[at + 12:at + 140]))
            self.assertEqual(checksum(out, info["checksum"]), u32(out, info["checksum"]))

    def test_cert_faults(self):
        img, info = make_pe()
        out = self.sign(img, "pe", "--form", "cert", "--bad-padding", "--bad-checksum", "--entry-size", "8200",
                        "--extra-f000", "copy", "--first-record", "3")
        entries = self.cert_entries_f000(out, info)
        self.assertEqual(2, len(entries))
        at, length = entries[0]
        self.assertEqual(8200 + 5 if 8200 % 8 == 0 else 8200, length)
        self.assertEqual(3, u16(out, at + 8))
        self.assertNotEqual(bytes(8 - length % 8), out[at + length:at + ((length + 7) & ~7)])
        self.assertEqual(out[at:at + length], out[entries[1][0]:entries[1][0] + length])
        self.assertNotEqual(checksum(out, info["checksum"]), u32(out, info["checksum"]))
        # The signature still covers the right digest: only the named faults are present.
        self.assertEqual(self.cert_digest(out, info, at), self.recover("file_primary", out[at + 12:at + 140]))

    def test_trailer_survives_cert_and_covers_resource(self):
        img, info = make_pe()
        out = self.sign(img, "pe", "--form", "resource", "--form", "trailer", "--form", "cert")
        self.check_trailer(out, info["e"], False)
        at, _ = self.cert_entries_f000(out, info)[0]
        self.assertEqual(self.cert_digest(out, info, at), self.recover("file_primary", out[at + 12:at + 140]))
        digest = hashlib.md5(zeroed(out[:info["resdir"]], [(info["checksum"], 4), (info["security"], 8)])).digest()
        self.assertEqual(digest, self.recover("file_resource", out[info["resdata"]:info["resdata"] + 128]))

    def test_resource_placeholder_size(self):
        img, info = make_pe(resource_size=129)
        src = self.path("r.bin")
        with open(src, "wb") as f:
            f.write(img)
        r = self.tool("pe", "--form", "resource", "--keys", ARGS.keys, src, expect=2)
        self.assertIn(b"129 bytes", r.stderr)
        img, info = make_pe()
        out = self.sign(img, "pe", "--form", "resource", "--resource-size", "127")
        self.assertEqual(127, u32(out, info["resdata"] - 0x58 + 0x48 + 4))

    def test_wrong_key_and_corruption(self):
        img, info = make_pe()
        for opt in (["--wrong-key", "trailer"], ["--corrupt", "trailer"]):
            out = self.sign(img, "pe", *opt)
            pos = len(out) - u32(out, info["security"] + 4) - 664
            self.assertIsNone(self.recover("file_trailer", out[pos + 144:pos + 656]), opt)

    def test_resign_replaces_trailer(self):
        img, info = make_pe()
        once = self.sign(img, "pe", "--time", "1000")
        twice = self.sign(once, "pe", "--time", "1000")
        self.assertEqual(once, twice)

    def test_ini_block(self):
        content = b"[ZeqInstaller]\r\nProduct=Zeq\r\n"
        src, out = self.path("s.ini"), self.path("o.ini")
        with open(src, "wb") as f:
            f.write(content)
        for sel, case in ((0, "lower"), (1, "upper")):
            self.tool("ini", "--keys", ARGS.keys, "--selector", str(sel), "--signature-case", case, "-o", out, src)
            with open(out, "rb") as f:
                data = f.read()
            self.assertEqual(len(content) + 286, len(data))
            block = data[-286:]
            self.assertEqual(b"\r\n[Zeqsigndata]\r\nsign=", block[:22])
            self.assertEqual(struct.pack("<I", sel).hex().encode(), block[22:30])
            digits = block[30:].decode()
            self.assertEqual(digits.upper() if case == "upper" else digits.lower(), digits)
            digest = hashlib.md5(data[:-256]).digest()
            self.assertEqual(digest, self.recover("ini%d" % sel, bytes.fromhex(digits)))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--keys", required=True)
    p.add_argument("--openssl", default="openssl")
    p.add_argument("--signed")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
