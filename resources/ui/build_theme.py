#!/usr/bin/env python3
"""Builds the installer's theme document and theme package.

The sources are UTF-8 XML (easier to review); the installer's engine reads
UTF-16LE with a byte-order mark, and the version trailer follows the theme
document's closing tag. The pictures are drawn here with the wizard's own
raster and palette (../art_draw.py), so that the engine-drawn progress window
and message box look like the wizard's pages: the blue wave band, the white
body, the white shield, rounded blue buttons.

With --art-header it also writes theme_art.h: for the pictures a test reads
off the screen, one pixel (in the picture's own coordinates) and its colour
there, so that tests read their expected colours from what was drawn.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

from art_draw import (BORDER, BRAND, BRAND_PRESSED, CLOSE_RED, ORANGE, PAGE, WHITE,  # noqa: E402
                      Canvas, shade, shield, shield_outline, write_png)
from art_text import Font, draw_text  # noqa: E402

THEME_TRAILER = '<!--Zeqskin ver="1.0.0.1001" crc=""-->'
PACKAGE_VERSION = "1.0.0.1011"  # the package's comment carries it

LIGHT_BLUE = (0x7F, 0xAE, 0xEC)  # the rings around the wizard's mark
PALE_BLUE = (0xA9, 0xC9, 0xF3)
DOT_IDLE = (0xD0, 0xDC, 0xEC)

LAYOUTS = ["MainFrame.xml", "Messagebox.xml"]

# The titles (style Black_33_12px) are dark grey: the windows' caption rows
# are white, the brand band starts below them.
CAPTION_LINE = (0xE3, 0xE8, 0xEF)
GLYPH = (0x66, 0x66, 0x66)
# The progress bar in the colours of its theme style (progress_install).
BAR_TRACK = (0xD5, 0xF9, 0xDF)
BAR_FILL = (0x34, 0xCD, 0x5D)
SUBLINE = (0xD8, 0xE7, 0xFB)

FONT = Font()


class Pictures:
    def __init__(self):
        self.canvases = {}  # name: canvas, in drawing order
        self.marks = []     # (name, part, x, y)

    def add(self, name, canvas):
        self.canvases[name] = canvas
        return canvas

    def mark(self, name, part, x, y):
        self.marks.append((name, part, x, y))

    def check(self):
        for name, part, x, y in self.marks:
            assert self.canvases[name].get(x, y)[3] == 255, (name, part)


# --- the parts ---------------------------------------------------------------

def cross(c, ox, oy, size, arm, width, rgb):
    m = (size - arm) / 2.0
    c.stroke([(ox + m, oy + m), (ox + size - m, oy + size - m)], width, rgb)
    c.stroke([(ox + size - m, oy + m), (ox + m, oy + size - m)], width, rgb)


def text_mark(c, rgb, box):
    """The first pixel of box a stroke of colour rgb covers whole."""
    x0, y0, x1, y1 = box
    return next((x, y) for y in range(y0, y1) for x in range(x0, x1) if c.get(x, y) == tuple(rgb) + (255,))


def caption_row(c, height):
    """The white caption row the dark title sits in, and its thin line."""
    c.rect(0, 0, c.width, height, WHITE)
    c.rect(0, height, c.width, height + 1, CAPTION_LINE)


def brand_band(c, top, bottom):
    """The brand band under the caption row, its lower edge a lighter
    double wave into the white body."""
    w = c.width
    c.rect(0, top, w, bottom, BRAND)
    c.shape(lambda x, y: y > bottom - 38 + 12 * math.sin(x / 120.0 + 0.8), 0, bottom - 54, w, bottom,
            shade(BRAND, 14))
    c.shape(lambda x, y: y < bottom + 18 * math.sin(x / float(w) * math.pi), 0, bottom - 10, w, bottom + 20,
            shade(BRAND, 14))


def glyph(art, name, size, draw):
    """A caption button's glyph on a clear square, marked at its middle."""
    c = Canvas(size, size)
    draw(c)
    art.add(name, c)
    art.mark(name, "glyph", size // 2, size // 2)


def open_rings(c, cx, cy, r):
    """The two open rings the wizard draws around its mark."""
    c.ring(cx, cy, r + 9, r + 12, (0x4F, 0x8F, 0xE4), 215, 145)
    c.ring(cx, cy, r, r + 2, LIGHT_BLUE, 35, 325)


def sparks(c, cx, cy, spots):
    for dx, dy, r in spots:
        c.circle(cx + dx, cy + dy, r, PALE_BLUE)


def emblem_shield(c, cx, cy):
    open_rings(c, cx, cy, 31)
    shield(c, cx, cy - 31, 52, 61, BRAND_PRESSED, BRAND_PRESSED)
    shield(c, cx, cy - 28, 46, 54, WHITE, BRAND)


def emblem_cloud(c, cx, cy):
    """A cloud with an arrow up: the update from the cloud."""
    open_rings(c, cx, cy, 31)
    for dx, dy, r in ((-14, 6, 14), (2, -4, 19), (17, 7, 13)):
        c.circle(cx + dx, cy + dy, r, WHITE)
    c.round_rect(cx - 28, cy + 4, cx + 30, cy + 20, 8, WHITE)
    c.rect(cx - 2, cy - 2, cx + 3, cy + 13, BRAND)
    c.polygon([(cx - 8, cy + 1), (cx + 0.5, cy - 10), (cx + 9, cy + 1)], BRAND)


def emblem_screen(c, cx, cy):
    """A screen with a tick on it: the computer in good hands."""
    open_rings(c, cx, cy, 31)
    c.round_rect(cx - 26, cy - 20, cx + 26, cy + 14, 4, WHITE)
    c.round_rect(cx - 22, cy - 16, cx + 22, cy + 10, 2, shade(BRAND, 14))
    c.rect(cx - 3, cy + 14, cx + 3, cy + 20, WHITE)
    c.round_rect(cx - 13, cy + 19, cx + 13, cy + 23, 2, WHITE)
    c.stroke([(cx - 9, cy - 3), (cx - 2, cy + 3), (cx + 10, cy - 9)], 3.2, WHITE)


def framed_body(c):
    """A one-pixel border below the band, as the wizard's pages have."""
    w, h = c.width, c.height
    c.rect(0, h - 1, w, h, BORDER)
    c.rect(0, 0, 1, h - 1, BORDER)
    c.rect(w - 1, 0, w, h - 1, BORDER)


# --- the progress window -----------------------------------------------------

FRAME_DOTS = [(286, 312), (300, 312), (314, 312)]
BANNER_BOTTOM = 270
EMBLEM_AT = (168, 150)
HEADLINE_X, HEADLINE_BASE, SUBLINE_BASE = 262, 142, 176

# One slide a frame: what the product does for the user, in its own words.
SLIDES = [
    ("全方位守护您的电脑", "病毒查杀、漏洞修复、主动防御，一步到位"),
    ("云端查杀 快速响应", "海量云端特征库，新威胁第一时间识别拦截"),
    ("轻巧流畅 不扰工作", "低资源占用，安全防护在后台安静运行"),
]


def progress_window(art):
    emblems = [emblem_shield, emblem_cloud, emblem_screen]
    for k, (emblem, (headline, subline)) in enumerate(zip(emblems, SLIDES)):
        name = "Images/frame_%d.png" % (k + 1)
        c = Canvas(600, 380)
        c.rect(0, 0, 600, 380, WHITE)
        caption_row(c, 32)
        brand_band(c, 33, BANNER_BOTTOM)
        cx, cy = EMBLEM_AT
        c.circle(cx, cy, 64, shade(BRAND, 8))
        emblem(c, cx, cy)
        sparks(c, cx, cy, ((-68, -14, 2.5), (-56, 22, 1.8), (68, -18, 2.2), (76, 16, 2.8), (52, 32, 1.6)))
        draw_text(c, FONT, headline, HEADLINE_X, HEADLINE_BASE, 26, WHITE)
        c.round_rect(HEADLINE_X + 1, HEADLINE_BASE + 10, HEADLINE_X + 37, HEADLINE_BASE + 13, 1.5, BAR_FILL)
        draw_text(c, FONT, subline, HEADLINE_X, SUBLINE_BASE, 14, SUBLINE)
        framed_body(c)
        # the carousel's dots: which of the three slides is on
        for i, (x, y) in enumerate(FRAME_DOTS):
            if i == k:
                c.round_rect(x - 5, y - 3, x + 5, y + 3, 3, BRAND)
            else:
                c.circle(x, y, 3, DOT_IDLE)
            art.mark(name, "dot%d" % i, x, y)
        art.mark(name, "band", 60, 100)
        art.mark(name, "caption", 400, 16)
        art.mark(name, "headline", *text_mark(c, WHITE, (HEADLINE_X, HEADLINE_BASE - 26, 600, HEADLINE_BASE + 4)))
        art.add(name, c)

    # the window's own canvas: what shows when the pictures are hidden (the
    # end view); the caption stays on a brand band for the white title
    c = Canvas(600, 380)
    c.rect(0, 0, 600, 380, PAGE)
    caption_row(c, 32)
    framed_body(c)
    art.add("skin.png", c)
    art.mark("skin.png", "caption", 400, 16)
    art.mark("skin.png", "body", 60, 100)

    # the end view's picture on the light page: the mark, large, in its rings
    c = Canvas(300, 260)
    cx, cy = 150, 120
    c.ring(cx, cy, 92, 96, (0xDC, 0xE8, 0xF8), 215, 145)
    c.ring(cx, cy, 80, 82, (0xC4, 0xD8, 0xF4), 35, 325)
    sparks(c, cx, cy, ((-112, -30, 3.5), (-98, 44, 2.5), (110, -40, 3), (118, 30, 4), (90, 70, 2.2)))
    shield(c, cx, cy - 72, 126, 148, BRAND_PRESSED, BRAND_PRESSED)
    shield(c, cx, cy - 66, 114, 134, BRAND, WHITE)
    art.add("Images/logo_pinxuan.png", c)
    art.mark("Images/logo_pinxuan.png", "logo", 150, 116)

    # caption glyphs on the white caption row: grey, thin, on nothing
    glyph(art, "Images/close.png", 24, lambda c: cross(c, 0, 0, 24, 9, 1.5, GLYPH))
    glyph(art, "Images/min.png", 24, lambda c: c.stroke([(7.5, 12.5), (16.5, 12.5)], 1.5, GLYPH))
    # the same glyphs on their hover faces
    c = Canvas(24, 24)
    c.round_rect(0, 0, 24, 24, 3, CLOSE_RED)
    cross(c, 0, 0, 24, 9, 1.5, WHITE)
    art.add("Images/close2.png", c)
    c = Canvas(24, 24)
    c.round_rect(0, 0, 24, 24, 3, (0xEC, 0xEF, 0xF3))
    c.stroke([(7.5, 12.5), (16.5, 12.5)], 1.5, GLYPH)
    art.add("Images/min2.png", c)

    c = Canvas(18, 18)
    shield(c, 9, 0.5, 15, 17, BRAND)
    art.add("Images/logo.png", c)

    # the bar: four state frames, each 3 | stretched | 3, round ends
    for name, face, frame_w in (("Images/progress_bkg.png", BAR_TRACK, 361),
                                ("Images/progress_fore.png", BAR_FILL, 361)):
        c = Canvas(frame_w * 4, 6)
        for k in range(4):
            c.round_rect(k * frame_w, 0, (k + 1) * frame_w, 6, 3, face)
        art.add(name, c)
        art.mark(name, "middle", frame_w // 2, 3)
    # the light at the fill's head: the fill brightening towards it
    c = Canvas(89 * 4, 6)
    for k in range(4):
        ox = k * 89
        c.round_rect(ox, 0, ox + 89, 6, 3, BAR_FILL)
        for x in range(3, 86):
            t = (x - 3) / 82.0
            rgb = tuple(int(round(b + (h - b) * t * t)) for b, h in zip(BAR_FILL, shade(BAR_FILL, 60)))
            for y in range(6):
                if c.get(ox + x, y)[3] == 255:
                    c.put(ox + x, y, rgb)
    art.add("Images/progress_light.png", c)


# --- the message box ---------------------------------------------------------

def box_background(emblem):
    c = Canvas(280, 320)
    c.rect(0, 0, 280, 320, WHITE)
    caption_row(c, 30)
    brand_band(c, 31, 150)
    emblem(c)
    framed_body(c)
    return c


def emblem_update(c):
    c.circle(140, 64, 24, WHITE)
    c.rect(136, 54, 145, 78, BRAND)
    c.polygon([(125, 60), (140.5, 43), (156, 60)], BRAND)
    sparks(c, 140, 64, ((-44, -10, 2.2), (40, -16, 2.5), (46, 14, 1.8)))


def emblem_privacy(c):
    shield(c, 140, 34, 50, 58, BRAND_PRESSED, BRAND_PRESSED)
    shield(c, 140, 37, 44, 52, WHITE, BRAND)
    sparks(c, 140, 64, ((-44, -10, 2.2), (40, -16, 2.5), (46, 14, 1.8)))


def emblem_virus(c):
    """The mark with a warning: the computer is not yet protected."""
    shield(c, 140, 34, 50, 58, BRAND_PRESSED, BRAND_PRESSED)
    c.polygon(shield_outline(140, 37, 44, 52), WHITE)  # the mark without its tick
    c.round_rect(136.5, 45, 143.5, 68, 3.5, ORANGE)
    c.circle(140, 76, 3.8, ORANGE)
    sparks(c, 140, 64, ((-44, -10, 2.2), (40, -16, 2.5), (46, 14, 1.8)))


# Where the box's groups differ: the middle of their emblems.
BOX_EMBLEM = (140, 50)


def message_box(art):
    for name, emblem in (("Images/Update.png", emblem_update), ("Images/Secret.png", emblem_privacy),
                         ("Images/Virus.png", emblem_virus)):
        art.add(name, box_background(emblem))
        art.mark(name, "band", 8, 60)
        art.mark(name, "emblem", *BOX_EMBLEM)
        art.mark(name, "caption", 240, 6)
    c = art.add("Images/skin.png", box_background(lambda c: None))

    for name, h in (("Images/Panel_small.png", 176), ("Images/Panel_big.png", 208)):
        c = Canvas(248, h)
        c.round_rect(0, 0, 248, h, 6, BORDER)
        c.round_rect(1, 1, 247, h - 1, 5, WHITE)
        art.add(name, c)
        art.mark(name, "face", 4, 14)

    for name, face in (("Images/button.png", BRAND), ("Images/blue_btn.png", BRAND),
                       ("Images/green_btn.png", BRAND), ("Images/btn_opensafe.png", BRAND_PRESSED)):
        c = Canvas(216, 40)
        c.round_rect(0, 0, 216, 40, 5, face)
        art.add(name, c)
    art.mark("Images/button.png", "face", 8, 8)

    glyph(art, "Images/MsgBox_Close.png", 30, lambda c: cross(c, 0, 0, 30, 10, 1.5, GLYPH))

    c = Canvas(16, 16)
    c.circle(8, 8, 7.5, BRAND)
    c.stroke([(4.5, 8.2), (7, 10.8), (11.5, 5.4)], 1.8, WHITE)
    art.add("Images/right.png", c)


def window_shadow(art):
    """Nine slices by the theme's margins (5 left, 3 top, 5 right, 7 bottom),
    the dark falling off outwards."""
    w = h = 24
    left, top, right, bottom = 5, 3, 5, 7
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            dx = max(left - x, x - (w - right - 1), 0) / float(left if x < left else right)
            dy = max(top - y, y - (h - bottom - 1), 0) / float(top if y < top else bottom)
            d = min(1.0, math.hypot(dx, dy))
            c.put(x, y, (0x10, 0x18, 0x28), int(round(70 * (1 - d) ** 2)) + 6)
    art.add("window_shadow.png", c)


def draw_all():
    art = Pictures()
    progress_window(art)
    message_box(art)
    window_shadow(art)
    art.check()
    return art


def write_header(path, art):
    lines = [
        "// Written by build_theme.py: for the UI package's pictures a test reads",
        "// off the screen, one pixel of the picture and its colour there.",
        "#pragma once",
        "#include <cstdint>",
        "#include <cstring>",
        "",
        "namespace theme_art {",
        "",
        "// x, y in the picture; argb with the picture's own alpha.",
        "struct Mark {",
        "    const char* picture;  // the file's name in the package",
        "    const char* part;",
        "    int x, y;",
        "    uint32_t argb;",
        "    uint32_t Rgb() const { return argb & 0xFFFFFF; }",
        "};",
        "",
        "constexpr Mark kMarks[] = {",
    ]
    for name, part, x, y in art.marks:
        r, g, b, a = art.canvases[name].get(x, y)
        lines.append('    {"%s", "%s", %d, %d, 0x%02X%02X%02X%02Xu},' % (name, part, x, y, a, r, g, b))
    lines += [
        "};",
        "",
        "// Null when the picture has no such mark.",
        "inline const Mark* FindMark(const char* picture, const char* part) {",
        "    for (const Mark& m : kMarks)",
        "        if (std::strcmp(m.picture, picture) == 0 && std::strcmp(m.part, part) == 0) return &m;",
        "    return nullptr;",
        "}",
        "",
        "}  // namespace theme_art",
        "",
    ]
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--theme", required=True)
    ap.add_argument("--package", required=True)
    ap.add_argument("--package-tool", required=True)
    ap.add_argument("--art-header")
    a = ap.parse_args()
    art = draw_all()

    with open(os.path.join(a.source, "theme_VurUruroroZoz.xml"), encoding="utf-8") as f:
        theme = f.read().rstrip("\n")
    os.makedirs(os.path.dirname(a.theme), exist_ok=True)
    with open(a.theme, "wb") as f:
        f.write(utf16(theme + "\r\n" + THEME_TRAILER + "\r\n"))

    stage = tempfile.mkdtemp(prefix="zeq-theme-")
    try:
        for layout in LAYOUTS:
            with open(os.path.join(a.source, "VurUruroroZoz", layout), encoding="utf-8") as f:
                text = f.read()
            with open(os.path.join(stage, layout), "wb") as f:
                f.write(utf16(text))
        for name, canvas in art.canvases.items():
            path = os.path.join(stage, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_png(path, canvas)
        cmd = [sys.executable, a.package_tool, "--skin-version", PACKAGE_VERSION, a.package, stage]
        subprocess.run(cmd, check=True)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    if a.art_header:
        write_header(a.art_header, art)


if __name__ == "__main__":
    main()
