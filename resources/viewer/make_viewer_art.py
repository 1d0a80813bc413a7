#!/usr/bin/env python3
"""Builds the agreement viewer's art and theme files into one folder.

    make_viewer_art.py SOURCE_DIR OUTPUT_DIR

OUTPUT_DIR receives:
  Covenview.ico               the window icon, seven sizes 16..256
  theme_cv.xml                SOURCE_DIR/theme_cv.xml as UTF-16LE with a byte-order mark
  ui/MainWnd.xml              SOURCE_DIR/MainWnd.xml as UTF-16LE with a byte-order mark
  ui/image/btn_close.png      four-state strips (normal, hot, pressed, disabled)
  ui/image/btn_min.png
  ui/image/scrollv/scrollbar_thumb.png
  ui/image/window_shadow.png
The images are drawn here, so the output is the same on every build.
Python 3 standard library only.
"""
import os
import struct
import sys
import zlib


def png(width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def canvas(width, height, colour=(0, 0, 0, 0)):
    return [[colour for _ in range(width)] for _ in range(height)]


def button_strip(size, glyph, tints):
    """Four frames side by side; glyph(x, y, size) says whether a pixel is ink."""
    rows = canvas(size * len(tints), size)
    for frame, (background, ink) in enumerate(tints):
        for y in range(size):
            for x in range(size):
                rows[y][frame * size + x] = ink if glyph(x, y, size) else background
    return rows


def close_glyph(x, y, size):
    lo, hi = size // 3, size - size // 3 - 1
    return lo <= x <= hi and lo <= y <= hi and (abs(x - y) <= 0 or abs(x + y - (size - 1)) <= 0)


def min_glyph(x, y, size):
    lo, hi = size // 3, size - size // 3 - 1
    return lo <= x <= hi and y == size // 2 + 2


BUTTON_TINTS = [
    ((255, 255, 255, 0), (120, 120, 120, 255)),   # normal
    ((232, 232, 232, 255), (51, 51, 51, 255)),    # hot
    ((210, 210, 210, 255), (20, 20, 20, 255)),    # pressed
    ((255, 255, 255, 0), (200, 200, 200, 255)),   # disabled
]
CLOSE_TINTS = [BUTTON_TINTS[0], ((232, 17, 35, 255), (255, 255, 255, 255)),
               ((180, 12, 28, 255), (255, 255, 255, 255)), BUTTON_TINTS[3]]


def scrollbar_thumb():
    # Four frames of 14 x 12: the ends (4 px) stretch around a 4 px middle.
    shades = [(205, 205, 205, 255), (170, 170, 170, 255), (140, 140, 140, 255), (230, 230, 230, 255)]
    rows = canvas(14 * 4, 12)
    for frame, shade in enumerate(shades):
        for y in range(12):
            for x in range(14):
                inside = 3 <= x <= 10 and not ((y in (0, 11)) and x in (3, 10))
                rows[y][frame * 14 + x] = shade if inside else (0, 0, 0, 0)
    return rows


def window_shadow():
    # A soft edge: alpha falls off over the outer 5 pixels of a 24 x 24 tile.
    size, edge = 24, 5
    rows = canvas(size, size)
    for y in range(size):
        for x in range(size):
            d = min(x, y, size - 1 - x, size - 1 - y)
            alpha = 0 if d >= edge else int(60 * (d + 1) / edge)
            rows[y][x] = (0, 0, 0, alpha if d < edge else 0)
    return rows


def icon_pixels(size):
    """A page with text lines on a blue rounded square."""
    rows = canvas(size, size)
    radius = max(2, size // 6)
    for y in range(size):
        for x in range(size):
            cx = min(max(x, radius), size - 1 - radius)
            cy = min(max(y, radius), size - 1 - radius)
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                rows[y][x] = (30, 120, 215, 255)
    left, right = size * 5 // 16, size - size * 5 // 16
    top, bottom = size * 3 // 16, size - size * 3 // 16
    for y in range(top, bottom):
        for x in range(left, right):
            rows[y][x] = (255, 255, 255, 255)
    step = max(2, size // 8)
    for y in range(top + step, bottom - step // 2, step):
        for x in range(left + max(1, size // 16), right - max(1, size // 16)):
            for t in range(max(1, size // 32)):
                if y + t < bottom:
                    rows[y + t][x] = (120, 150, 190, 255)
    return rows


def ico_dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def ico(sizes):
    images = []
    for size in sizes:
        rows = icon_pixels(size)
        # The largest size as PNG, as the system's own icons keep it.
        images.append((size, png(size, size, rows) if size >= 256 else ico_dib(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def to_utf16(source, target):
    with open(source, "r", encoding="utf-8") as f:
        text = f.read()
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    write(target, b"\xff\xfe" + text.encode("utf-16-le"))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    write(os.path.join(out, "Covenview.ico"), ico([16, 24, 32, 48, 64, 128, 256]))
    to_utf16(os.path.join(source, "theme_cv.xml"), os.path.join(out, "theme_cv.xml"))
    ui = os.path.join(out, "ui")
    to_utf16(os.path.join(source, "MainWnd.xml"), os.path.join(ui, "MainWnd.xml"))
    write(os.path.join(ui, "image", "btn_close.png"), png(96, 24, button_strip(24, close_glyph, CLOSE_TINTS)))
    write(os.path.join(ui, "image", "btn_min.png"), png(96, 24, button_strip(24, min_glyph, BUTTON_TINTS)))
    write(os.path.join(ui, "image", "scrollv", "scrollbar_thumb.png"), png(56, 12, scrollbar_thumb()))
    write(os.path.join(ui, "image", "window_shadow.png"), png(24, 24, window_shadow()))


if __name__ == "__main__":
    main()
