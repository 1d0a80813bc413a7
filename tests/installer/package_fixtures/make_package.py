#!/usr/bin/env python3
"""Writes the test build's online package and its faulty variants.

  make_package.py --standin EXE --keys DIR --urls URL --out DIR

OUT/setup.cab              Setup.ini signed with the development ini key,
                           custom_wnd.ini (three components, the second
                           without "ids") and the three 16 x 16 icons
OUT/tampered_ini/setup.cab the same, with one byte of Setup.ini changed
                           after signing
OUT/no_custom_wnd/setup.cab  Setup.ini alone
OUT/unsafe_logos/setup.cab   custom_wnd.ini whose three "smalllogo" values
                           are an absolute path, a UNC path and "..\\" one
OUT/own_args/setup.cab     Setup.ini with an empty SetupParam: the setup
                           program takes the installer's own arguments
OUT/padded_param/setup.cab SetupParam quoted with blanks around it and an
                           account switch inside
OUT/stage/                 the files that went into the cabinets

Setup.ini names the stand-in: its file version, its MD5 and the given
download address (on a path other than string 143's "/safe_online/").
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import make_cab  # noqa: E402

SIGN_TOOL = os.path.join(REPO, "tools", "sign", "zeqsign.py")
# The stand-in's file version (platform/setup/setup_standin.rc).
STANDIN_VERSION = "3.2.1.900"
ICONS = {"antivirus.png": (0xD0, 0x30, 0x30), "firewall.png": (0x30, 0xA0, 0x30), "browser.png": (0x30, 0x50, 0xD0)}


def png(rgb, size=16):
    """A size x size RGBA picture of one colour with a transparent corner."""
    rows = b""
    for y in range(size):
        row = b"\0"
        for x in range(size):
            alpha = 0 if x < 2 and y < 2 else 255
            row += bytes(rgb) + bytes([alpha])
        rows += row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def setup_ini(standin, urls, setup_param="/S PID=1001"):
    with open(standin, "rb") as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    lines = [
        "[ZeqInstaller]",
        "Product=Opentier",
        "from=loophost",
        "[Opentier]",
        "Name=Zeq Cloud (test package)",
        "Pid=1001",
        "Version=" + STANDIN_VERSION,
        "Urls=" + urls,
        "Fid=setup",
        "MD5FileID=" + md5,
        "SetupParam=" + setup_param,
        "IsBeta=0",
        "",
    ]
    return "\r\n".join(lines).encode("ascii")


def custom_wnd_ini(logos):
    """UTF-16 with its byte-order mark, as the profile functions read it."""
    antivirus, firewall, browser = logos
    text = "\r\n".join([
        "[Products]",
        "name=Zeq安全云",
        "newitems=antivirus,firewall,browser",
        "items=antivirus",
        "[antivirus]",
        "name=antivirus",
        "id=101",
        "btnstate=on",
        "on_info=安装病毒查杀",
        "off_info=不安装病毒查杀",
        "ids=av;avengine",
        "toolids=avtool",
        "smalllogo=" + antivirus,
        "st_base=0",
        "size=100",
        "checkexpire=1",
        "[firewall]",
        "name=firewall",
        "id=102",
        "btnstate=on",
        "on_info=安装防火墙",
        "off_info=不安装防火墙",
        "smalllogo=" + firewall,
        "size=200",
        "[browser]",
        "name=browser",
        "id=103",
        "btnstate=OFF",
        "on_info=安装安全浏览器",
        "off_info=不安装安全浏览器",
        "ids=browser",
        "smalllogo=" + browser,
        "size=300",
        "",
    ])
    return b"\xff\xfe" + text.encode("utf-16-le")


def sign_ini(content, keys, stage, name, tamper=False):
    plain = os.path.join(stage, name + ".unsigned")
    signed = os.path.join(stage, name)
    with open(plain, "wb") as f:
        f.write(content)
    cmd = [sys.executable, SIGN_TOOL, "-q", "ini", "--keys", keys, "-o", signed, plain]
    if tamper:
        cmd.append("--tamper-content")
    subprocess.run(cmd, check=True)
    os.remove(plain)
    with open(signed, "rb") as f:
        return f.read()


def write(path, entries):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    make_cab.write_cabinet(path, [make_cab.Entry(n, d) for n, d in entries], compression=make_cab.COMP_MSZIP)


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--standin", required=True)
    p.add_argument("--keys", required=True)
    p.add_argument("--urls", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args(argv)
    if "/safe_online/" in a.urls:
        raise SystemExit("make_package.py: Urls must not be string 143's path")
    stage = os.path.join(a.out, "stage")
    os.makedirs(stage, exist_ok=True)
    content = setup_ini(a.standin, a.urls)
    good = sign_ini(content, a.keys, stage, "Setup.ini")
    tampered = sign_ini(content, a.keys, stage, "Setup.tampered.ini", tamper=True)
    own_args = sign_ini(setup_ini(a.standin, a.urls, ""), a.keys, stage, "Setup.own_args.ini")
    padded = sign_ini(setup_ini(a.standin, a.urls, '"  /S PID=1001 /PASSWORD=p  "'), a.keys, stage,
                      "Setup.padded_param.ini")
    icons = [(n, png(c)) for n, c in ICONS.items()]
    custom = custom_wnd_ini(["antivirus.png", "firewall.png", "browser.png"])
    unsafe = custom_wnd_ini(["C:\\zeq_icons\\antivirus.png", "\\\\127.0.0.1\\share\\firewall.png",
                             "..\\browser.png"])
    # Every component of the unsafe variant is listed with "ids", so each of
    # the three icon paths is looked at.
    unsafe = unsafe.replace("size=200".encode("utf-16-le"), "ids=firewall\r\nsize=200".encode("utf-16-le"))
    for name, data in [("custom_wnd.ini", custom), ("custom_wnd.unsafe.ini", unsafe)] + icons:
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    write(os.path.join(a.out, "setup.cab"), [("Setup.ini", good), ("custom_wnd.ini", custom)] + icons)
    write(os.path.join(a.out, "tampered_ini", "setup.cab"), [("Setup.ini", tampered), ("custom_wnd.ini", custom)] + icons)
    write(os.path.join(a.out, "no_custom_wnd", "setup.cab"), [("Setup.ini", good)])
    write(os.path.join(a.out, "unsafe_logos", "setup.cab"), [("Setup.ini", good), ("custom_wnd.ini", unsafe)] + icons)
    write(os.path.join(a.out, "own_args", "setup.cab"), [("Setup.ini", own_args), ("custom_wnd.ini", custom)] + icons)
    write(os.path.join(a.out, "padded_param", "setup.cab"), [("Setup.ini", padded), ("custom_wnd.ini", custom)] + icons)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
