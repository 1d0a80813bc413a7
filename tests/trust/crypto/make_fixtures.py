#!/usr/bin/env python3
"""RSA fixtures for the crypto tests, made with the host's openssl.

Writes into OUT (a build folder, never the source tree):
  rsa<bits>.pem        private keys (made once, kept across runs)
  rsa<bits>.rec        public-key records: u16 bits (little-endian), then
                       modulus and exponent big-endian, right-aligned in
                       128-byte fields (512 for the 4096-bit key)
  <name>.msg/.sig      a message and openssl's PKCS#1 v1.5 block type 1
                       signature over it (raw data, no digest)
  ff7_4096.sig         a raw block with only seven 0xFF bytes of padding
"""
import argparse
import os
import re
import struct
import subprocess
import sys

KEYS = {1024: 128, 1016: 128, 4096: 512}
SIGNATURES = [("sig1024_16", 1024, 16), ("sig1024_117", 1024, 117), ("sig1016_20", 1016, 20),
              ("sig4096_32", 4096, 32), ("sig4096_501", 4096, 501)]


def run(openssl, *args):
    return subprocess.run([openssl, *args], check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--openssl", default="openssl")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    keyfile = lambda bits: os.path.join(a.out, "rsa%d.pem" % bits)

    for bits, width in KEYS.items():
        if not os.path.exists(keyfile(bits)):
            run(a.openssl, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits,
                "-pkeyopt", "rsa_keygen_pubexp:65537", "-out", keyfile(bits) + ".tmp")
            os.replace(keyfile(bits) + ".tmp", keyfile(bits))
        text = run(a.openssl, "rsa", "-in", keyfile(bits), "-noout", "-modulus").decode()
        m = re.search(r"Modulus=([0-9A-Fa-f]+)", text)
        if not m:
            sys.exit("no modulus in openssl's answer for rsa%d" % bits)
        n = int(m.group(1), 16)
        if n.bit_length() != bits:
            sys.exit("rsa%d.pem has a %d-bit modulus" % (bits, n.bit_length()))
        write(os.path.join(a.out, "rsa%d.rec" % bits),
              struct.pack("<H", bits) + n.to_bytes(width, "big") + (65537).to_bytes(width, "big"))

    for name, bits, length in SIGNATURES:
        msg = os.path.join(a.out, name + ".msg")
        write(msg, os.urandom(length))
        sig = os.path.join(a.out, name + ".sig")
        if length <= 64:
            run(a.openssl, "pkeyutl", "-sign", "-inkey", keyfile(bits), "-pkeyopt", "rsa_padding_mode:pkcs1",
                "-in", msg, "-out", sig)
        else:
            # pkeyutl takes no more than a digest's length; rsautl pads any length.
            run(a.openssl, "rsautl", "-sign", "-pkcs", "-inkey", keyfile(bits), "-in", msg, "-out", sig)

    # 0x00 0x01, seven 0xFF, 0x00, payload: one 0xFF short of valid.
    raw = os.path.join(a.out, "ff7_4096.block")
    write(raw, b"\x00\x01" + b"\xff" * 7 + b"\x00" + os.urandom(512 - 10))
    run(a.openssl, "rsautl", "-sign", "-raw", "-inkey", keyfile(4096), "-in", raw,
        "-out", os.path.join(a.out, "ff7_4096.sig"))
    os.remove(raw)


if __name__ == "__main__":
    main()
