#!/usr/bin/env python3
"""Stages the engine's test skin: layouts and themes become UTF-16LE (the
ones named with --no-bom without a byte-order mark), and the images are
drawn here so that the tests know every pixel.

  stage.py SKIN_SRC THEME_SRC OUT_SKIN_DIR OUT_THEME_FILE [--no-bom NAME ...]
"""
import os
import shutil
import struct
import sys
import zlib


def png(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)"""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    head = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + chunk(b'IDAT', zlib.compress(bytes(rows))) + chunk(b'IEND', b'')


# The button strip: four 80 x 30 frames, normal red, hot yellow, pressed
# magenta, disabled grey.
BUTTON_FRAMES = [(220, 30, 30, 255), (240, 220, 20, 255), (200, 20, 200, 255), (128, 128, 128, 255)]
# The bar: two 20 x 6 frames, normal dark blue, hot orange.
BAR_FRAMES = [(10, 20, 120, 255), (250, 140, 0, 255)]


def utf16(src, dst, bom):
    with open(src, encoding='utf-8') as fh:
        text = fh.read()
    with open(dst, 'wb') as fh:
        fh.write((b'\xff\xfe' if bom else b'') + text.replace('\n', '\r\n').encode('utf-16-le'))


def main(argv):
    skin_src, theme_src, out_skin, out_theme = argv[:4]
    no_bom = set(argv[5::2]) if len(argv) > 4 else set()
    if os.path.isdir(out_skin):
        shutil.rmtree(out_skin)
    os.makedirs(os.path.join(out_skin, 'Images'))
    for name in sorted(os.listdir(skin_src)):
        if name.endswith('.xml'):
            utf16(os.path.join(skin_src, name), os.path.join(out_skin, name), name not in no_bom)
    images = {
        'green.png': png(32, 32, lambda x, y: (20, 200, 40, 255)),
        'btn.png': png(320, 30, lambda x, y: BUTTON_FRAMES[x // 80]),
        'bar.png': png(40, 6, lambda x, y: BAR_FRAMES[x // 20]),
    }
    for name, data in images.items():
        with open(os.path.join(out_skin, 'Images', name), 'wb') as fh:
            fh.write(data)
    os.makedirs(os.path.dirname(out_theme), exist_ok=True)
    utf16(theme_src, out_theme, True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
