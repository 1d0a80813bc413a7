#!/usr/bin/env python3
"""Draws the installer's pictures and writes them as PNG resources.

Standard library only: the pixels are drawn here with the raster and the
PNG writer of ../art_draw.py, which the UI package's pictures share.
Besides the pictures it writes

  installer_art.rc  the PNG resources and icon 128, for the installer's
                    resource script and the tests' programs to include;
  test_art.rc       the pictures only the tests' programs carry;
  installer_art.h   the picture table and the marks: for each frame of a
                    strip and each slice a control cuts, one pixel (in the
                    picture's own coordinates) and the colour it has there.
                    Every frame and slice has a colour of its own, so one
                    pixel read off a window tells which frame or slice was
                    drawn there. Tests read their expected colours from it.

The style is flat: solid faces, one brand blue, thin borders, small corner
radii. Where a control stretches a slice, the slice is one colour along the
stretched direction so that stretching keeps its look.

Usage: make_installer_art.py --out DIR
"""

import argparse
import math
import os
import struct
import sys

# The drawing helpers and the palette are shared with the UI package's
# pictures, so that the engine-drawn windows match the wizard.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

from art_text import Font, draw_text, text_width  # noqa: E402
from art_draw import (BORDER, BRAND, BRAND_DISABLED, BRAND_HOVER, BRAND_PRESSED, CLOSE_RED, INK,  # noqa: E402
                      ORANGE, ORANGE_DISABLED, ORANGE_HOVER, ORANGE_PRESSED, PAGE, SECONDARY_FACES, TITLE_BAND,
                      WHITE, Canvas, shade, shield, wave_header, write_png)


FONT = Font()

# The progress bar's test pictures, in test_art.rc only.
TEST_TRACK, TEST_FILL = 900, 901


def write_ico(path, canvases):
    """Uncompressed 32-bit DIB entries with their AND masks: Windows XP reads
    no PNG-compressed icon."""
    images = []
    for c in canvases:
        xor = bytearray()
        for y in range(c.height - 1, -1, -1):
            for x in range(c.width):
                r, g, b, a = c.get(x, y)
                xor += bytes((b, g, r, a))
        mask_stride = ((c.width + 31) // 32) * 4
        mask = bytearray()
        for y in range(c.height - 1, -1, -1):
            row = bytearray(mask_stride)
            for x in range(c.width):
                if c.get(x, y)[3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            mask += row
        header = struct.pack("<IiiHHIIiiII", 40, c.width, c.height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append(header + bytes(xor) + bytes(mask))
    out = struct.pack("<HHH", 0, 1, len(canvases))
    offset = 6 + 16 * len(canvases)
    for c, data in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.width % 256, c.height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


# --- the marks ---------------------------------------------------------------

class Art:
    def __init__(self):
        self.pictures = []  # (id, canvas, frames)
        self.marks = []     # (id, part, x, y)
        self.test_only = set()  # ids only the tests' programs carry

    def add(self, pid, canvas, frames=1, test_only=False):
        self.pictures.append((pid, canvas, frames))
        if test_only:
            self.test_only.add(pid)
        return canvas

    def mark(self, pid, part, x, y):
        self.marks.append((pid, part, x, y))

    def canvas_of(self, pid):
        return next(c for p, c, _ in self.pictures if p == pid)

    def check(self):
        """Every mark is opaque or carries its alpha, and no two marks of one
        picture that name different parts share a colour."""
        for pid, canvas, frames in self.pictures:
            assert canvas.width % frames == 0, pid
            seen = {}
            for p, part, x, y in self.marks:
                if p != pid:
                    continue
                colour = canvas.get(x, y)
                assert colour[3] > 0, (pid, part)
                assert colour not in seen.values(), (pid, part, colour, seen)
                seen[part] = colour


# --- the pictures ------------------------------------------------------------

def button_strip(art, pid, width, height, faces, radius=4, border=None):
    frames = len(faces)
    fw = width // frames
    c = Canvas(width, height)
    for k, face in enumerate(faces):
        c.round_rect(k * fw, 0, k * fw + fw, height, radius, border[k] if border else face)
        if border:
            c.round_rect(k * fw + 1, 1, k * fw + fw - 1, height - 1, max(0, radius - 1), face)
        art.mark(pid, "frame%d" % k, k * fw + fw // 2, 3)
    art.add(pid, c, frames)


def caption_strip(art, pid, size, glyph, faces, glyph_rgb, top_line=None):
    """Caption buttons: a square face a frame, a thin glyph; top_line carries
    a band's accent line on across the button."""
    frames = len(faces)
    c = Canvas(size * frames, size)
    for k, face in enumerate(faces):
        c.rect(k * size, 0, k * size + size, size, face)
        if top_line:
            c.rect(k * size, 0, k * size + size, 2, top_line)
        ox = k * size
        m = size * 0.35
        if glyph == "close":
            c.stroke([(ox + m, m), (ox + size - m, size - m)], 1.4, glyph_rgb[k])
            c.stroke([(ox + size - m, m), (ox + m, size - m)], 1.4, glyph_rgb[k])
        else:
            c.stroke([(ox + m, size / 2.0), (ox + size - m, size / 2.0)], 1.4, glyph_rgb[k])
        art.mark(pid, "frame%d" % k, ox + 2, 2)
    art.add(pid, c, frames)


def backgrounds(art):
    # 202: the startup page of a fresh install, a tall brand header with a
    # wave for the page's picture (304) to stand in.
    c = Canvas(600, 380)
    c.rect(0, 0, 600, 380, PAGE)
    wave_header(c)
    shield(c, 37, 8, 18, 21, WHITE, BRAND)
    c.rect(0, 379, 600, 380, BORDER)
    c.rect(0, 150, 1, 379, BORDER)
    c.rect(599, 150, 600, 379, BORDER)
    art.add(202, c)
    art.mark(202, "header", 20, 20)
    art.mark(202, "body", 300, 300)

    # 1100: every other page, and the startup page of an upgrade: the
    # brand band of the caption (the pages start below its 32 rows) over a
    # light page.
    band = BRAND
    c = Canvas(600, 380)
    c.rect(0, 0, 600, 380, PAGE)
    c.rect(0, 0, 600, 32, band)
    c.rect(0, 32, 600, 33, shade(band, -20))
    shield(c, 37, 6, 16, 19, WHITE, band)
    c.rect(0, 379, 600, 380, BORDER)
    c.rect(0, 33, 1, 379, BORDER)
    c.rect(599, 33, 600, 379, BORDER)
    art.add(1100, c)
    art.mark(1100, "header", 20, 20)
    art.mark(1100, "body", 300, 300)


def shadow(art):
    """Nine slices by the shadow's margins (5 left, 3 top, 5 right, 7 bottom);
    dark, its alpha falling off outwards, each slice its own dark tint."""
    w = h = 24
    left, top, right, bottom = 5, 3, 5, 7
    c = Canvas(w, h)
    cols = [(0, left), (left, w - right), (w - right, w)]
    rows = [(0, top), (top, h - bottom), (h - bottom, h)]
    names = [["top_left", "top", "top_right"], ["left", "centre", "right"],
             ["bottom_left", "bottom", "bottom_right"]]
    for j, (y0, y1) in enumerate(rows):
        for i, (x0, x1) in enumerate(cols):
            tint = (0x10 + 4 * i, 0x18 + 4 * j, 0x28)
            for y in range(y0, y1):
                for x in range(x0, x1):
                    dx = max(left - x, x - (w - right - 1), 0) / float(left if x < left else right)
                    dy = max(top - y, y - (h - bottom - 1), 0) / float(top if y < top else bottom)
                    d = min(1.0, math.hypot(dx, dy))
                    alpha = int(round(70 * (1 - d) ** 2)) + 6
                    c.put(x, y, tint, alpha)
            art.mark(246, names[j][i], (x0 + x1) // 2, (y0 + y1) // 2)
    art.add(246, c)


def message_box(art):
    c = Canvas(380, 190)
    # rows 0-29: the title band, drawn as it is. Light, since the box writes
    # its title and close glyph in mid grey; a thin brand line keeps it ours.
    c.rect(0, 0, 380, 30, TITLE_BAND)
    c.rect(0, 0, 380, 2, BRAND)
    c.rect(0, 30, 380, 187, WHITE)          # the band that stretches
    c.rect(0, 30, 1, 187, BORDER)
    c.rect(379, 30, 380, 187, BORDER)
    c.rect(0, 187, 380, 190, (0xD5, 0xDD, 0xE8))  # the last 3 rows
    c.rect(0, 189, 380, 190, BORDER)
    art.add(227, c)
    art.mark(227, "top", 190, 15)
    art.mark(227, "middle", 190, 100)
    art.mark(227, "bottom", 190, 188)

    info = Canvas(48, 48)
    info.circle(24, 24, 21, BRAND)
    info.circle(24, 14.5, 2.8, WHITE)
    info.round_rect(21.5, 20, 26.5, 36, 2, WHITE)
    art.add(228, info)
    art.mark(228, "face", 24, 8)

    ask = Canvas(48, 48)
    ask.circle(24, 24, 21, ORANGE)
    ask.ring(24, 18, 4.5, 8.5, WHITE, 280, 150)
    ask.stroke([(28.0, 23.5), (24, 27), (24, 30)], 4, WHITE)
    ask.circle(24, 36, 2.6, WHITE)
    art.add(231, ask)
    art.mark(231, "face", 24, 8)

    # outlined faces: the box's captions are grey, unreadable on a filled brand face
    button_strip(art, 316, 384, 28, SECONDARY_FACES, radius=3,
                 border=[BRAND, BRAND_HOVER, BRAND_PRESSED, BRAND_DISABLED])
    caption_strip(art, 219, 30, "close", [TITLE_BAND, CLOSE_RED, shade(CLOSE_RED, -30), shade(TITLE_BAND, -8)],
                  [(0x66, 0x66, 0x66), WHITE, WHITE, (0xC0, 0xC4, 0xCA)], top_line=BRAND)


def check_box(art):
    """12 frames 4c + k: c unchecked, checked, indeterminate; k normal, hover,
    pressed, unused. The corner pixel (1, 1) inside the border tells the
    frame: each frame's face is its own colour."""
    c = Canvas(192, 16)
    faces = [
        [WHITE, (0xEA, 0xF3, 0xFF), (0xD4, 0xE6, 0xFF), (0xF0, 0xF0, 0xF0)],
        [BRAND, BRAND_HOVER, BRAND_PRESSED, (0x9F, 0xB4, 0xD0)],
        [(0xF5, 0xF9, 0xFF), (0xE4, 0xEE, 0xFD), (0xCC, 0xDF, 0xFA), (0xED, 0xED, 0xED)],
    ]
    borders = [[(0x9A, 0xA6, 0xB5), BRAND, BRAND_PRESSED, (0xC0, 0xC0, 0xC0)],
               [BRAND, BRAND_HOVER, BRAND_PRESSED, (0x9F, 0xB4, 0xD0)],
               [(0x9A, 0xA6, 0xB5), BRAND, BRAND_PRESSED, (0xC0, 0xC0, 0xC0)]]
    for state in range(3):
        for k in range(4):
            f = 4 * state + k
            ox = f * 16
            c.round_rect(ox + 1, 1, ox + 15, 15, 2.5, borders[state][k])
            c.round_rect(ox + 2, 2, ox + 14, 14, 1.5, faces[state][k])
            if state == 1:
                c.stroke([(ox + 4.5, 8.2), (ox + 7, 10.8), (ox + 11.5, 5.4)], 1.8, WHITE)
            elif state == 2:
                c.rect(ox + 5, 5, ox + 11, 11, BRAND if k != 3 else (0x9F, 0xB4, 0xD0))
            art.mark(247, "frame%d" % f, ox + 3, 3)
    art.add(247, c, 12)


def bar_fixtures(art):
    """A track and a fill for the progress bar's own tests (the installer
    carries none: its page gives the bar no pictures): 5 | stretched | 5,
    solid along the bar."""
    for pid, border, face in ((TEST_TRACK, (0xD9, 0xE1, 0xEB), (0xE6, 0xEC, 0xF3)),
                              (TEST_FILL, BRAND_PRESSED, BRAND)):
        c = Canvas(80, 20)
        left, right = shade(face, -2), shade(face, -3)
        for y in range(20):
            for x in range(80):
                edge = y == 0 or y == 19
                rgb = border if edge else left if x < 5 else right if x >= 75 else face
                c.put(x, y, rgb)
        art.add(pid, c, test_only=True)
        art.mark(pid, "left", 2, 10)
        art.mark(pid, "middle", 40, 10)
        art.mark(pid, "right", 77, 10)


def words(art, pid, text, size, height, rgb):
    """A line of text on a clear ground, as tall as height; marked where a
    stroke covers a pixel whole."""
    width = int(math.ceil(text_width(FONT, text, size))) + 2
    c = Canvas(width, height)
    draw_text(c, FONT, text, 1, height / 2.0 + 0.38 * size, size, rgb)
    art.add(pid, c)
    x, y = next((x, y) for y in range(height) for x in range(width) if c.get(x, y) == tuple(rgb) + (255,))
    art.mark(pid, "text", x, y)


def edit_frame(art):
    """The path field's frame: 4 | stretched | 4."""
    c = Canvas(40, 32)
    for y in range(32):
        for x in range(40):
            edge = y in (0, 31) or x in (0, 39)
            rgb = BORDER if edge else (0xFB, 0xFC, 0xFE) if x < 4 else (0xFA, 0xFB, 0xFD) if x >= 36 else WHITE
            c.put(x, y, rgb)
    art.add(313, c)
    art.mark(313, "left", 2, 16)
    art.mark(313, "middle", 20, 16)
    art.mark(313, "right", 37, 16)


SEGMENTS = {  # a b c d e f g
    0: "abcdef", 1: "bc", 2: "abdeg", 3: "abcdg", 4: "bcfg",
    5: "acdfg", 6: "acdefg", 7: "abc", 8: "abcdefg", 9: "abcdfg",
}


def digits(art):
    """Ten 16 x 20 frames of seven-segment digits; each digit's segments in
    a blue of its own, so a lit segment tells the digit."""
    c = Canvas(160, 20)
    for d in range(10):
        ox = d * 16
        rgb = (0x1E, 0x6F, 0xD0 + d)
        x0, x1, y0, ym, y1 = ox + 3.5, ox + 12.5, 2.0, 10.0, 18.0
        t, g = 2.8, 0.5
        seg = {
            "a": [(x0 + g, y0), (x1 - g, y0)], "d": [(x0 + g, y1), (x1 - g, y1)],
            "g": [(x0 + g, ym), (x1 - g, ym)], "f": [(x0, y0 + g), (x0, ym - g)],
            "b": [(x1, y0 + g), (x1, ym - g)], "e": [(x0, ym + g), (x0, y1 - g)],
            "c": [(x1, ym + g), (x1, y1 - g)],
        }
        for s in SEGMENTS[d]:
            (ax, ay), (bx, by) = seg[s]
            if ay == by:
                c.polygon([(ax, ay), (ax + t / 2, ay - t / 2), (bx - t / 2, by - t / 2), (bx, by),
                           (bx - t / 2, by + t / 2), (ax + t / 2, ay + t / 2)], rgb)
            else:
                c.polygon([(ax, ay), (ax + t / 2, ay + t / 2), (bx + t / 2, by - t / 2), (bx, by),
                           (bx - t / 2, by - t / 2), (ax - t / 2, ay + t / 2)], rgb)
        s = SEGMENTS[d][0]
        (ax, ay), (bx, by) = seg[s]
        art.mark(310, "frame%d" % d, int((ax + bx) / 2), int((ay + by) / 2))
    art.add(310, c, 10)

    pct = Canvas(16, 20)
    pct.ring(4.5, 5.5, 1.2, 3.2, BRAND)
    pct.ring(11.5, 14.5, 1.2, 3.2, BRAND)
    pct.stroke([(12.5, 3), (3.5, 17)], 2.0, BRAND)
    art.add(308, pct)
    art.mark(308, "glyph", *next((x, y) for y in range(20) for x in range(16) if pct.get(x, y) == BRAND + (255,)))

    # the words before the value and the idle words, in the page's ink; as
    # tall as a digit and a pixel over and under it
    words(art, 311, "正在下载:", 16, 22, INK)
    words(art, 309, "准备中...", 16, 22, INK)


def ring(art):
    """The progress ring: a light track and a blue arc whose tail fades into
    it; the page turns the picture around its centre."""
    c = Canvas(185, 185)
    cx = cy = 92.5
    r0, r1 = 78.0, 88.0
    track = (0xE3, 0xEA, 0xF4)
    head = 352.0   # the arc ends here (degrees clockwise from 12 o'clock)
    span = 150.0   # and starts this far back, fading from the track colour

    def colour_at(px, py):
        a = math.degrees(math.atan2(px - cx, cy - py)) % 360
        back = (head - a) % 360
        if back > span:
            return track
        mix = 1 - back / span
        return tuple(t + (b - t) * mix for t, b in zip(track, BRAND))

    for y in range(185):
        for x in range(185):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if d < r0 - 1 or d > r1 + 1:
                continue
            hits, acc = 0, [0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                    if r0 <= math.hypot(px - cx, py - cy) <= r1:
                        hits += 1
                        col = colour_at(px, py)
                        for i in range(3):
                            acc[i] += col[i]
            if not hits:
                continue
            rgb = tuple(int(round(v / hits)) for v in acc)
            if hits == 16:
                c.put(x, y, rgb)
            else:
                c.blend(x, y, rgb, hits / 16.0)
    # the head's round end
    ex = cx + (r0 + r1) / 2 * math.sin(math.radians(head))
    ey = cy - (r0 + r1) / 2 * math.cos(math.radians(head))
    c.circle(ex, ey, (r1 - r0) / 2, BRAND)
    art.add(307, c)
    art.mark(307, "track", 92, 175)    # 6 o'clock, on the track
    art.mark(307, "head", 71, 12)      # just behind the head


def framed(width, height):
    """A white field with a one-pixel border."""
    c = Canvas(width, height, BORDER + (255,))
    c.rect(1, 1, width - 1, height - 1, WHITE)
    return c


def page_pictures(art):
    # The startup page's picture, over the brand header: the mark in white
    # inside two open rings in lighter blues, a few sparks beside it.
    anim = Canvas(320, 80)
    anim.ring(160, 36, 40, 43, (0x4F, 0x8F, 0xE4), 215, 145)
    anim.ring(160, 36, 31, 33, (0x7F, 0xAE, 0xEC), 35, 325)
    for x, y, r in ((92, 22, 2.5), (104, 58, 1.8), (228, 18, 2.2), (236, 52, 2.8), (212, 68, 1.6)):
        anim.circle(x, y, r, (0xA9, 0xC9, 0xF3))
    # outlined, so that the mark also stands on the light page of an upgrade
    shield(anim, 160, 5, 52, 61, BRAND_PRESSED, BRAND_PRESSED)
    shield(anim, 160, 8, 46, 54, WHITE, BRAND)
    art.add(304, anim)
    art.mark(304, "logo", 160, 6)

    title = Canvas(24, 24)
    shield(title, 12, 1, 20, 22, BRAND)
    art.add(305, title)
    art.mark(305, "logo", 12, 6)

    art.add(298, framed(415, 120))
    art.mark(298, "face", 200, 60)

    row = Canvas(16, 1)
    row.rect(0, 0, 16, 1, (0xE6, 0xEB, 0xF2))
    art.add(317, row)
    art.mark(317, "line", 8, 0)

    item = Canvas(16, 16)
    item.round_rect(1, 2, 15, 14, 2, BRAND)
    item.rect(2, 6, 14, 7, WHITE)
    item.round_rect(6, 2, 10, 9, 1, (0xB9, 0xD2, 0xF2))
    art.add(318, item)
    art.mark(318, "face", 3, 10)

    never = Canvas(16, 16)
    never.round_rect(2, 2, 14, 14, 3, BRAND_DISABLED)
    art.add(226, never)
    art.mark(226, "face", 8, 8)

    arrow = Canvas(16, 16)
    arrow.polygon([(4, 6), (12, 6), (8, 11)], INK)
    art.add(281, arrow)
    art.mark(281, "glyph", 8, 7)
    art.add(282, framed(200, 24))
    art.mark(282, "face", 100, 12)


def buttons(art):
    # one-click install (207) and its upgrade form (229): wide, bold faces
    button_strip(art, 207, 528, 40, [BRAND, BRAND_HOVER, BRAND_PRESSED, BRAND_DISABLED], radius=5)
    button_strip(art, 229, 528, 40, [ORANGE, ORANGE_HOVER, ORANGE_PRESSED, ORANGE_DISABLED], radius=5)
    # outlined secondary buttons
    button_strip(art, 1103, 512, 40, SECONDARY_FACES, radius=5,
                 border=[BRAND, BRAND_HOVER, BRAND_PRESSED, BRAND_DISABLED])
    grey_faces = [(0xF4, 0xF6, 0xF9), (0xEA, 0xEE, 0xF3), (0xDD, 0xE3, 0xEA), (0xF7, 0xF8, 0xFA)]
    button_strip(art, 312, 512, 40, grey_faces, radius=5,
                 border=[BORDER, (0xA9, 0xB6, 0xC7), (0x97, 0xA5, 0xB8), (0xE0, 0xE5, 0xEB)])
    button_strip(art, 331, 224, 32, [BRAND, BRAND_HOVER, BRAND_PRESSED, BRAND_DISABLED], radius=4)
    button_strip(art, 265, 240, 28, grey_faces, radius=4,
                 border=[BORDER, (0xA9, 0xB6, 0xC7), (0x97, 0xA5, 0xB8), (0xE0, 0xE5, 0xEB)])
    for pid, face in ((1048, BRAND), (1051, ORANGE)):
        button_strip(art, pid, 120, 36, [face], radius=5)
    # the main dialog's caption buttons sit on the brand band of either
    # page background, in its colour at rest
    caption_strip(art, 319, 24, "close", [BRAND, CLOSE_RED, shade(CLOSE_RED, -30), shade(BRAND, 18)],
                  [WHITE, WHITE, WHITE, (0x9D, 0xBC, 0xE8)])
    caption_strip(art, 220, 24, "minimise", [BRAND, BRAND_HOVER, BRAND_PRESSED, shade(BRAND, 18)],
                  [WHITE, WHITE, WHITE, (0x9D, 0xBC, 0xE8)])


def icon(size):
    c = Canvas(size, size)
    shield(c, size / 2.0, size * 0.04, size * 0.84, size * 0.92, BRAND)
    return c


def write_header(path, art):
    lines = [
        "// Written by make_installer_art.py: the installer's pictures and, for",
        "// each frame and slice, one pixel of the picture and its colour there.",
        "#pragma once",
        "#include <cstdint>",
        "#include <cstring>",
        "",
        "namespace installer_art {",
        "",
        "struct Picture {",
        "    unsigned id;",
        "    int width, height;",
        "    int frames;  // frames of equal width side by side",
        "    bool testOnly;  // in test_art.rc: the installer does not carry it",
        "};",
        "",
        "// x, y in the picture; argb with the picture's own alpha.",
        "struct Mark {",
        "    unsigned id;",
        "    const char* part;  // \"frame<k>\" for strips; slices by name",
        "    int x, y;",
        "    uint32_t argb;",
        "    uint32_t Rgb() const { return argb & 0xFFFFFF; }",
        "    int Alpha() const { return (int)(argb >> 24); }",
        "};",
        "",
        "constexpr Picture kPictures[] = {",
    ]
    for pid, c, frames in art.pictures:
        lines.append("    {%d, %d, %d, %d, %s}," % (pid, c.width, c.height, frames,
                                                 "true" if pid in art.test_only else "false"))
    lines += ["};", "", "// The progress bar's test pictures.",
              "constexpr unsigned kTestTrack = %d, kTestFill = %d;" % (TEST_TRACK, TEST_FILL),
              "", "constexpr Mark kMarks[] = {"]
    for pid, part, x, y in art.marks:
        r, g, b, a = art.canvas_of(pid).get(x, y)
        lines.append('    {%d, "%s", %d, %d, 0x%02X%02X%02X%02Xu},' % (pid, part, x, y, a, r, g, b))
    lines += [
        "};",
        "",
        "// Null when the picture has no such mark.",
        "inline const Mark* FindMark(unsigned id, const char* part) {",
        "    for (const Mark& m : kMarks)",
        "        if (m.id == id && std::strcmp(m.part, part) == 0) return &m;",
        "    return nullptr;",
        "}",
        "inline const Picture* FindPicture(unsigned id) {",
        "    for (const Picture& p : kPictures)",
        "        if (p.id == id) return &p;",
        "    return nullptr;",
        "}",
        "",
        "}  // namespace installer_art",
        "",
    ]
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    art = Art()
    backgrounds(art)
    shadow(art)
    message_box(art)
    check_box(art)
    edit_frame(art)
    bar_fixtures(art)
    digits(art)
    ring(art)
    page_pictures(art)
    buttons(art)
    art.check()

    rc = ["// Written by make_installer_art.py.", ""]
    test_rc = ["// Written by make_installer_art.py: pictures only the tests carry.", ""]
    for pid, canvas, _ in art.pictures:
        name = "png_%d.png" % pid
        write_png(os.path.join(out, name), canvas)
        (test_rc if pid in art.test_only else rc).append(
            '%d PNG "%s"' % (pid, os.path.join(out, name).replace("\\", "/")))
    with open(os.path.join(out, "test_art.rc"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(test_rc) + "\n")
    write_ico(os.path.join(out, "icon_128.ico"), [icon(16), icon(32)])
    rc.append('128 ICON "%s"' % os.path.join(out, "icon_128.ico").replace("\\", "/"))
    write_header(os.path.join(out, "installer_art.h"), art)
    with open(os.path.join(out, "installer_art.rc"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(rc) + "\n")


if __name__ == "__main__":
    main()
