"""Text for the pictures: reads the outlines of a TrueType font (a .ttf or
one face of a .ttc) and fills them into an art_draw Canvas with coverage
anti-aliasing, so that the pictures can carry their lines of Chinese text
without a text library. Standard library only.

The font is the CJK face the project installs for Wine's Chinese faces
(fonts-wqy-microhei); ZEQ_ART_FONT names another file. Hinting, kerning
and shaping are left out: the lines are short and set horizontally.
"""

import os
import shutil
import struct
import subprocess

_FONT_FILE = "wqy-microhei.ttc"
_FONT_FAMILY = "WenQuanYi Micro Hei"
_FONT_DIRS = ("/usr/share/fonts", "/usr/local/share/fonts")


def find_font():
    explicit = os.environ.get("ZEQ_ART_FONT")
    if explicit:
        return explicit
    if shutil.which("fc-match"):
        try:
            out = subprocess.run(["fc-match", "-f", "%{file}", _FONT_FAMILY], capture_output=True, text=True,
                                 check=False).stdout.strip()
            if out.endswith(_FONT_FILE) and os.path.isfile(out):
                return out
        except OSError:
            pass
    for root in _FONT_DIRS:
        for folder, _, files in os.walk(root):
            if _FONT_FILE in files:
                return os.path.join(folder, _FONT_FILE)
    raise SystemExit("no %s: install fonts-wqy-microhei (tools/setup.sh does) or set ZEQ_ART_FONT" % _FONT_FILE)


class Font:
    def __init__(self, path=None, face=0):
        with open(path or find_font(), "rb") as f:
            self.data = data = f.read()
        base = 0
        if data[:4] == b"ttcf":
            count = struct.unpack(">I", data[8:12])[0]
            base = struct.unpack(">I", data[12 + 4 * min(face, count - 1):16 + 4 * min(face, count - 1)])[0]
        tables = {}
        for i in range(struct.unpack(">H", data[base + 4:base + 6])[0]):
            tag, _, off, length = struct.unpack(">4sIII", data[base + 12 + 16 * i:base + 28 + 16 * i])
            tables[tag] = (off, length)
        self.tables = tables
        head = tables[b"head"][0]
        self.units = struct.unpack(">H", data[head + 18:head + 20])[0]
        self.long_loca = struct.unpack(">h", data[head + 50:head + 52])[0] == 1
        hhea = tables[b"hhea"][0]
        self.ascent, self.descent = struct.unpack(">hh", data[hhea + 4:hhea + 8])
        self.metrics_count = struct.unpack(">H", data[hhea + 34:hhea + 36])[0]
        self.cmap = self._read_cmap()
        self._outlines = {}

    def _read_cmap(self):
        data = self.data
        off = self.tables[b"cmap"][0]
        best = None
        for i in range(struct.unpack(">H", data[off + 2:off + 4])[0]):
            platform, encoding, sub = struct.unpack(">HHI", data[off + 4 + 8 * i:off + 12 + 8 * i])
            fmt = struct.unpack(">H", data[off + sub:off + sub + 2])[0]
            if platform in (0, 3) and fmt in (4, 12) and (best is None or fmt == 12):
                best = (fmt, off + sub)
        fmt, at = best
        table = {}
        if fmt == 12:
            groups = struct.unpack(">I", data[at + 12:at + 16])[0]
            for g in range(groups):
                start, end, glyph = struct.unpack(">III", data[at + 16 + 12 * g:at + 28 + 12 * g])
                for c in range(start, end + 1):
                    table[c] = glyph + c - start
            return table
        segs = struct.unpack(">H", data[at + 6:at + 8])[0] // 2
        ends = struct.unpack(">%dH" % segs, data[at + 14:at + 14 + 2 * segs])
        p = at + 16 + 2 * segs
        starts = struct.unpack(">%dH" % segs, data[p:p + 2 * segs])
        deltas = struct.unpack(">%dh" % segs, data[p + 2 * segs:p + 4 * segs])
        ranges_at = p + 4 * segs
        ranges = struct.unpack(">%dH" % segs, data[ranges_at:ranges_at + 2 * segs])
        for i in range(segs):
            for c in range(starts[i], ends[i] + 1):
                if c == 0xFFFF:
                    continue
                if ranges[i] == 0:
                    glyph = (c + deltas[i]) & 0xFFFF
                else:
                    q = ranges_at + 2 * i + ranges[i] + 2 * (c - starts[i])
                    glyph = struct.unpack(">H", data[q:q + 2])[0]
                    if glyph:
                        glyph = (glyph + deltas[i]) & 0xFFFF
                table[c] = glyph
        return table

    def advance(self, glyph):
        hmtx = self.tables[b"hmtx"][0]
        i = min(glyph, self.metrics_count - 1)
        return struct.unpack(">H", self.data[hmtx + 4 * i:hmtx + 4 * i + 2])[0]

    def _glyph_range(self, glyph):
        loca = self.tables[b"loca"][0]
        if self.long_loca:
            a, b = struct.unpack(">II", self.data[loca + 4 * glyph:loca + 4 * glyph + 8])
        else:
            a, b = (2 * v for v in struct.unpack(">HH", self.data[loca + 2 * glyph:loca + 2 * glyph + 4]))
        return self.tables[b"glyf"][0] + a, b - a

    def outline(self, glyph):
        """Contours in font units, each a list of (x, y, on_curve)."""
        if glyph not in self._outlines:
            self._outlines[glyph] = self._read_outline(glyph)
        return self._outlines[glyph]

    def _read_outline(self, glyph):
        data = self.data
        at, length = self._glyph_range(glyph)
        if length == 0:
            return []
        contours = struct.unpack(">h", data[at:at + 2])[0]
        p = at + 10
        if contours < 0:
            return self._read_composite(p)
        ends = struct.unpack(">%dH" % contours, data[p:p + 2 * contours])
        p += 2 * contours
        p += 2 + struct.unpack(">H", data[p:p + 2])[0]  # instructions
        count = ends[-1] + 1 if ends else 0
        flags = []
        while len(flags) < count:
            flag = data[p]
            p += 1
            flags.append(flag)
            if flag & 8:
                flags.extend([flag] * data[p])
                p += 1
        coords = []
        for short_bit, same_bit in ((2, 16), (4, 32)):
            value, out = 0, []
            for flag in flags:
                if flag & short_bit:
                    d = data[p]
                    p += 1
                    value += d if flag & same_bit else -d
                elif not flag & same_bit:
                    value += struct.unpack(">h", data[p:p + 2])[0]
                    p += 2
                out.append(value)
            coords.append(out)
        points = [(x, y, bool(f & 1)) for x, y, f in zip(coords[0], coords[1], flags)]
        result, start = [], 0
        for end in ends:
            result.append(points[start:end + 1])
            start = end + 1
        return result

    def _read_composite(self, p):
        data = self.data
        result = []
        while True:
            flags, glyph = struct.unpack(">HH", data[p:p + 4])
            p += 4
            if flags & 1:
                dx, dy = struct.unpack(">hh", data[p:p + 4])
                p += 4
            else:
                dx, dy = struct.unpack(">bb", data[p:p + 2])
                p += 2
            a, b, c, d = 1.0, 0.0, 0.0, 1.0
            if flags & 8:
                a = d = struct.unpack(">h", data[p:p + 2])[0] / 16384.0
                p += 2
            elif flags & 0x40:
                a, d = (v / 16384.0 for v in struct.unpack(">hh", data[p:p + 4]))
                p += 4
            elif flags & 0x80:
                a, b, c, d = (v / 16384.0 for v in struct.unpack(">hhhh", data[p:p + 8]))
                p += 8
            for contour in self.outline(glyph):
                result.append([(a * x + c * y + dx, b * x + d * y + dy, on) for x, y, on in contour])
            if not flags & 0x20:
                return result


def _flatten(contour, scale, ox, oy, steps=6):
    """The contour in pixels as a closed polyline (y down)."""
    pts = [(ox + x * scale, oy - y * scale, on) for x, y, on in contour]
    if not pts:
        return []
    # start on a point on the curve, adding the implied one when none is
    if not pts[0][2]:
        if pts[-1][2]:
            pts = [pts[-1]] + pts[:-1]
        else:
            mid = ((pts[0][0] + pts[-1][0]) / 2, (pts[0][1] + pts[-1][1]) / 2, True)
            pts = [mid] + pts
    out = [pts[0][:2]]
    i, n = 1, len(pts)
    current = pts[0]
    while i <= n:
        p = pts[i % n]
        if p[2]:
            out.append(p[:2])
            current = p
            i += 1
            continue
        nxt = pts[(i + 1) % n]
        end = nxt if nxt[2] else ((p[0] + nxt[0]) / 2, (p[1] + nxt[1]) / 2, True)
        for s in range(1, steps + 1):
            t = s / float(steps)
            u = 1 - t
            out.append((u * u * current[0] + 2 * u * t * p[0] + t * t * end[0],
                        u * u * current[1] + 2 * u * t * p[1] + t * t * end[1]))
        current = end
        i += 2 if nxt[2] else 1
    return out


def text_width(font, text, size):
    scale = size / float(font.units)
    return sum(font.advance(font.cmap.get(ord(ch), 0)) for ch in text) * scale


def draw_text(canvas, font, text, x, baseline, size, rgb):
    """The text with its origin at (x, baseline), size the em in pixels;
    non-zero winding, 4 rows a pixel with exact horizontal coverage."""
    scale = size / float(font.units)
    edges = []
    pen = float(x)
    for ch in text:
        glyph = font.cmap.get(ord(ch), 0)
        for contour in font.outline(glyph):
            poly = _flatten(contour, scale, pen, baseline)
            for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
                if y0 != y1:
                    edges.append((x0, y0, x1, y1))
        pen += font.advance(glyph) * scale
    if not edges:
        return
    top = max(0, int(min(min(e[1], e[3]) for e in edges)))
    bottom = min(canvas.height, int(max(max(e[1], e[3]) for e in edges)) + 1)
    sub = 4
    for py in range(top, bottom):
        acc = {}
        for s in range(sub):
            sy = py + (s + 0.5) / sub
            crossings = []
            for x0, y0, x1, y1 in edges:
                if (y0 <= sy < y1) or (y1 <= sy < y0):
                    cx = x0 + (sy - y0) * (x1 - x0) / (y1 - y0)
                    crossings.append((cx, 1 if y1 > y0 else -1))
            crossings.sort()
            winding = 0
            for (cx, w), nxt in zip(crossings, crossings[1:] + [None]):
                winding += w
                if winding and nxt:
                    _span(acc, cx, nxt[0], 1.0 / sub)
        for px, cov in acc.items():
            canvas.blend(px, py, rgb, cov)


def _span(acc, xa, xb, weight):
    if xb <= xa:
        return
    first, last = int(xa // 1), int(xb // 1)
    if first == last:
        acc[first] = acc.get(first, 0) + (xb - xa) * weight
        return
    acc[first] = acc.get(first, 0) + (first + 1 - xa) * weight
    for px in range(first + 1, last):
        acc[px] = acc.get(px, 0) + weight
    if xb > last:
        acc[last] = acc.get(last, 0) + (xb - last) * weight
