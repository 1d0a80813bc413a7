#!/usr/bin/env python3
"""The console's side of the client's ciphers (Python 3 standard library only).

Shared by the console host (consolehost.py), its self-test and fixture
makers. Everything here is written from the wire formats alone:

  RSA         PKCS#1 v1.5 on 1024-bit keys by pow(): block type 2 (what the
              client encrypts under the console's public key, opened here
              with the private key) and block type 1 (what the console signs
              with its private key, opened by the client with the public
              key).
  chunks      the plaintext cut into k - 11 = 117-byte pieces, each made one
              128-byte block, written as Base64 (172 characters), joined by
              "|&|".
  AES-128     FIPS-197 with CBC (SP 800-38A) and PKCS#7 padding of 1 to 16
              bytes.
  replies     the reply envelope: type 0 (data in clear), type 1 (data as
              type-1 chunks of its JSON text), type 2 (data Base64 of AES-CBC
              over its JSON text, "skey" type-1 chunks of {"iv","key"}).
  signing     the "sign" of a request: MD5 in lowercase hex over the sorted
              "k=v" pairs joined by "&" (with "q" unescaped), a POST's
              wrapped key and "q" behind them, and the salt last.

Keys are dicts {"n": int, "e": int, "d": int} (d only for private keys),
as fixtures/console/keys.json holds them (hex strings there).

  console_crypto.py keys-json --openssl BIN --console PEM --epp PEM
      --console-salt HEX --epp-salt HEX --host NAME
      --publish-secret B64 --publish-iv TEXT --publish-plain TEXT --out FILE
                       writes keys.json from the two private keys
                       (n, e, d read from `openssl rsa -text`)
  console_crypto.py replies --keys keys.json --out FILE
                       writes the reply decoder's table: rows {"name",
                       "text", "decodes", "data"} (reply_table)
"""
import argparse
import base64
import gzip
import hashlib
import json
import os
import re
import subprocess
import sys

SEPARATOR = "|&|"
BLOCK_BYTES = 128
CHUNK_BYTES = BLOCK_BYTES - 11
BLOCK_B64_CHARS = 172


class CryptoError(ValueError):
    """A text that does not open: the reason is the message."""


# ---- Base64 (standard alphabet, "=" padding, no line breaks) ----


def b64encode(data):
    return base64.b64encode(bytes(data)).decode("ascii")


def b64decode(text):
    try:
        if isinstance(text, str):
            text = text.encode("ascii", "strict")
        return base64.b64decode(text, validate=True)
    except (ValueError, base64.binascii.Error) as e:
        raise CryptoError("bad_base64: %s" % e)


# ---- AES-128 (FIPS-197) ----


def _xtime(a):
    a <<= 1
    return (a ^ 0x11B) if a & 0x100 else a


def _gmul(a, b):
    out = 0
    while b:
        if b & 1:
            out ^= a
        a = _xtime(a)
        b >>= 1
    return out


def _make_sbox():
    inverse = [0] * 256
    for a in range(1, 256):
        for b in range(1, 256):
            if _gmul(a, b) == 1:
                inverse[a] = b
                break
    sbox = []
    for a in range(256):
        x = inverse[a]
        s = x
        for _ in range(4):
            x = ((x << 1) | (x >> 7)) & 0xFF
            s ^= x
        sbox.append(s ^ 0x63)
    inv = [0] * 256
    for i, s in enumerate(sbox):
        inv[s] = i
    return sbox, inv


SBOX, INV_SBOX = _make_sbox()
_MUL = {m: [_gmul(x, m) for x in range(256)] for m in (2, 3, 9, 11, 13, 14)}


def aes_expand_key(key):
    key = bytes(key)
    if len(key) != 16:
        raise CryptoError("an AES-128 key has 16 bytes, not %d" % len(key))
    words = [list(key[i : i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        t = list(words[i - 1])
        if i % 4 == 0:
            t = t[1:] + t[:1]
            t = [SBOX[b] for b in t]
            t[0] ^= rcon
            rcon = _xtime(rcon) & 0xFF
        words.append([a ^ b for a, b in zip(words[i - 4], t)])
    return [sum(words[r * 4 : r * 4 + 4], []) for r in range(11)]


def _add(state, rk):
    return [a ^ b for a, b in zip(state, rk)]


def _shift_rows(s, direction):
    # Column-major state: byte (row r, column c) at index r + 4c.
    return [s[(r + 4 * ((c + direction * r) % 4))] for c in range(4) for r in range(4)]


def _mix(s, m):
    out = []
    for c in range(4):
        col = s[4 * c : 4 * c + 4]
        for r in range(4):
            v = 0
            for i in range(4):
                f = m[(i - r) % 4]
                v ^= col[i] if f == 1 else _MUL[f][col[i]]
            out.append(v)
    return out


def aes_encrypt_block(round_keys, block):
    s = _add(list(block), round_keys[0])
    for rnd in range(1, 11):
        s = [SBOX[b] for b in s]
        s = _shift_rows(s, 1)
        if rnd != 10:
            s = _mix(s, (2, 3, 1, 1))
        s = _add(s, round_keys[rnd])
    return bytes(s)


def aes_decrypt_block(round_keys, block):
    s = _add(list(block), round_keys[10])
    for rnd in range(9, -1, -1):
        s = _shift_rows(s, -1)
        s = [INV_SBOX[b] for b in s]
        s = _add(s, round_keys[rnd])
        if rnd != 0:
            s = _mix(s, (14, 11, 13, 9))
    return bytes(s)


def aes_cbc_encrypt(key, iv, data):
    if len(data) % 16:
        raise CryptoError("CBC takes whole blocks")
    rk = aes_expand_key(key)
    chain = bytes(iv)
    out = bytearray()
    for i in range(0, len(data), 16):
        chain = aes_encrypt_block(rk, bytes(a ^ b for a, b in zip(data[i : i + 16], chain)))
        out += chain
    return bytes(out)


def aes_cbc_decrypt(key, iv, data):
    if len(data) % 16:
        raise CryptoError("CBC takes whole blocks")
    rk = aes_expand_key(key)
    chain = bytes(iv)
    out = bytearray()
    for i in range(0, len(data), 16):
        block = bytes(data[i : i + 16])
        out += bytes(a ^ b for a, b in zip(aes_decrypt_block(rk, block), chain))
        chain = block
    return bytes(out)


def pkcs7_pad(data):
    n = 16 - len(data) % 16
    return bytes(data) + bytes([n]) * n


def pkcs7_unpad(data):
    """The text without its padding; CryptoError when the padding is not PKCS#7."""
    if not data or len(data) % 16:
        raise CryptoError("bad_padding: %d bytes" % len(data))
    n = data[-1]
    if not 1 <= n <= 16 or data[-n:] != bytes([n]) * n:
        raise CryptoError("bad_padding: last byte %d" % n)
    return data[:-n]


def aes_encrypt_text(key, iv, plain):
    """Base64 of AES-128-CBC over the PKCS#7-padded bytes."""
    return b64encode(aes_cbc_encrypt(key, iv, pkcs7_pad(plain)))


def aes_decrypt_text(key, iv, text):
    return pkcs7_unpad(aes_cbc_decrypt(key, iv, b64decode(text)))


# ---- RSA, PKCS#1 v1.5 ----


def key_bytes(key):
    return (key["n"].bit_length() + 7) // 8


def _i2b(value, k):
    return value.to_bytes(k, "big")


def rsa_raw(key, block, exponent):
    k = key_bytes(key)
    if len(block) != k:
        raise CryptoError("a block has %d bytes, not %d" % (len(block), k))
    m = int.from_bytes(block, "big")
    if m >= key["n"]:
        raise CryptoError("block not below the modulus")
    return _i2b(pow(m, exponent, key["n"]), k)


def pad_type2(data, k, rng=os.urandom):
    if len(data) > k - 11:
        raise CryptoError("%d bytes do not fit one block" % len(data))
    filler = bytearray()
    while len(filler) < k - 3 - len(data):
        filler += bytes(b for b in rng(k) if b)
    return b"\x00\x02" + bytes(filler[: k - 3 - len(data)]) + b"\x00" + bytes(data)


def pad_type1(data, k):
    if len(data) > k - 11:
        raise CryptoError("%d bytes do not fit one block" % len(data))
    return b"\x00\x01" + b"\xff" * (k - 3 - len(data)) + b"\x00" + bytes(data)


def unpad(block, kind):
    """The payload of a PKCS#1 v1.5 block of type 1 or 2."""
    if block[0] != 0 or block[1] != kind:
        raise CryptoError("bad_block: starts %02x %02x, type %d expected" % (block[0], block[1], kind))
    at = block.find(b"\x00", 2)
    if at < 0:
        raise CryptoError("bad_block: no end of padding")
    if kind == 1 and block[2:at] != b"\xff" * (at - 2):
        raise CryptoError("bad_block: type 1 padding is not all 0xff")
    if at - 2 < 8:
        raise CryptoError("bad_block: %d padding bytes" % (at - 2))
    return block[at + 1 :]


def public_encrypt_block(pub, data):
    """Block type 2 under the public key (what the client sends)."""
    return rsa_raw(pub, pad_type2(data, key_bytes(pub)), pub["e"])


def private_decrypt_block(priv, block):
    return unpad(rsa_raw(priv, block, priv["d"]), 2)


def private_sign_block(priv, data):
    """Block type 1 under the private key (what the console sends)."""
    return rsa_raw(priv, pad_type1(data, key_bytes(priv)), priv["d"])


def public_open_block(pub, block):
    return unpad(rsa_raw(pub, block, pub["e"]), 1)


def _chunks(data):
    data = bytes(data)
    return [data[i : i + CHUNK_BYTES] for i in range(0, len(data), CHUNK_BYTES)]


def encrypt_chunks(pub, data):
    """The client's chunked text: type-2 blocks of 117-byte pieces."""
    return SEPARATOR.join(b64encode(public_encrypt_block(pub, c)) for c in _chunks(data))


def sign_chunks(priv, data):
    """The console's chunked text: type-1 blocks of 117-byte pieces."""
    return SEPARATOR.join(b64encode(private_sign_block(priv, c)) for c in _chunks(data))


def chunk_format(text):
    """How a chunked text is laid out: (block count, "ok" or what is off).

    The client writes every block as 172 Base64 characters, never a
    separator before the first block or after the last, never an empty
    token."""
    if text == "":
        return 0, "empty"
    tokens = text.split(SEPARATOR)
    for i, t in enumerate(tokens):
        if t == "":
            return len(tokens), "empty_token_%d" % i
        if len(t) != BLOCK_B64_CHARS:
            return len(tokens), "token_%d_has_%d_chars" % (i, len(t))
    return len(tokens), "ok"


def _open_chunks(text, opener, as_client=False):
    """as_client: the client's reading, where an empty token (a separator
    at the end, two in a row) ends the text without an error."""
    if text == "":
        raise CryptoError("empty")
    out = bytearray()
    for i, token in enumerate(text.split(SEPARATOR)):
        if token == "" and as_client:
            break
        if token == "":
            raise CryptoError("empty_token_%d" % i)
        block = b64decode(token)
        if len(block) > BLOCK_BYTES:
            raise CryptoError("token_%d_decodes_to_%d_bytes" % (i, len(block)))
        out += opener(block.rjust(BLOCK_BYTES, b"\x00"))
    return bytes(out)


def decrypt_chunks(priv, text):
    """Opens the client's chunked text with the private key."""
    return _open_chunks(text, lambda b: private_decrypt_block(priv, b))


def open_signed_chunks(pub, text):
    """Opens the console's chunked text with the public key, as the client does."""
    return _open_chunks(text, lambda b: public_open_block(pub, b), as_client=True)


# ---- the default AES key ----


def default_aes_key(pub):
    """The first 16 bytes of the compiled-in public-key record: the 16-bit
    bit count, low byte first, then the first 14 bytes of the 128-byte
    big-endian modulus."""
    bits = pub["n"].bit_length()
    return bytes([bits & 0xFF, bits >> 8]) + _i2b(pub["n"], 128)[:14]


# ---- JSON the way the client writes it ----


def compact_json(value):
    """Keys in byte order, no blanks, UTF-8 as it stands, no line feed."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


# ---- reply envelopes ----


def reply_envelope(kind, data, priv=None, data_text=None, aes_key=None, aes_iv=None, skey_text=None,
                   extra=None, with_type=True):
    """One reply object (an ordered dict) of type 0, 1 or 2.

    data_text replaces the JSON text of data as the enciphered plaintext;
    aes_key/aes_iv fix the AES key and IV (bytes, any length: the skey
    then carries them as they are); skey_text replaces the whole plaintext
    of "skey". extra adds members behind, or replaces them (a None value
    removes one)."""
    out = {"errno": 0}
    if with_type:
        out["type"] = kind
    plain = (data_text if data_text is not None else compact_json(data)).encode("utf-8") \
        if kind in (1, 2) else None
    if kind == 1:
        out["data"] = sign_chunks(priv, plain)
    elif kind == 2:
        key = aes_key if aes_key is not None else os.urandom(16)
        iv = aes_iv if aes_iv is not None else os.urandom(16)
        # A key or IV of another length than 16 cannot encrypt: the first
        # 16 bytes (zero-filled) do, and skey tells the length it was given.
        k16, iv16 = bytes(key[:16]).ljust(16, b"\0"), bytes(iv[:16]).ljust(16, b"\0")
        out["data"] = aes_encrypt_text(k16, iv16, plain)
        skey = skey_text if skey_text is not None else compact_json({"iv": b64encode(iv), "key": b64encode(key)})
        out["skey"] = sign_chunks(priv, skey.encode("utf-8"))
    elif data is not None:
        out["data"] = data
    for k, v in (extra or {}).items():
        if v is None:
            out.pop(k, None)
        else:
            out[k] = v
    return out


def decode_envelope(text, pub):
    """The client's decoder, for round trips: the envelope with "data"
    opened (type 0, 1, 2); CryptoError for what the client refuses."""
    try:
        value = json.loads(text)
    except ValueError:
        raise CryptoError("not_json")
    if not isinstance(value, dict):
        raise CryptoError("not_object")
    kind = value.get("type", 0)
    if not isinstance(kind, int) or isinstance(kind, bool):
        kind = 0
    if kind not in (1, 2):
        return value
    data = value.get("data")
    if not isinstance(data, str) or not data:
        raise CryptoError("no_data")
    if kind == 1:
        plain = open_signed_chunks(pub, data)
    else:
        if not isinstance(value.get("skey"), str):
            raise CryptoError("no_skey")
        skey = json.loads(open_signed_chunks(pub, value["skey"]).split(b"\0")[0])
        key, iv = b64decode(skey["key"]), b64decode(skey["iv"])
        if len(key) < 16 or len(iv) < 16:
            raise CryptoError("short_key")
        cipher = b64decode(data)
        cipher += b"\0" * (-len(cipher) % 16)
        plain = aes_cbc_decrypt(key[:16], iv[:16], cipher)
        if 1 <= plain[-1] <= 16 and plain[-1] < len(plain):
            plain = plain[: -plain[-1]]
    value["data"] = json.loads(plain.split(b"\0")[0].decode("utf-8"))
    return value


def gzip_bytes(data):
    return gzip.compress(bytes(data), mtime=0)


# ---- request signatures ----


def signed_text(pairs, salt, wrapped_key=""):
    """The text the client signs: pairs is [(key, value)] with "q" already
    unescaped; "sign" is never part of it. Keys in byte order; a key given
    twice keeps its last value, as the client's map does."""
    last = {}
    for k, v in pairs:
        if k != "sign":
            last[k] = v
    ordered = sorted(last.items(), key=lambda kv: kv[0].encode("latin-1", "replace"))
    q = None
    parts = []
    for k, v in ordered:
        if wrapped_key and k == "q":
            q = v
            continue
        parts.append("%s=%s" % (k, v))
    text = "&".join(parts)
    if wrapped_key:
        text += wrapped_key + (q or "")
    return text + salt


def sign(pairs, salt, wrapped_key="", encoding="utf-8"):
    """encoding: how the texts' characters become the signed bytes (the
    host reads the wire as Latin-1, so its texts are the bytes)."""
    return hashlib.md5(signed_text(pairs, salt, wrapped_key).encode(encoding)).hexdigest()


# ---- keys ----


def read_private_key(openssl, pem):
    """n, e, d of a PEM private key, read from `openssl rsa -text`."""
    text = subprocess.run([openssl, "rsa", "-in", pem, "-noout", "-text"], check=True,
                          capture_output=True, text=True).stdout

    def field(name):
        m = re.search(r"^%s:\s*\n((?:\s+[0-9a-f:]+\n)+)" % name, text, re.M)
        if not m:
            raise SystemExit("console_crypto: no %s in `openssl rsa -text` of %s" % (name, pem))
        return int(re.sub(r"[\s:]", "", m.group(1)), 16)

    e = re.search(r"^publicExponent: (\d+)", text, re.M)
    return {"n": field("modulus"), "e": int(e.group(1)), "d": field("privateExponent")}


def key_to_json(key):
    return {"bits": key["n"].bit_length(), "n": "%x" % key["n"], "e": key["e"], "d": "%x" % key["d"]}


def key_from_json(record, private=True):
    key = {"n": int(record["n"], 16), "e": int(record["e"])}
    if private:
        key["d"] = int(record["d"], 16)
    return key


def load_keys(path):
    """keys.json as written by `keys-json`, keys as ints."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    data["console"] = key_from_json(data["console"])
    data["epp"] = key_from_json(data["epp"])
    return data


# ---- the decoder's table ----


def _type2_twenty_bytes(priv, json_text):
    """A type-2 reply whose "data" decodes to 20 bytes: the client extends
    them with 12 zero bytes, and the key and IV are chosen so that those 32
    bytes decipher to json_text with its PKCS#7 padding."""
    plain = pkcs7_pad(json_text.encode("utf-8"))
    if len(plain) != 32:
        raise ValueError("the text must pad to two blocks")
    key = os.urandom(16)
    rk = aes_expand_key(key)
    c2 = os.urandom(4) + bytes(12)
    c1 = bytes(a ^ b for a, b in zip(aes_decrypt_block(rk, c2), plain[16:]))
    iv = bytes(a ^ b for a, b in zip(aes_decrypt_block(rk, c1), plain[:16]))
    skey = compact_json({"iv": b64encode(iv), "key": b64encode(key)})
    return {"errno": 0, "type": 2, "data": b64encode(c1 + c2[:4]), "skey": sign_chunks(priv, skey.encode())}


def reply_table(priv):
    """Rows {"name", "text", "decodes", "data"}: a reply text, whether the
    client's decoder accepts it and the "data" it then holds."""
    rows = []

    def row(name, value, decodes, data, text=None):
        rows.append({"name": name, "text": text if text is not None else json.dumps(value, ensure_ascii=False),
                     "decodes": decodes, "data": data})

    obj = {"version": "7.2.0.1", "name": "三"}
    row("type0", reply_envelope(0, obj), True, obj)
    row("type0_without_type", reply_envelope(0, obj, with_type=False), True, obj)
    signed = reply_envelope(1, obj, priv=priv)
    row("type_string_1", dict(signed, type="1"), True, signed["data"])
    row("type1", signed, True, obj)
    row("type1_long", reply_envelope(1, {"list": ["x" * 50] * 6}, priv=priv), True, {"list": ["x" * 50] * 6})
    row("type1_data_not_string", dict(signed, data={"a": 1}), False, None)
    row("type1_data_empty", dict(signed, data=""), False, None)
    row("type1_trailing_separator", dict(signed, data=signed["data"] + SEPARATOR), True, obj)
    row("type1_real_type", None, True, signed["data"], text=json.dumps(signed).replace('"type": 1', '"type": 1.0'))
    row("type7", reply_envelope(0, obj, extra={"type": 7}), True, obj)
    row("type2", reply_envelope(2, obj, priv=priv), True, obj)
    # 16 bytes of text: a whole block of padding follows.
    row("type2_full_padding_block", reply_envelope(2, None, priv=priv, data_text='{"a":"01234567"}'), True,
        {"a": "01234567"})
    row("type2_twenty_data_bytes", _type2_twenty_bytes(priv, '{"v":"twenty bytes"}'), True, {"v": "twenty bytes"})
    row("type2_missing_skey", reply_envelope(2, obj, priv=priv, extra={"skey": None}), False, None)
    row("type2_key_15_bytes", reply_envelope(2, obj, priv=priv, aes_key=os.urandom(15)), False, None)
    row("type2_key_20_bytes", reply_envelope(2, obj, priv=priv, aes_key=os.urandom(20)), True, obj)
    row("type2_iv_15_bytes", reply_envelope(2, obj, priv=priv, aes_iv=os.urandom(15)), False, None)
    token = {"mtoken": "tok-1", "v": 1}
    row("token_type0", reply_envelope(0, token), True, token)
    row("token_type1", reply_envelope(1, token, priv=priv), True, token)
    row("comments", None, True, obj,
        text='// the console\n{"errno": 0, /* clear */ "type": 0, "data": %s}' % json.dumps(obj, ensure_ascii=False))
    row("not_an_object", [1, 2], False, None)
    row("empty", None, False, None, text="")
    return rows


def main(argv):
    parser = argparse.ArgumentParser(description="console cipher helpers")
    sub = parser.add_subparsers(dest="command", required=True)
    k = sub.add_parser("keys-json")
    k.add_argument("--openssl", default="openssl")
    for name in ("console", "epp", "console-salt", "epp-salt", "host", "publish-secret", "publish-iv",
                 "publish-plain", "out"):
        k.add_argument("--" + name, required=True)
    r = sub.add_parser("replies")
    r.add_argument("--keys", required=True)
    r.add_argument("--out", required=True)
    o = parser.parse_args(argv)
    if o.command == "replies":
        write_json(o.out, reply_table(load_keys(o.keys)["console"]))
        return 0
    console = read_private_key(o.openssl, o.console)
    epp = read_private_key(o.openssl, o.epp)
    record = {
        "console": key_to_json(console),
        "epp": key_to_json(epp),
        "salts": {"console": o.console_salt, "epp": o.epp_salt},
        "host": o.host,
        "default_aes_key": default_aes_key(console).hex(),
        "publish": {"secret": o.publish_secret, "iv": o.publish_iv, "plain": o.publish_plain},
    }
    # The secret must open under the default key as the client opens it.
    if aes_decrypt_text(default_aes_key(console), o.publish_iv.encode("latin-1"), o.publish_secret) != \
            o.publish_plain.encode("utf-8"):
        raise SystemExit("console_crypto: the publish secret does not open under the console key's default AES key")
    write_json(o.out, record)
    return 0


def write_json(path, value):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, ensure_ascii=False)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
