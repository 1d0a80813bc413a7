#!/usr/bin/env python3
"""Cipher and reply-envelope fixtures of the console tests, made with the
host's openssl into a build folder (never the source tree).

  rsa1024.pem / .rec    a console stand-in key pair; the record as the client
                        holds keys (u16 bits little-endian, modulus and
                        exponent big-endian in 128-byte fields)
  aes.key, aes.iv       16 bytes each
  aes_<n>.plain/.cipher n random bytes and `openssl enc -aes-128-cbc` of them
  signed_<name>.txt     chunk texts of openssl block-type-1 signatures
  signed_plain.bin      what the three-chunk text carries
  reply_<name>.json     reply envelopes of types 0, 1, 2 and their faults
"""
import argparse
import base64
import json
import os
import re
import struct
import subprocess
import sys

SEP = "|&|"


def run(openssl, *args, data=None):
    return subprocess.run([openssl, *args], input=data, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


def write(path, data):
    if isinstance(data, str):
        data = data.encode()
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Maker:
    def __init__(self, openssl, out):
        self.openssl, self.out = openssl, out
        self.key = os.path.join(out, "rsa1024.pem")

    def sign(self, block):
        """One PKCS#1 v1.5 block type 1 over raw bytes (at most 117)."""
        path = os.path.join(self.out, "sign.tmp")
        write(path, block)
        sig = run(self.openssl, "pkeyutl", "-sign", "-inkey", self.key, "-pkeyopt", "rsa_padding_mode:pkcs1",
                  "-in", path) if len(block) <= 64 else \
            run(self.openssl, "rsautl", "-sign", "-pkcs", "-inkey", self.key, "-in", path)
        os.remove(path)
        assert len(sig) == 128
        return base64.b64encode(sig).decode()

    def chunks(self, data):
        return SEP.join(self.sign(data[i:i + 117]) for i in range(0, len(data), 117))

    def aes(self, key, iv, data, pad=True, decrypt=False, mode="cbc"):
        args = ["enc", "-d" if decrypt else "-e", "-aes-128-" + mode, "-K", key.hex()]
        if mode == "cbc":
            args += ["-iv", iv.hex()]
        if not pad:
            args.append("-nopad")
        return run(self.openssl, *args, data=data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--openssl", default="openssl")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    m = Maker(a.openssl, a.out)

    if not os.path.exists(m.key):
        run(a.openssl, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
            "-pkeyopt", "rsa_keygen_pubexp:65537", "-out", m.key + ".tmp")
        os.replace(m.key + ".tmp", m.key)
    text = run(a.openssl, "rsa", "-in", m.key, "-noout", "-modulus").decode()
    n = int(re.search(r"Modulus=([0-9A-Fa-f]+)", text).group(1), 16)
    if n.bit_length() != 1024:
        sys.exit("rsa1024.pem has a %d-bit modulus" % n.bit_length())
    write(os.path.join(a.out, "rsa1024.rec"),
          struct.pack("<H", 1024) + n.to_bytes(128, "big") + (65537).to_bytes(128, "big"))

    # AES-128-CBC as openssl pads it (PKCS#7, 1 to 16 bytes).
    key, iv = os.urandom(16), os.urandom(16)
    write(os.path.join(a.out, "aes.key"), key)
    write(os.path.join(a.out, "aes.iv"), iv)
    for size in (0, 1, 15, 16, 17, 31):
        plain = os.urandom(size)
        write(os.path.join(a.out, "aes_%d.plain" % size), plain)
        write(os.path.join(a.out, "aes_%d.cipher" % size), m.aes(key, iv, plain))

    # Signed chunk texts: three chunks (117 + 117 + 30 bytes), the same with
    # a separator at its end, with an empty token after the first chunk, and
    # one token of 130 bytes (longer than a block).
    plain = bytes((i * 13 + 5) & 0xFF for i in range(264))
    write(os.path.join(a.out, "signed_plain.bin"), plain)
    three = m.chunks(plain)
    tokens = three.split(SEP)
    write(os.path.join(a.out, "signed_three.txt"), three)
    write(os.path.join(a.out, "signed_trailing.txt"), three + SEP)
    write(os.path.join(a.out, "signed_empty_token.txt"), tokens[0] + SEP + SEP + tokens[1])
    write(os.path.join(a.out, "signed_overlong.txt"),
          tokens[0] + SEP + base64.b64encode(os.urandom(130)).decode())

    # Reply envelopes.
    def reply(name, obj):
        write(os.path.join(a.out, "reply_%s.json" % name), obj if isinstance(obj, str) else json.dumps(obj))

    payload = {"force": 1, "list": list(range(40)), "text": "x" * 60}  # over one chunk
    data1 = m.chunks(json.dumps(payload, separators=(",", ":")).encode())
    reply("type0", {"errno": 0, "type": 0, "data": {"a": [1, 2]}})
    reply("type_string", {"errno": 0, "type": "1", "data": data1})
    reply("type_real", '{"errno": 0, "type": 1.0, "data": "%s"}' % data1)
    reply("type1", {"errno": 0, "type": 1, "data": data1})
    reply("type1_not_string", {"type": 1, "data": {"a": 1}})
    reply("type1_empty", {"type": 1, "data": ""})
    reply("type7", {"type": 7, "data": "kept as it is"})
    reply("comments", '/* console */ {"type": 0, // clear\n "data": {"b": true}}')
    reply("array", '[{"type": 0}]')
    reply("not_json", "{\"type\": 0, ")

    def type2(name, body, key_bytes=16, iv_bytes=16, with_skey=True, raw_data=None, pad=True):
        k, v = os.urandom(key_bytes), os.urandom(iv_bytes)
        skey = m.chunks(json.dumps({"iv": base64.b64encode(v).decode(),
                                    "key": base64.b64encode(k).decode()}, separators=(",", ":")).encode())
        data = raw_data if raw_data is not None else m.aes(k[:16], v[:16], body, pad=pad)
        obj = {"errno": 0, "type": 2, "data": base64.b64encode(data).decode()}
        if with_skey:
            obj["skey"] = skey
        reply(name, obj)
        return k, v

    type2("type2", b'{"ver":"1.2.3.4","force":true}')
    type2("type2_full_block", b'{"full":"block"}')  # 16 bytes: a whole padding block
    type2("type2_no_skey", b'{"a":1}', with_skey=False)
    type2("type2_key15", b'{"a":1}', key_bytes=15)
    type2("type2_key20", b'{"k":20}', key_bytes=20)
    # One block whose last byte, 16, is its whole length: not taken for
    # padding, so the text up to its first zero byte is the JSON.
    type2("type2_pad_is_length", b'7' + bytes(14) + b'\x10', pad=False)

    # 20 data bytes: the decoder adds 12 zero bytes. The first ciphertext
    # block is chosen so that the second block, so extended, decrypts to
    # zeros: then the text ends after the first block's JSON.
    k = os.urandom(16)
    tail = os.urandom(4)
    second = tail + bytes(12)
    q = m.aes(k, None, second, pad=False, decrypt=True, mode="ecb")
    first_plain = b'{"n":20}'.ljust(16)
    iv = bytes(x ^ y for x, y in zip(m.aes(k, None, q, pad=False, decrypt=True, mode="ecb"), first_plain))
    skey = m.chunks(json.dumps({"iv": base64.b64encode(iv).decode(), "key": base64.b64encode(k).decode()},
                               separators=(",", ":")).encode())
    reply("type2_20_bytes", {"type": 2, "data": base64.b64encode(q + tail).decode(), "skey": skey})

    # Tokens: in clear, and console-signed.
    reply("token0", {"type": 0, "data": {"mtoken": "clear-token"}})
    reply("token1", {"type": 1, "data": m.chunks(b'{"mtoken":"signed-token"}')})


if __name__ == "__main__":
    main()
