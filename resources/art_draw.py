"""Drawing helpers and the palette shared by the installer's pictures
(installer/make_installer_art.py) and the UI package's pictures
(ui/build_theme.py): one raster, one PNG writer, one brand mark, so that
the engine-drawn windows and the wizard look like one product.

Standard library only.
"""

import bisect
import math
import struct
import zlib

# --- the palette: every colour a mark names is here -------------------------

BRAND = (0x1E, 0x6F, 0xD9)
BRAND_HOVER = (0x3A, 0x84, 0xE6)
BRAND_PRESSED = (0x18, 0x57, 0xAD)
BRAND_DISABLED = (0xB8, 0xC4, 0xD4)
ORANGE = (0xF2, 0x8C, 0x28)
ORANGE_HOVER = (0xF5, 0xA0, 0x4A)
ORANGE_PRESSED = (0xD6, 0x76, 0x16)
ORANGE_DISABLED = (0xE6, 0xCF, 0xB8)
WHITE = (0xFF, 0xFF, 0xFF)
INK = (0x33, 0x3D, 0x4A)
BORDER = (0xC9, 0xD3, 0xE0)
PAGE = (0xF5, 0xF7, 0xFA)
CLOSE_RED = (0xE8, 0x11, 0x23)
TITLE_BAND = (0xF3, 0xF6, 0xFA)
SECONDARY_FACES = [WHITE, (0xEE, 0xF5, 0xFF), (0xDC, 0xEB, 0xFF), (0xF2, 0xF4, 0xF7)]


def shade(rgb, delta):
    return tuple(max(0, min(255, c + delta)) for c in rgb)


# --- a small raster ----------------------------------------------------------

class Canvas:
    """RGBA pixels, straight alpha, drawn with coverage anti-aliasing."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width, self.height = width, height
        self.px = [list(fill) for _ in range(width * height)]

    def put(self, x, y, rgb, alpha=255):
        """Exactly this colour, no blending."""
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = [rgb[0], rgb[1], rgb[2], alpha]

    def get(self, x, y):
        return tuple(self.px[y * self.width + x])

    def blend(self, x, y, rgb, coverage):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        coverage = min(1.0, coverage)
        d = self.px[y * self.width + x]
        da = d[3] / 255.0
        oa = coverage + da * (1 - coverage)
        if oa <= 0:
            return
        for i in range(3):
            d[i] = int(round((rgb[i] * coverage + d[i] * da * (1 - coverage)) / oa))
        d[3] = int(round(oa * 255))

    def rect(self, x0, y0, x1, y1, rgb, alpha=255):
        """Solid, exact: [x0, x1) x [y0, y1)."""
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.put(x, y, rgb, alpha)

    def shape(self, inside, x0, y0, x1, y1, rgb, exact=True):
        """Fills where inside(px, py) holds, 4x4 samples a pixel; fully
        covered pixels get the colour exactly."""
        for y in range(max(0, int(y0)), min(self.height, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.width, int(math.ceil(x1)))):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            hits += 1
                self._fill(x, y, hits, rgb, exact)

    def cover(self, row, x0, y0, x1, y1, rgb):
        """shape() for a region whose test is made once per sample row:
        row(py) gives the test of px on that row (the same samples, the
        same pixels)."""
        xs = range(max(0, int(x0)), min(self.width, int(math.ceil(x1))))
        for y in range(max(0, int(y0)), min(self.height, int(math.ceil(y1)))):
            tests = [row(y + (sy + 0.5) / 4) for sy in range(4)]
            for x in xs:
                hits = 0
                for sx in range(4):
                    px = x + (sx + 0.5) / 4
                    for test in tests:
                        if test(px):
                            hits += 1
                self._fill(x, y, hits, rgb, True)

    def _fill(self, x, y, hits, rgb, exact):
        if hits == 16 and exact:
            self.put(x, y, rgb)
        elif hits:
            self.blend(x, y, rgb, hits / 16.0)

    def round_rect(self, x0, y0, x1, y1, r, rgb):
        left, right, rr = x0 + r, x1 - r, r * r

        def row(py):
            cy = min(max(py, y0 + r), y1 - r)
            dy2 = (py - cy) ** 2

            def test(px):
                cx = px if px >= left else left  # min(max(px, left), right)
                if cx > right:
                    cx = right
                return (px - cx) ** 2 + dy2 <= rr
            return test
        self.cover(row, x0, y0, x1, y1, rgb)

    def circle(self, cx, cy, r, rgb):
        self.shape(lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r, cx - r, cy - r, cx + r, cy + r, rgb)

    def ring(self, cx, cy, r0, r1, rgb, a0=None, a1=None):
        """Annulus r0..r1; with a0, a1 (degrees, clockwise from 12 o'clock)
        only that arc, with round ends."""
        def angle_of(px, py):
            return math.degrees(math.atan2(px - cx, cy - py)) % 360

        def in_arc(px, py):
            d = math.hypot(px - cx, py - cy)
            if not (r0 <= d <= r1):
                return False
            if a0 is None:
                return True
            a = angle_of(px, py)
            return (a - a0) % 360 <= (a1 - a0) % 360

        # The round ends' centres, worked out once.
        mid = (r0 + r1) / 2.0
        half = (r1 - r0) / 2.0
        ends = [] if a0 is None else [(cx + mid * math.sin(math.radians(a)), cy - mid * math.cos(math.radians(a)))
                                      for a in (a0, a1)]

        def inside(px, py):
            if in_arc(px, py):
                return True
            for ex, ey in ends:
                if (px - ex) ** 2 + (py - ey) ** 2 <= half * half:
                    return True
            return False
        self.shape(inside, cx - r1 - 1, cy - r1 - 1, cx + r1 + 1, cy + r1 + 1, rgb)

    def stroke(self, points, width, rgb):
        """A polyline with round joins and ends."""
        half = width / 2.0
        segs = list(zip(points, points[1:])) or [(points[0], points[0])]

        def dist(px, py, a, b):
            ax, ay = a
            bx, by = b
            dx, dy = bx - ax, by - ay
            l2 = dx * dx + dy * dy
            t = 0 if l2 == 0 else max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / l2))
            return math.hypot(px - ax - t * dx, py - ay - t * dy)

        def inside(px, py):
            return any(dist(px, py, a, b) <= half for a, b in segs)
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1, rgb)

    def polygon(self, pts, rgb):
        """Even-odd: a point is inside when an odd number of the edges it
        lies between in y cross its row to its right."""
        edges = [(pts[i], pts[i - 1]) for i in range(len(pts))]

        def row(py):
            cuts = sorted((xj - xi) * (py - yi) / (yj - yi) + xi
                          for (xi, yi), (xj, yj) in edges if (yi > py) != (yj > py))
            n = len(cuts)
            return lambda px: (n - bisect.bisect_right(cuts, px)) & 1
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.cover(row, min(xs), min(ys), max(xs) + 1, max(ys) + 1, rgb)

    def paste(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                p = other.get(x, y)
                if p[3] == 255:
                    self.put(ox + x, oy + y, p[:3])
                elif p[3]:
                    self.blend(ox + x, oy + y, p[:3], p[3] / 255.0)


def write_png(path, canvas):
    raw = bytearray()
    for y in range(canvas.height):
        raw.append(0)
        for x in range(canvas.width):
            raw.extend(canvas.px[y * canvas.width + x])

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)



def shield_outline(cx, top, w, h):
    """The product's mark: a shield, as a polygon."""
    pts = []
    for i in range(0, 33):
        t = i / 32.0
        # right half from the top edge down to the point, then mirrored
        x = cx + (w / 2.0) * (1 - t ** 2.2)
        y = top + h * 0.18 + (h * 0.82) * t
        pts.append((x, y))
    right = [(cx, top), (cx + w / 2.0, top + h * 0.18)] + pts
    left = [(2 * cx - x, y) for x, y in reversed(right)]
    return right + left


def shield(c, cx, top, w, h, rgb, tick=WHITE):
    """The product's mark: a shield with a tick."""
    c.polygon(shield_outline(cx, top, w, h), rgb)
    s = w / 24.0
    c.stroke([(cx - 5 * s, top + h * 0.50), (cx - 1 * s, top + h * 0.66), (cx + 6 * s, top + h * 0.34)],
             max(1.2, 2.4 * s), tick)


def wave_header(c, width=600, bottom=150):
    """The wizard's tall brand header: a blue band whose lower edge is a
    lighter double wave, over whatever the body is."""
    c.rect(0, 0, width, bottom, BRAND)
    c.shape(lambda x, y: y > bottom - 38 + 12 * math.sin(x / 120.0 + 0.8), 0, bottom - 54, width, bottom,
            shade(BRAND, 14))
    c.shape(lambda x, y: y < bottom + 18 * math.sin(x / float(width) * math.pi), 0, bottom - 10, width, bottom + 20,
            shade(BRAND, 14))
