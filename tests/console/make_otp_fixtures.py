#!/usr/bin/env python3
"""The one-time-code tests' secrets as the console stores them: chunk texts
signed with the console's private key (fixtures/console/keys.json), which the
client opens with its public half.

  make_otp_fixtures.py --keys keys.json --out otp_secrets.json

otp_secrets.json: {name: {"plain": Base32 text, "chunks": signed chunk text}}
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
import console_crypto as cc  # noqa: E402

SECRETS = {
    # RFC 6238's SHA-1 key "12345678901234567890".
    "rfc": "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
    "rfc_lower": "gezdgnbvgy3tqojqgezdgnbvgy3tqojq",
    "rfc_blanks": "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ",
    "other": "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP",
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    priv = cc.load_keys(a.keys)["console"]
    table = {name: {"plain": plain, "chunks": cc.sign_chunks(priv, plain.encode("ascii"))}
             for name, plain in SECRETS.items()}
    cc.write_json(a.out, table)


if __name__ == "__main__":
    main()
