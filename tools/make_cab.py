#!/usr/bin/env python3
"""Writes Microsoft cabinet files (stored, MSZIP or LZX), standard library only.

Command line:
    make_cab.py [--mszip | --lzx] OUTPUT SRC=STORED_NAME [SRC=STORED_NAME ...]

Stored names may use "\\" or "/"; the command line stores them with "\\".
Every file goes into one folder of the cabinet, in the order given; times
are the sources' modification times (local time, as cabinets keep them),
or SOURCE_DATE_EPOCH (as UTC) when that is set, so builds can be
reproducible.

For test fixtures the module offers `Entry` and `write_cabinet`, which keep
stored names exactly as given (bytes or text), and take attributes, DOS
times, another signature, an LZX window and a cut-off length.
"""

import argparse
import heapq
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
COMP_LZX = 3  # the window's bits go in the high byte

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


# LZX as cabinets hold it: 32 KiB frames, one to a data block.
_LZX_MIN_MATCH = 2
_LZX_MAX_MATCH = 257
_LZX_CHARS = 256
_LZX_PRIMARY = 7  # match lengths in the main symbol; longer ones add a length symbol
_LZX_SECONDARY = 249
_LZX_PRETREE = 20
# The size a reader takes the translated E8 operands modulo.
_LZX_E8_SIZE = 12000000
_LZX_SLOTS = {15: 30, 16: 32, 17: 34, 18: 36, 19: 38, 20: 42, 21: 50}
_LZX_EXTRA = [0, 0, 0, 0] + [min(17, (i - 2) // 2) for i in range(4, 51)]
_LZX_BASE = [0]
for _e in _LZX_EXTRA:
    _LZX_BASE.append(_LZX_BASE[-1] + (1 << _e))
del _e


def _e8_translate(data):
    """Turns the relative operands of E8 bytes into absolute ones, exactly
    where a reader turns them back: every frame longer than 10 bytes,
    the last 10 bytes of a frame left alone, the four bytes after each E8
    skipped whether or not they change."""
    out = bytearray(data)
    n = len(out)
    find = out.find
    for fs in range(0, n, BLOCK):
        size = min(BLOCK, n - fs)
        if size <= 10:
            continue
        end = fs + size - 10
        i = find(0xE8, fs, end)
        while i >= 0:
            rel = struct.unpack_from("<i", out, i + 1)[0]
            if -i <= rel < _LZX_E8_SIZE:
                ab = rel + i if rel < _LZX_E8_SIZE - i else rel - _LZX_E8_SIZE
                struct.pack_into("<i", out, i + 1, ab)
            i = find(0xE8, i + 5, end)
    return bytes(out)


def _huffman_lengths(freqs, limit):
    """Code lengths of at most limit bits; a symbol of nonzero frequency gets
    a code, and there are always at least two codes (the readers take only
    complete trees)."""
    freqs = list(freqs)
    used = [i for i, f in enumerate(freqs) if f]
    while len(used) < 2:
        extra = next(i for i in range(len(freqs)) if not freqs[i])
        freqs[extra] = 1
        used.append(extra)
    while True:
        heap = [(freqs[i], i, None) for i in used]
        heapq.heapify(heap)
        order = len(freqs)
        nodes = {}
        while len(heap) > 1:
            a = heapq.heappop(heap)
            b = heapq.heappop(heap)
            nodes[order] = (a[1], b[1])
            heapq.heappush(heap, (a[0] + b[0], order, None))
            order += 1
        lens = [0] * len(freqs)
        stack = [(heap[0][1], 0)]
        while stack:
            node, depth = stack.pop()
            kids = nodes.get(node)
            if kids is None:
                lens[node] = depth
            else:
                stack.append((kids[0], depth + 1))
                stack.append((kids[1], depth + 1))
        if max(lens) <= limit:
            return lens
        freqs = [(f >> 1) | 1 if f else 0 for f in freqs]


def _canonical_codes(lens):
    codes = [0] * len(lens)
    code = 0
    for length in range(1, 17):
        for sym, l in enumerate(lens):
            if l == length:
                codes[sym] = code
                code += 1
        code <<= 1
    return codes


class _BitWriter:
    """Bits first to last, high to low, in little-endian 16-bit words."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        acc = (self.acc << bits) | value
        n = self.n + bits
        out = self.out
        while n >= 16:
            n -= 16
            w = (acc >> n) & 0xFFFF
            out.append(w & 0xFF)
            out.append(w >> 8)
        self.acc = acc & ((1 << n) - 1)
        self.n = n

    def align(self):
        if self.n:
            self.put(0, 16 - self.n)

    def take(self):
        """The bytes written since the last take (the writer is aligned)."""
        out = bytes(self.out)
        self.out = bytearray()
        return out


def _lzx_write_lengths(bw, lens, prev):
    """One run of tree lengths through a pretree, as deltas against the
    lengths the previous block had (zero in the first)."""
    items = []  # (pretree symbol, extra bits value, extra bit count)
    n = len(lens)
    i = 0
    while i < n:
        if lens[i] == 0:
            j = i
            while j < n and lens[j] == 0 and j - i < 51:
                j += 1
            run = j - i
            if run >= 20:
                items.append((18, run - 20, 5))
                i = j
                continue
            if run >= 4:
                items.append((17, run - 4, 4))
                i = j
                continue
        # A run of one new length over one old one: code 19 then reads the
        # same whichever of the run's old lengths a reader takes the delta from.
        j = i
        while j < n and j - i < 5 and lens[j] == lens[i] and prev[j] == prev[i]:
            j += 1
        run = j - i
        if run >= 4 and lens[i] != 0:
            items.append((19, run - 4, 1))
            items.append(((prev[i] - lens[i]) % 17, None, 0))
            i += run
            continue
        items.append(((prev[i] - lens[i]) % 17, None, 0))
        i += 1
    freqs = [0] * _LZX_PRETREE
    for sym, _, _ in items:
        freqs[sym] += 1
    plens = _huffman_lengths(freqs, 15)
    pcodes = _canonical_codes(plens)
    for l in plens:
        bw.put(l, 4)
    for sym, val, bits in items:
        bw.put(pcodes[sym], plens[sym])
        if bits:
            bw.put(val, bits)


def _lzx_slot(f):
    """The position slot of a formatted offset (the real one plus 2)."""
    if f < 4:
        return f
    if f >= 1 << 19:
        return 38 + ((f - (1 << 19)) >> 17)
    hb = f.bit_length() - 1
    return 2 * hb + ((f >> (hb - 1)) & 1)


def _common_length(d, a, b, maxl):
    """How many bytes from a and from b agree, at most maxl."""
    x = int.from_bytes(d[a:a + maxl], "little") ^ int.from_bytes(d[b:b + maxl], "little")
    if not x:
        return maxl
    return ((x & -x).bit_length() - 1) >> 3


def _lzx_chains(d):
    """For every position the previous one with the same three bytes, or -1."""
    n = len(d)
    prev = [-1] * n
    last = {}
    get = last.get
    for i in range(n - 2):
        k = d[i:i + 3]
        prev[i] = get(k, -1)
        last[k] = i
    return prev


def _lzx_parse(d, prev, window, main_cost, len_cost, chain=32, nice=96):
    """Literals and matches, frame by frame: a list per frame whose items
    are a byte (literal) or (main symbol, length symbol or -1, extra bits,
    their count). Matches stay inside their frame and reach back at most
    window - 3 bytes. A match is taken for what it saves against literals
    at the given costs in bits (the lengths of the previous pass's codes)."""
    n = len(d)
    maxoff = window - 3
    lit = [0]
    acc = 0
    for b in d:
        acc += main_cost[b]
        lit.append(acc)
    # What a match costs beyond its offset's extra bits, by slot and length.
    mcost = []
    for slot in range(len(main_cost) - _LZX_CHARS >> 3):
        row = [0, 0]
        for l in range(_LZX_MIN_MATCH, _LZX_MAX_MATCH + 1):
            ln = l - _LZX_MIN_MATCH
            if ln < _LZX_PRIMARY:
                row.append(main_cost[_LZX_CHARS + (slot << 3) + ln])
            else:
                row.append(main_cost[_LZX_CHARS + (slot << 3) + _LZX_PRIMARY] + len_cost[ln - _LZX_PRIMARY])
        mcost.append(row)
    mc0, mc1, mc2 = mcost[0], mcost[1], mcost[2]
    r0 = r1 = r2 = 1
    frames = []

    def best_at(p, fe):
        """(gain, length, offset, rep index or -1) of the best match at p."""
        maxl = fe - p
        if maxl > _LZX_MAX_MATCH:
            maxl = _LZX_MAX_MATCH
        best = (0, 0, 0, -1)
        if maxl < 2:
            return best
        base = lit[p]
        for idx, r, row in ((0, r0, mc0), (1, r1, mc1), (2, r2, mc2)):
            if r <= p and d[p] == d[p - r] and d[p + 1] == d[p + 1 - r]:
                l = _common_length(d, p - r, p, maxl)
                g = lit[p + l] - base - row[l]
                if g > best[0]:
                    best = (g, l, r, idx)
        if maxl < 3:
            return best
        c = prev[p]
        lo = p - maxoff
        tries = chain
        blen = best[1]
        while c >= lo and c >= 0 and tries:
            tries -= 1
            if blen < maxl and d[c + blen] != d[p + blen]:
                c = prev[c]
                continue
            l = _common_length(d, c, p, maxl)
            if l >= blen:
                f = p - c + 2
                slot = _lzx_slot(f)
                g = lit[p + l] - base - mcost[slot][l] - _LZX_EXTRA[slot]
                if g > best[0]:
                    best = (g, l, f - 2, -1)
                    blen = l
                    if l >= nice or l == maxl:
                        break
            c = prev[c]
        return best

    for fs in range(0, n, BLOCK):
        fe = min(n, fs + BLOCK)
        out = []
        emit = out.append
        p = fs
        while p < fe:
            g, l, off, rep = best_at(p, fe)
            if g > 0 and l < nice:
                # One step lazy: a better match one byte on wins over this one.
                while p + 1 < fe:
                    g2, l2, off2, rep2 = best_at(p + 1, fe)
                    if g2 > g:
                        emit(d[p])
                        p += 1
                        g, l, off, rep = g2, l2, off2, rep2
                        if l >= nice:
                            break
                    else:
                        break
            if g <= 0:
                emit(d[p])
                p += 1
                continue
            if rep == 0:
                slot = 0
                xb = xv = 0
            elif rep == 1:
                slot = 1
                xb = xv = 0
                r0, r1 = r1, r0
            elif rep == 2:
                slot = 2
                xb = xv = 0
                r0, r2 = r2, r0
            else:
                f = off + 2
                slot = _lzx_slot(f)
                xb = _LZX_EXTRA[slot]
                xv = f - _LZX_BASE[slot]
                r0, r1, r2 = off, r0, r1
            ln = l - _LZX_MIN_MATCH
            if ln < _LZX_PRIMARY:
                emit((_LZX_CHARS + (slot << 3) + ln, -1, xv, xb))
            else:
                emit((_LZX_CHARS + (slot << 3) + _LZX_PRIMARY, ln - _LZX_PRIMARY, xv, xb))
            p += l
        frames.append(out)
    return frames


def _lzx_window_bits(size):
    """The smallest window that holds the whole stream, 2^15 to 2^21."""
    bits = 15
    while bits < 21 and (1 << bits) < size:
        bits += 1
    return bits


def _lzx_frequencies(frames, nmain):
    mf = [0] * nmain
    lf = [0] * _LZX_SECONDARY
    for toks in frames:
        for t in toks:
            if type(t) is int:
                mf[t] += 1
            else:
                mf[t[0]] += 1
                if t[1] >= 0:
                    lf[t[1]] += 1
    return mf, lf


def _lzx_trees(freqs):
    """The main and length trees' code lengths for a block's frequencies."""
    mf, lf = freqs
    # A reader translates only once it has seen a tree that codes E8.
    if not mf[0xE8]:
        mf = list(mf)
        mf[0xE8] = 1
    return _huffman_lengths(mf, 16), _huffman_lengths(lf, 16)


def _lzx_write_trees(bw, mlens, llens, prev_main, prev_len):
    _lzx_write_lengths(bw, mlens[:_LZX_CHARS], prev_main[:_LZX_CHARS])
    _lzx_write_lengths(bw, mlens[_LZX_CHARS:], prev_main[_LZX_CHARS:])
    _lzx_write_lengths(bw, llens, prev_len)


def _lzx_block_bits(freqs, prev):
    """What a block of these frequencies costs in symbol and tree bits (the
    extra bits of offsets are the same however the frames are grouped), and
    its trees."""
    mlens, llens = _lzx_trees(freqs)
    scratch = _BitWriter()
    _lzx_write_trees(scratch, mlens, llens, prev[0], prev[1])
    bits = len(scratch.out) * 8 + scratch.n
    bits += sum(f * l for f, l in zip(freqs[0], mlens)) + sum(f * l for f, l in zip(freqs[1], llens))
    return bits, (mlens, llens)


def _lzx_blocks(frames, nmain):
    """(first frame, frame count) of each block: a frame joins the block
    before it unless trees of its own pay for themselves."""
    blocks = []
    prev = ([0] * nmain, [0] * _LZX_SECONDARY)
    cur = None  # first frame, frequencies, bits, trees
    for i, toks in enumerate(frames):
        freqs = _lzx_frequencies([toks], nmain)
        # A block's length has 24 bits.
        if cur is not None and (i + 1 - cur[0]) * BLOCK < 1 << 24:
            joined = ([a + b for a, b in zip(cur[1][0], freqs[0])], [a + b for a, b in zip(cur[1][1], freqs[1])])
            jbits, jtrees = _lzx_block_bits(joined, prev)
            abits, _ = _lzx_block_bits(freqs, cur[3])
            if jbits <= cur[2] + abits:
                cur = (cur[0], joined, jbits, jtrees)
                continue
            blocks.append((cur[0], i - cur[0]))
            prev = cur[3]
        bits, trees = _lzx_block_bits(freqs, prev)
        cur = (i, freqs, bits, trees)
    if cur is not None:
        blocks.append((cur[0], len(frames) - cur[0]))
    return blocks


def lzx_frames(data, window_bits=None):
    """The LZX stream of data cut into its frames: ([(compressed bytes,
    uncompressed length)], window bits), a frame per 32 KiB, each ending on
    a 16-bit boundary, as the data blocks of a folder hold them."""
    n = len(data)
    if window_bits is None:
        window_bits = _lzx_window_bits(n)
    if window_bits not in _LZX_SLOTS:
        raise ValueError("an LZX window has 15 to 21 bits")
    slots = _LZX_SLOTS[window_bits]
    nmain = _LZX_CHARS + slots * 8
    d = _e8_translate(data)
    prev = _lzx_chains(d)
    # A quick first pass at rough costs gives the second the codes to price
    # its choices with (a deeper first search gains nothing).
    main_cost = [9] * _LZX_CHARS + [11] * (nmain - _LZX_CHARS)
    main_cost[_LZX_CHARS] = 8
    len_cost = [4] * _LZX_SECONDARY
    frames = _lzx_parse(d, prev, 1 << window_bits, main_cost, len_cost, chain=4)
    mf, lf = _lzx_frequencies(frames, nmain)
    # A symbol the first pass did not use still has a price.
    main_cost = [c or 16 for c in _huffman_lengths(mf, 16)]
    len_cost = [c or 16 for c in _huffman_lengths(lf, 16)]
    frames = _lzx_parse(d, prev, 1 << window_bits, main_cost, len_cost)
    bw = _BitWriter()
    # The translation header: on, with the size the operands are taken modulo.
    bw.put(1, 1)
    bw.put(_LZX_E8_SIZE >> 16, 16)
    bw.put(_LZX_E8_SIZE & 0xFFFF, 16)
    out = []
    prev_main = [0] * nmain
    prev_len = [0] * _LZX_SECONDARY
    for first, count in _lzx_blocks(frames, nmain):
        group = frames[first:first + count]
        mlens, llens = _lzx_trees(_lzx_frequencies(group, nmain))
        mcodes = _canonical_codes(mlens)
        lcodes = _canonical_codes(llens)
        bw.put(1, 3)  # verbatim
        bw.put(min(n, (first + count) * BLOCK) - first * BLOCK, 24)
        _lzx_write_trees(bw, mlens, llens, prev_main, prev_len)
        prev_main, prev_len = mlens, llens
        put = bw.put
        for fi, toks in enumerate(group, first):
            for t in toks:
                if type(t) is int:
                    put(mcodes[t], mlens[t])
                else:
                    m, ls, xv, xb = t
                    put(mcodes[m], mlens[m])
                    if ls >= 0:
                        put(lcodes[ls], llens[ls])
                    if xb:
                        put(xv, xb)
            bw.align()
            packed = bw.take()
            # The most a reader takes in one data block.
            if len(packed) > BLOCK + 6144:
                raise ValueError("an LZX frame grew past the data block limit")
            out.append((packed, min(BLOCK, n - fi * BLOCK)))
    return out, window_bits


def _set_link(link):
    cabinet, disk = link
    as_bytes = [x.encode("utf-8") if isinstance(x, str) else bytes(x) for x in (cabinet, disk)]
    return as_bytes[0] + b"\0" + as_bytes[1] + b"\0"


def build_cabinet(entries, compression=COMP_NONE, set_id=0x5A51, index=0, signature=b"MSCF",
                  prev=None, next=None, lzx_window=None):
    """The cabinet's bytes for a list of Entry (one folder).

    lzx_window: the LZX window's bits, 15 to 21; None for the smallest that
    holds the folder (a larger one gains nothing and costs the reader).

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
    if compression == COMP_LZX:
        frames, bits = lzx_frames(stream, lzx_window)
        compression = COMP_LZX | (bits << 8)
    else:
        frames = []
        for pos in range(0, len(stream), BLOCK):
            chunk = stream[pos:pos + BLOCK]
            packed = _mszip_block(chunk, stream[max(0, pos - BLOCK):pos]) if compression == COMP_MSZIP else chunk
            frames.append((packed, len(chunk)))
    blocks = []
    for packed, size in frames:
        head = struct.pack("<HH", len(packed), size)
        csum = checksum(head, checksum(packed))
        blocks.append(_DATA.pack(csum, len(packed), size) + packed)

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
    # SOURCE_DATE_EPOCH is read as UTC, so that the cabinet does not
    # depend on the build machine's time zone either.
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        return dos_date_time(time.gmtime(int(epoch)))
    return dos_date_time(time.localtime(os.stat(src).st_mtime))


def main(argv=None):
    p = argparse.ArgumentParser(description="Write a Microsoft cabinet file.")
    kind = p.add_mutually_exclusive_group()
    kind.add_argument("--mszip", action="store_true", help="compress with MSZIP")
    kind.add_argument("--lzx", action="store_true", help="compress with LZX")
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
    write_cabinet(tmp, entries, COMP_MSZIP if a.mszip else COMP_LZX if a.lzx else COMP_NONE)
    os.replace(tmp, a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
