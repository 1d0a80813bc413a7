#!/usr/bin/env python3
"""Zeq code-signing tool.

Adds the maker's signatures to PE files (signature trailer, 0xF000
certificate-table entry, resource signature) and the [Zeqsigndata] block
to text files such as Setup.ini. Digests are computed here; only the RSA
private-key step is left to the `openssl` command.

It can also write deliberately faulty signatures for tests; every such
option says so in --help.
"""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# ---- key handling ---------------------------------------------------------

KEY_ROLES = {
    "file_primary": 1024,
    "file_resource": 1024,
    "file_trailer": 4096,
    "ini0": 1024,
    "ini1": 1024,
}


class SignError(Exception):
    pass


class Keys:
    """Private keys by role, from <dir>/<role>.key.pem or explicit files."""

    def __init__(self, keys_dir, overrides, openssl):
        self.dir = keys_dir
        self.overrides = dict(overrides)
        self.openssl = openssl
        self._scratch = None
        self._throwaway = {}

    def path(self, role):
        if role in self.overrides:
            p = self.overrides[role]
        elif self.dir:
            p = os.path.join(self.dir, role + ".key.pem")
        else:
            raise SignError("no key for %s: give --keys DIR or --key %s=FILE" % (role, role))
        if not os.path.isfile(p):
            raise SignError("key file %s (%s) does not exist" % (p, role))
        return p

    def throwaway(self, bits):
        # A key of the right size that no verifier trusts.
        if bits not in self._throwaway:
            if self._scratch is None:
                self._scratch = tempfile.mkdtemp(prefix="zeqsign-")
            p = os.path.join(self._scratch, "wrong%d.pem" % bits)
            run([self.openssl, "genpkey", "-algorithm", "RSA", "-pkeyopt",
                 "rsa_keygen_bits:%d" % bits, "-out", p])
            self._throwaway[bits] = p
        return self._throwaway[bits]

    def sign(self, role, payload, wrong=False):
        """PKCS#1 v1.5 block type 1 over the raw payload (no DigestInfo added)."""
        bits = KEY_ROLES[role]
        key = self.throwaway(bits) if wrong else self.path(role)
        sig = run([self.openssl, "pkeyutl", "-sign", "-inkey", key,
                   "-pkeyopt", "rsa_padding_mode:pkcs1"], payload)
        if len(sig) != bits // 8:
            raise SignError("key %s gave a %d-byte signature, %d expected (wrong key size?)"
                            % (key, len(sig), bits // 8))
        return sig

    def close(self):
        if self._scratch:
            shutil.rmtree(self._scratch, ignore_errors=True)


def run(cmd, data=None):
    try:
        r = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise SignError("cannot run %s: %s" % (cmd[0], e))
    if r.returncode != 0:
        raise SignError("%s failed: %s" % (" ".join(cmd[:3]), r.stderr.decode(errors="replace").strip()))
    return r.stdout


# ---- PE layout ------------------------------------------------------------

INIT_MARKER = 0x82C8851F
TRAILER_SIZE = 664
TRAILER_MAGIC = b"olWc"
TRAILER_END = b"=82b"
SHA256_PREFIX = bytes.fromhex("302d300906052b0e03021a05000420")
CERT_TYPE_FILE_SIGNATURE = 0xF000
RT_RCDATA = 10
RESOURCE_SIGNATURE_ID = 864


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def round8(n):
    return (n + 7) & ~7


class Pe:
    """The header facts signing needs, read from a bytes-like image."""

    def __init__(self, data):
        self.data = data
        n = len(data)
        if n < 64 or data[0:2] != b"MZ":
            raise SignError("not a PE file: no MZ header")
        e = struct.unpack_from("<i", data, 60)[0]
        if e < 1 or e + 24 > n or data[e:e + 4] != b"PE\0\0":
            raise SignError("not a PE file: no PE signature")
        self.e_lfanew = e
        self.nsections = u16(data, e + 6)
        opt_size = u16(data, e + 20)
        self.opt = e + 24
        if self.opt + 2 > n:
            raise SignError("not a PE file: truncated optional header")
        magic = u16(data, self.opt)
        if magic == 0x10B:
            self.pe32plus = False
            dirs = self.opt + 96
            min_size = 120
        elif magic == 0x20B:
            self.pe32plus = True
            dirs = self.opt + 112
            min_size = 136
        else:
            raise SignError("not a PE file: optional-header magic 0x%X" % magic)
        if opt_size < min_size or self.opt + opt_size > n:
            raise SignError("optional header too small for its data directories")
        ndirs = u32(data, dirs - 4)
        if ndirs < 5:
            raise SignError("the image has no security directory entry")
        self.checksum_off = self.opt + 64
        self.subsystem = u16(data, self.opt + 68)
        self.resdir_entry_off = dirs + 2 * 8
        self.security_off = dirs + 4 * 8
        self.cert_offset = u32(data, self.security_off)
        self.cert_size = u32(data, self.security_off + 4)
        self.sections = []
        st = self.opt + opt_size
        if st + 40 * self.nsections > n:
            raise SignError("section table runs past the end of the file")
        for i in range(self.nsections):
            s = st + 40 * i
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, s)
            self.sections.append((name, vsize, va, rawsize, rawptr))
        self.headers_end = st + 40 * self.nsections
        marker = e >= 272 and u32(data, 128) == INIT_MARKER
        self.init_case = (marker and not self.pe32plus and self.subsystem == 1
                          and any(s[0].startswith(b"INIT\0") for s in self.sections))

    def rva_to_offset(self, rva, length=1):
        for name, vsize, va, rawsize, rawptr in self.sections:
            if va <= rva and rva + length <= va + rawsize:
                return rawptr + rva - va
        return None

    def resource_signature(self):
        """(directory offset, data-entry offset, data offset, size) of RT_RCDATA 864, or None."""
        d = self.data
        rva = u32(d, self.resdir_entry_off)
        if rva == 0:
            return None
        base = self.rva_to_offset(rva, 16)
        if base is None:
            return None

        def find(dir_off, want):
            named, ids = struct.unpack_from("<HH", d, dir_off + 12)
            for i in range(named + ids):
                name, off = struct.unpack_from("<II", d, dir_off + 16 + 8 * i)
                if name & 0x80000000:
                    continue
                if want is None or name == want:
                    return off
            return None

        off = find(base, RT_RCDATA)
        if off is None or not off & 0x80000000:
            return None
        off = find(base + (off & 0x7FFFFFFF), RESOURCE_SIGNATURE_ID)
        if off is None or not off & 0x80000000:
            return None
        off = find(base + (off & 0x7FFFFFFF), None)
        if off is None or off & 0x80000000:
            return None
        entry = base + off
        data_rva, size = struct.unpack_from("<II", d, entry)
        data_off = self.rva_to_offset(data_rva, max(size, 1))
        if data_off is None:
            raise SignError("the RT_RCDATA %d resource lies outside its section" % RESOURCE_SIGNATURE_ID)
        return base, entry, data_off, size

    def cert_entries(self):
        """Entries of the certificate table as (offset in file, raw bytes with padding)."""
        if self.cert_offset == 0 or self.cert_size == 0:
            return []
        if self.cert_offset + self.cert_size != len(self.data):
            raise SignError("the certificate table is not at the end of the file; refusing to move it")
        out = []
        pos = self.cert_offset
        end = self.cert_offset + self.cert_size
        while pos < end:
            if pos + 8 > end:
                raise SignError("certificate table entry header runs past the table")
            length = u32(self.data, pos)
            if length < 8 or pos + round8(length) > end:
                raise SignError("certificate table entry of %d bytes does not fit the table" % length)
            out.append((pos, bytes(self.data[pos:pos + round8(length)])))
            pos += round8(length)
        return out


def pe_checksum(data, checksum_off):
    buf = bytearray(data)
    buf[checksum_off:checksum_off + 4] = b"\0\0\0\0"
    if len(buf) % 2:
        buf.append(0)
    words = memoryview(bytes(buf)).cast("H")
    if sys.byteorder == "big":
        import array
        a = array.array("H", bytes(buf))
        a.byteswap()
        words = a
    s = sum(words)
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (s + len(data)) & 0xFFFFFFFF


def digest_ranges(h, data, end, ranges):
    """Feed data[0:end) to h with each (offset, length, zero_fill) range replaced
    by zeros (zero_fill) or left out."""
    pos = 0
    for off, length, zero in sorted(ranges):
        if off >= end:
            break
        if off < pos:
            raise SignError("overlapping digest ranges")
        h.update(data[pos:off])
        if zero:
            h.update(bytes(min(length, end - off)))
        pos = off + length
    if pos < end:
        h.update(data[pos:end])
    return h.digest()


def filetime(unix_seconds):
    return int((unix_seconds + 11644473600) * 10_000_000)


def cert_record(rtype, value):
    return struct.pack("<HH", rtype, 4 + len(value)) + value


def win_certificate(rev, ctype, content, pad_byte=0):
    length = 8 + len(content)
    raw = struct.pack("<IHH", length, rev, ctype) + content
    return raw + bytes([pad_byte]) * (round8(length) - length)


def dummy_authenticode():
    # A WIN_CERT_TYPE_PKCS_SIGNED_DATA entry that only occupies its place.
    return win_certificate(0x0200, 0x0002, b"\x30\x06" + bytes(6))


def filler_f000():
    # First record type 1: an entry that no verifier accepts as a signature.
    return win_certificate(0x0100, CERT_TYPE_FILE_SIGNATURE, cert_record(1, bytes(4)))


def broken_f000():
    # Its only record claims more bytes than the entry holds.
    return win_certificate(0x0100, CERT_TYPE_FILE_SIGNATURE, struct.pack("<HH", 2, 200) + bytes(12))


def is_f000(raw):
    return u16(raw, 6) == CERT_TYPE_FILE_SIGNATURE


def flip_last(sig):
    # The low byte keeps the value below the modulus.
    return sig[:-1] + bytes([sig[-1] ^ 0x01])


# ---- PE signing -----------------------------------------------------------

def sign_pe(data, a, keys, log):
    pe = Pe(data)
    forms = set(a.form or ["trailer"])
    entries = [raw for _, raw in pe.cert_entries()]
    body = bytearray(data[:pe.cert_offset] if entries else data)
    if "cert" in forms:
        entries = [raw for raw in entries if not is_f000(raw)]
    if a.authenticode == "before":
        entries.append(dummy_authenticode())
    cs_off, sec_off = pe.checksum_off, pe.security_off

    # Resource first: the later forms cover its bytes.
    if "resource" in forms:
        res = pe.resource_signature()
        if res is None:
            raise SignError("no RT_RCDATA %d resource to hold the resource signature" % RESOURCE_SIGNATURE_ID)
        resdir, entry_off, data_off, size = res
        if size != 128:
            raise SignError("the RT_RCDATA %d placeholder has %d bytes, 128 needed" % (RESOURCE_SIGNATURE_ID, size))
        if data_off < resdir or data_off + 128 > len(body):
            raise SignError("the resource signature placeholder lies outside the signed range")
        md5 = digest_ranges(hashlib.md5(), body, resdir, [(cs_off, 4, True), (sec_off, 8, True)])
        sig = keys.sign("file_resource", md5, "resource" in a.wrong_key)
        if "resource" in a.corrupt:
            sig = flip_last(sig)
        body[data_off:data_off + 128] = sig
        if a.resource_size is not None:
            if a.resource_size < 1 or data_off + a.resource_size > len(body):
                raise SignError("--resource-size %d runs past the image" % a.resource_size)
            struct.pack_into("<I", body, entry_off + 4, a.resource_size)
        log("resource signature at 0x%X (digest to 0x%X)" % (data_off, resdir))

    if "trailer" in forms:
        if (len(body) >= TRAILER_SIZE and body[-TRAILER_SIZE:-TRAILER_SIZE + 4] == TRAILER_MAGIC
                and body[-4:] == TRAILER_END):
            del body[-TRAILER_SIZE:]  # re-signing replaces the old trailer
        body.extend(bytes(round8(len(body)) - len(body)))
        pos = len(body)
        name = (a.name if a.name is not None else os.path.basename(a.output or a.input))[:63]
        signed_at = a.time if a.time is not None else int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
        trailer = bytearray(TRAILER_SIZE)
        trailer[0:4] = TRAILER_MAGIC
        nm = name.encode("utf-16-le")
        trailer[4:4 + len(nm)] = nm
        struct.pack_into("<HHQ", trailer, 132, a.trailer_version, 0, signed_at)
        trailer[660:664] = TRAILER_END
        body.extend(trailer)
        ranges = [(cs_off, 4, True), (sec_off, 8, True), (pos + 144, 512, True)]
        if pe.init_case:
            ranges.append((128, 144, True))
        sha = digest_ranges(hashlib.sha256(), body, pos + TRAILER_SIZE, ranges)
        sig = keys.sign("file_trailer", SHA256_PREFIX + sha, "trailer" in a.wrong_key)
        if "trailer" in a.corrupt:
            sig = flip_last(sig)
        body[pos + 144:pos + 656] = sig
        log("trailer at 0x%X, version %d%s" % (pos, a.trailer_version, ", INIT case" if pe.init_case else ""))

    signed_entry = None
    if "cert" in forms:
        attrs = b""
        for n, text in a.text:
            attrs += cert_record(n, (text + "\0").encode("utf-16-le"))
        now = time.time()
        if a.time8 != "none":
            attrs += cert_record(8, struct.pack("<Q", filetime(now) if a.time8 == "now" else int(a.time8, 0)))
        if a.expiry != "none":
            exp = {"zero": 0, "0": 0, "past": filetime(now - 86400),
                   "future": filetime(now + 3650 * 86400)}.get(a.expiry)
            attrs += cert_record(9, struct.pack("<Q", exp if exp is not None else int(a.expiry, 0)))
        first_len = 4 + 128
        length = 8 + first_len + len(attrs)
        if a.entry_size:
            if a.entry_size < length + 5 or a.entry_size - length > 0xFFFF:
                raise SignError("--entry-size must be between %d and %d" % (length + 5, length + 0xFFFF))
            attrs += cert_record(0x7F, bytes(a.entry_size - length - 4))
            length = a.entry_size
        if a.bad_padding and length % 8 == 0:
            attrs += cert_record(0x7F, b"\0")  # make room for padding
            length += 5
        content = cert_record(a.first_record, bytes(128)) + attrs
        signed_entry = bytearray(win_certificate(0x0100, CERT_TYPE_FILE_SIGNATURE, content))
        lead = [broken_f000() if k == "broken" else filler_f000() for k in a.lead_f000]
        entries = entries + lead + [None] + [None] * len(a.extra_f000)
    elif not entries and "trailer" in forms and a.filler != "none":
        entries = [filler_f000() if a.filler == "f000" else dummy_authenticode()]

    def assemble():
        tab = b"".join(bytes(signed_entry) if e is None else e for e in entries)
        out = bytearray(body) + tab
        struct.pack_into("<II", out, sec_off, len(body) if tab else 0, len(tab))
        return out

    if signed_entry is not None:
        # The extras after the signed entry are filled in once it is final.
        extras = list(a.extra_f000)
        idx = entries.index(None)
        entries[idx + 1:] = [filler_f000() if k == "type1" else broken_f000() if k == "broken"
                             else bytes(signed_entry) for k in extras]
        entries[idx] = None
        out = assemble()
        excluded = [(cs_off, 4, False), (sec_off, 8, False)]
        p = len(body)
        for e in entries:
            raw = bytes(signed_entry) if e is None else e
            if is_f000(raw):
                excluded.append((p, len(raw), False))
            p += len(raw)
        h = hashlib.md5()
        digest_ranges(h, out, len(out), excluded)
        h.update(bytes(signed_entry[8 + first_len:length]))
        md5 = h.digest()
        sig = keys.sign("file_primary", md5, "cert" in a.wrong_key)
        if "cert" in a.corrupt:
            sig = flip_last(sig)
        signed_entry[12:140] = sig
        if a.bad_padding:
            signed_entry[-1] = 0x5A
        for i, k in enumerate(extras):
            if k == "copy":
                entries[idx + 1 + i] = bytes(signed_entry)
        log("certificate entry: %d bytes, first record type %d" % (length, a.first_record))

    if a.authenticode == "after":
        entries.append(dummy_authenticode())
    out = assemble()
    for off in a.flip_byte:
        if not -len(out) <= off < len(out):
            raise SignError("--flip-byte %d is outside the file" % off)
        out[off] ^= 0xFF
    cs = pe_checksum(out, cs_off)
    if a.bad_checksum:
        cs ^= 0x00010000
    struct.pack_into("<I", out, cs_off, cs)
    log("CheckSum 0x%08X%s" % (cs, " (deliberately wrong)" if a.bad_checksum else ""))
    return bytes(out)


# ---- Setup.ini block ------------------------------------------------------

INI_PREFIX = b"\r\n[Zeqsigndata]\r\nsign="
INI_BLOCK = 286


def hexcase(b, case):
    s = b.hex()
    return (s.upper() if case == "upper" else s).encode("ascii")


def sign_ini(content, a, keys):
    selector = a.selector & 0xFFFFFFFF
    key_index = a.key_index if a.key_index is not None else (selector if selector in (0, 1) else 0)
    signed = bytes(content) + INI_PREFIX + hexcase(struct.pack("<I", selector), a.selector_case)
    md5 = hashlib.md5(signed).digest()
    sig = keys.sign("ini%d" % key_index, md5, a.wrong_key)
    if a.corrupt:
        sig = flip_last(sig)
    out = bytearray(signed + hexcase(sig, a.signature_case))
    start = len(out) - INI_BLOCK
    if a.tamper_content:
        if start == 0:
            raise SignError("--tamper-content needs content before the block")
        out[start // 2] ^= 0x01
    if a.tamper_prefix:
        out[start + 3] ^= 0x20  # "[Zeqsigndata]" -> "[zeqsigndata]"
    if a.selector_digits is not None:
        d = a.selector_digits.encode("ascii")
        if len(d) != 8:
            raise SignError("--selector-digits takes 8 characters")
        out[start + 22:start + 30] = d
    if a.bad_pair is not None:
        if not 0 <= a.bad_pair < 128:
            raise SignError("--bad-pair takes a signature byte index 0-127")
        p = start + 30 + 2 * a.bad_pair
        out[p:p + 2] = b"g0"
    if a.append_newline:
        out += b"\r\n"
    return bytes(out)


# ---- command line ---------------------------------------------------------

def key_override(s):
    role, sep, path = s.partition("=")
    if not sep or role not in KEY_ROLES:
        raise argparse.ArgumentTypeError("expected ROLE=FILE with ROLE one of " + ", ".join(KEY_ROLES))
    return role, path


def text_record(s):
    n, sep, text = s.partition("=")
    if not sep or n not in ("4", "5", "6", "7"):
        raise argparse.ArgumentTypeError("expected N=TEXT with N 4 to 7")
    return int(n), text


def parser():
    p = argparse.ArgumentParser(
        prog="zeqsign.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Keys: --keys DIR holds <role>.key.pem for the roles " + ", ".join(
            "%s (RSA-%d)" % kv for kv in KEY_ROLES.items()) + ".")
    p.add_argument("--openssl", default=os.environ.get("OPENSSL", "openssl"), help="openssl command")
    p.add_argument("-q", "--quiet", action="store_true")
    sub = p.add_subparsers(dest="command", required=True)

    def common(sp):
        sp.add_argument("input")
        sp.add_argument("-o", "--output", help="output file (default: sign the input in place)")
        sp.add_argument("--keys", default=os.environ.get("ZEQ_SIGN_KEYS_DIR"),
                        help="folder of <role>.key.pem (default $ZEQ_SIGN_KEYS_DIR)")
        sp.add_argument("--key", type=key_override, action="append", default=[], metavar="ROLE=FILE",
                        help="use FILE for one role")

    pe = sub.add_parser("pe", help="sign a PE file")
    common(pe)
    g = pe.add_argument_group("forms")
    g.add_argument("--form", action="append", choices=["trailer", "cert", "resource"],
                   help="signature form to add; repeatable; applied in the order resource, trailer, "
                        "cert (default: trailer)")
    g.add_argument("--filler", choices=["f000", "authenticode", "none"], default="f000",
                   help="entry of an otherwise empty certificate table behind a trailer "
                        "(f000: a first-record-type-1 entry; default)")
    g = pe.add_argument_group("trailer")
    g.add_argument("--name", help="file name stored in the trailer (default: output's base name)")
    g.add_argument("--time", type=int, help="signing time, Unix seconds (default $SOURCE_DATE_EPOCH or now)")
    g.add_argument("--trailer-version", type=int, default=1, help="FAULT when not 1")
    g = pe.add_argument_group("certificate entry")
    g.add_argument("--first-record", type=int, choices=[1, 2, 3], default=2,
                   help="type of the signature record: 2 kind 1 (default), 3 kind 2, 1 kind 0 (never accepted)")
    g.add_argument("--text", type=text_record, action="append", default=[], metavar="N=TEXT",
                   help="attribute record N (4-7) with TEXT")
    g.add_argument("--time8", default="now", help="record 8: now (default), none or a FILETIME value")
    g.add_argument("--expiry", default="none",
                   help="record 9: none (default), 0, past, future or a FILETIME value")
    g.add_argument("--entry-size", type=int, help="FAULT: pad the entry to this dwLength (e.g. 8200)")
    g.add_argument("--bad-padding", action="store_true", help="FAULT: non-zero byte in the entry's padding")
    g.add_argument("--lead-f000", action="append", default=[], choices=["type1", "broken"],
                   help="FAULT: a 0xF000 entry in front of the signed one; repeatable")
    g.add_argument("--extra-f000", action="append", default=[], choices=["copy", "type1", "broken"],
                   help="another 0xF000 entry after the signed one; repeatable")
    g = pe.add_argument_group("resource")
    g.add_argument("--resource-size", type=int,
                   help="FAULT: afterwards set the placeholder's resource size to this (e.g. 127 or 129)")
    g = pe.add_argument_group("faults and extras")
    g.add_argument("--wrong-key", action="append", default=[], choices=["trailer", "cert", "resource"],
                   help="FAULT: sign this form with a throwaway key")
    g.add_argument("--corrupt", action="append", default=[], choices=["trailer", "cert", "resource"],
                   help="FAULT: flip a bit of this form's signature")
    g.add_argument("--authenticode", choices=["before", "after"],
                   help="add a dummy Authenticode entry before signing, or after (outside the signatures)")
    g.add_argument("--flip-byte", type=int, action="append", default=[], metavar="OFFSET",
                   help="FAULT: invert the byte at OFFSET (negative: from the end) before the CheckSum is set")
    g.add_argument("--bad-checksum", action="store_true", help="FAULT: store a wrong PE CheckSum")

    ini = sub.add_parser("ini", help="append a [Zeqsigndata] block to a text file")
    common(ini)
    ini.add_argument("--selector", type=lambda s: int(s, 0), default=0,
                     help="key selector (0 or 1 valid; any u32 accepted)")
    ini.add_argument("--key-index", type=int, choices=[0, 1],
                     help="which ini key signs (default: the selector, or 0 for other selectors)")
    ini.add_argument("--selector-case", choices=["lower", "upper"], default="lower")
    ini.add_argument("--signature-case", choices=["lower", "upper"], default="lower")
    ini.add_argument("--wrong-key", action="store_true", help="FAULT: sign with a throwaway key")
    ini.add_argument("--corrupt", action="store_true", help="FAULT: flip a bit of the signature")
    ini.add_argument("--tamper-content", action="store_true",
                     help="FAULT: afterwards change a byte of the content before the block")
    ini.add_argument("--tamper-prefix", action="store_true",
                     help="FAULT: afterwards change the case of a letter of the section line")
    ini.add_argument("--selector-digits", metavar="XXXXXXXX",
                     help="FAULT: afterwards replace the 8 selector digits")
    ini.add_argument("--bad-pair", type=int, metavar="INDEX",
                     help="FAULT: afterwards make signature byte INDEX a non-hex pair")
    ini.add_argument("--append-newline", action="store_true",
                     help="FAULT: afterwards add a line break after the block")

    insp = sub.add_parser("inspect", help="print the signing-relevant layout of a PE file")
    insp.add_argument("input")
    return p


def write_atomic(path, data):
    d = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=d, prefix=".zeqsign-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if os.path.exists(path):
            shutil.copymode(path, tmp)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def inspect(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = Pe(data)
    print("format      %s" % ("PE32+" if pe.pe32plus else "PE32"))
    print("size        %d" % len(data))
    print("checksum    0x%08X at 0x%X (computed 0x%08X)"
          % (u32(data, pe.checksum_off), pe.checksum_off, pe_checksum(data, pe.checksum_off)))
    print("security    offset 0x%X size %d (entry at 0x%X)" % (pe.cert_offset, pe.cert_size, pe.security_off))
    for off, raw in pe.cert_entries():
        print("  entry     at 0x%X dwLength %d revision 0x%04X type 0x%04X"
              % (off, u32(raw, 0), u16(raw, 4), u16(raw, 6)))
    t = len(data) - pe.cert_size - TRAILER_SIZE
    if t >= pe.headers_end and data[t:t + 4] == TRAILER_MAGIC and data[t + 660:t + 664] == TRAILER_END:
        name = data[t + 4:t + 132].decode("utf-16-le").rstrip("\0")
        print("trailer     at 0x%X version %d name %r time %d" % (t, u16(data, t + 132), name, struct.unpack_from("<Q", data, t + 136)[0]))
    res = pe.resource_signature()
    if res:
        print("resource    RT_RCDATA %d at 0x%X, %d bytes, directory at 0x%X"
              % (RESOURCE_SIGNATURE_ID, res[2], res[3], res[0]))
    if pe.init_case:
        print("init case   yes")


def main(argv=None):
    a = parser().parse_args(argv)
    log = (lambda m: None) if a.quiet else (lambda m: print("zeqsign: " + m, file=sys.stderr))
    try:
        if a.command == "inspect":
            inspect(a.input)
            return 0
        keys = Keys(a.keys, a.key, a.openssl)
        try:
            with open(a.input, "rb") as f:
                data = f.read()
            if a.command == "pe":
                out = sign_pe(data, a, keys, log)
            else:
                out = sign_ini(data, a, keys)
            write_atomic(a.output or a.input, out)
        finally:
            keys.close()
    except (SignError, OSError) as e:
        print("zeqsign: error: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
