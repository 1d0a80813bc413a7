#!/usr/bin/env python3
"""Builds the installer's theme document and theme package.

The sources are UTF-8 XML (easier to review); the installer's engine reads
UTF-16LE with a byte-order mark, and the version trailer follows the theme
document's closing tag. The pictures are drawn here: plain colour fields
with a frame, one colour per picture, so that a screenshot tells which
picture is on screen.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

THEME_TRAILER = '<!--Zeqskin ver="1.0.0.1001" crc=""-->'
PACKAGE_VERSION = "1.0.0.1011"  # the package's comment carries it

# name: (width, height, fill ARGB, frame ARGB or None)
PICTURES = {
    "skin.png": (600, 380, 0xFFF4F7FB, None),
    "window_shadow.png": (24, 24, 0x40000000, None),
    "Images/logo.png": (18, 18, 0xFF0095FC, None),
    "Images/logo_pinxuan.png": (300, 260, 0xFF34CD5D, 0xFF1E8C3A),
    "Images/close.png": (24, 24, 0xFFE04343, None),
    "Images/min.png": (24, 24, 0xFF7A7A7A, None),
    "Images/min2.png": (24, 24, 0xFF5A5A5A, None),
    "Images/close2.png": (24, 24, 0xFFC02020, None),
    "Images/MsgBox_Close.png": (30, 30, 0xFFE04343, None),
    "Images/frame_1.png": (600, 380, 0xFF2C6FD6, None),
    "Images/frame_2.png": (600, 380, 0xFF7A3FD0, None),
    "Images/frame_3.png": (600, 380, 0xFF1FA6A0, None),
    # four equal state frames side by side
    "Images/progress_bkg.png": (361 * 4, 6, 0xFFD5F9DF, None),
    "Images/progress_fore.png": (361 * 4, 6, 0xFF34CD5D, None),
    "Images/progress_light.png": (89 * 4, 6, 0xFFB8F5C8, None),
    "Images/button.png": (216, 40, 0xFF1677FF, None),
    "Images/blue_btn.png": (216, 40, 0xFF1677FF, None),
    "Images/green_btn.png": (216, 40, 0xFF34CD5D, None),
    "Images/btn_opensafe.png": (216, 40, 0xFF0095FC, None),
    "Images/skin.png": (280, 320, 0xFFF4F7FB, None),
    "Images/Panel_small.png": (248, 176, 0xFFFFFFFF, 0xFFDDDDDD),
    "Images/Panel_big.png": (248, 208, 0xFFFFFFFF, 0xFFDDDDDD),
    "Images/Secret.png": (280, 320, 0xFF2FA84F, None),
    "Images/Update.png": (280, 320, 0xFF2C6FD6, None),
    "Images/Virus.png": (280, 320, 0xFFD64541, None),
    "Images/right.png": (16, 16, 0xFF34CD5D, None),
}

LAYOUTS = ["MainFrame.xml", "Messagebox.xml"]


def png(width, height, fill, frame):
    def rgba(c):
        return bytes(((c >> 16) & 255, (c >> 8) & 255, c & 255, (c >> 24) & 255))

    inner, edge = rgba(fill), rgba(frame if frame is not None else fill)
    rows = []
    for y in range(height):
        if y == 0 or y == height - 1:
            row = edge * width
        else:
            row = edge + inner * (width - 2) + edge if width > 1 else edge
        rows.append(b"\0" + row)
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--theme", required=True)
    ap.add_argument("--package", required=True)
    ap.add_argument("--package-tool", required=True)
    a = ap.parse_args()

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
        for name, (w, h, fill, frame) in PICTURES.items():
            path = os.path.join(stage, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(png(w, h, fill, frame))
        cmd = [sys.executable, a.package_tool, "--skin-version", PACKAGE_VERSION, a.package, stage]
        subprocess.run(cmd, check=True)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    main()
