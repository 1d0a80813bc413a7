#!/usr/bin/env python3
"""The console host and its ciphers, checked from this machine: AES against
openssl and SP 800-38A, RSA against `openssl pkeyutl`, replies round trip,
and the running fixture (console_host.start): TLS and plain on its one port,
both addresses, scripts, gates, waits, the signature check and the
envelope opener."""
import gzip
import hashlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_crypto as cc  # noqa: E402

PORT = int(os.environ["ZEQ_CONSOLE_HOST_PORT"])
CA = os.path.join(os.environ["ZEQ_TEST_CA_DIR"], "ca.pem")
KEYS = cc.load_keys(os.environ["ZEQ_CONSOLE_KEYS_JSON"])
KEYS_DIR = os.environ["ZEQ_KEYS_DIR"]
OPENSSL = os.environ.get("ZEQ_OPENSSL", "openssl")
CONSOLE, EPP = KEYS["console"], KEYS["epp"]
PUBLIC = {"n": CONSOLE["n"], "e": CONSOLE["e"]}
# A wait for something that must happen ends at this deadline only when the
# run has hung (seconds; the host's waits take it in milliseconds).
HANG_GUARD = 600


def openssl(*args, data=b""):
    return subprocess.run([OPENSSL] + list(args), input=data, capture_output=True, check=True).stdout


class Aes(unittest.TestCase):
    KEY = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    IV = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
    PLAIN = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")

    def test_sp800_38a_cbc_vectors(self):
        cipher = bytes.fromhex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                               "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7")
        self.assertEqual(cc.aes_cbc_encrypt(self.KEY, self.IV, self.PLAIN), cipher)
        self.assertEqual(cc.aes_cbc_decrypt(self.KEY, self.IV, cipher), self.PLAIN)

    def test_fips197_block(self):
        rk = cc.aes_expand_key(bytes(range(16)))
        out = cc.aes_encrypt_block(rk, bytes.fromhex("00112233445566778899aabbccddeeff"))
        self.assertEqual(out.hex(), "69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(cc.aes_decrypt_block(rk, out).hex(), "00112233445566778899aabbccddeeff")

    def test_padded_texts_match_openssl_both_ways(self):
        key, iv = os.urandom(16), os.urandom(16)
        for n in (0, 1, 15, 16, 17, 31, 32, 100):
            plain = os.urandom(n)
            with self.subTest(bytes=n):
                ours = cc.aes_encrypt_text(key, iv, plain)
                theirs = openssl("enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), "-a", "-A",
                                 data=plain).decode().strip()
                self.assertEqual(ours, theirs)
                self.assertEqual(len(cc.b64decode(ours)), (n // 16 + 1) * 16)
                self.assertEqual(cc.aes_decrypt_text(key, iv, theirs), plain)

    def test_bad_padding_is_refused(self):
        block = cc.aes_cbc_encrypt(self.KEY, self.IV, b"x" * 15 + b"\x02")
        with self.assertRaises(cc.CryptoError):
            cc.aes_decrypt_text(self.KEY, self.IV, cc.b64encode(block))

    def test_publish_secret_opens_under_the_default_key(self):
        p = KEYS["publish"]
        self.assertEqual(len(p["secret"]), 64)
        self.assertEqual(len(p["iv"]), 16)
        key = bytes.fromhex(KEYS["default_aes_key"])
        self.assertEqual(key, cc.default_aes_key(CONSOLE))
        # The record's first bytes: 1024 low byte first, then the modulus.
        self.assertEqual(key[:2], b"\x00\x04")
        self.assertEqual(key[2:], CONSOLE["n"].to_bytes(128, "big")[:14])
        self.assertEqual(cc.aes_decrypt_text(key, p["iv"].encode(), p["secret"]), p["plain"].encode())


class Rsa(unittest.TestCase):
    PUB = os.path.join(KEYS_DIR, "console.pub.pem")
    PRIV = os.path.join(KEYS_DIR, "console.key.pem")

    def test_keys_file_matches_the_key_pair(self):
        modulus = openssl("rsa", "-pubin", "-in", self.PUB, "-noout", "-modulus").decode().strip()
        self.assertEqual(int(modulus.split("=")[1], 16), CONSOLE["n"])
        self.assertEqual(CONSOLE["n"].bit_length(), 1024)
        self.assertEqual(EPP["n"].bit_length(), 1024)
        self.assertNotEqual(CONSOLE["n"], EPP["n"])

    def test_openssl_encryption_opens_here(self):
        for n in (1, 60, 117):
            data = os.urandom(n)
            block = openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", self.PUB, data=data)
            self.assertEqual(cc.private_decrypt_block(CONSOLE, block), data)

    def test_our_encryption_opens_in_openssl(self):
        data = os.urandom(117)
        block = cc.public_encrypt_block(PUBLIC, data)
        self.assertEqual(openssl("pkeyutl", "-decrypt", "-inkey", self.PRIV, data=block), data)

    def test_signatures_both_ways(self):
        full = os.urandom(117)
        ours = cc.private_sign_block(CONSOLE, full)
        self.assertEqual(openssl("pkeyutl", "-verifyrecover", "-pubin", "-inkey", self.PUB, data=ours), full)
        # openssl 3 signs at most 64 bytes without a digest ("looks too long to be a hash").
        data = full[:64]
        ours = cc.private_sign_block(CONSOLE, data)
        theirs = openssl("pkeyutl", "-sign", "-inkey", self.PRIV, data=data)
        self.assertEqual(theirs, ours)  # type 1 padding is deterministic
        self.assertEqual(cc.public_open_block(PUBLIC, theirs), data)

    def test_chunk_layout(self):
        for n, blocks in ((1, 1), (117, 1), (118, 2), (234, 2), (235, 3)):
            with self.subTest(bytes=n):
                data = os.urandom(n)
                text = cc.encrypt_chunks(PUBLIC, data)
                self.assertEqual(cc.chunk_format(text), (blocks, "ok"))
                self.assertEqual(len(text), blocks * 172 + (blocks - 1) * 3)
                self.assertEqual(cc.decrypt_chunks(CONSOLE, text), data)
                signed = cc.sign_chunks(CONSOLE, data)
                self.assertEqual(cc.open_signed_chunks(PUBLIC, signed), data)
        self.assertEqual(cc.encrypt_chunks(PUBLIC, b""), "")
        self.assertNotEqual(cc.encrypt_chunks(PUBLIC, b"same"), cc.encrypt_chunks(PUBLIC, b"same"))
        one = cc.encrypt_chunks(PUBLIC, b"x")
        self.assertEqual(cc.chunk_format(one + "|&|"), (2, "empty_token_1"))
        self.assertEqual(cc.chunk_format(one + "A"), (1, "token_0_has_173_chars"))
        with self.assertRaises(cc.CryptoError):
            cc.decrypt_chunks(EPP, one)  # another key's block does not unpad


class Replies(unittest.TestCase):
    def test_round_trips(self):
        data = {"version": "7.1.0.1", "list": [1, 2, "三"], "mtoken": "tok"}
        for kind in (0, 1, 2):
            with self.subTest(type=kind):
                env = cc.reply_envelope(kind, data, priv=CONSOLE, extra={"timestamp": "1700000000"})
                self.assertEqual(list(env)[:2], ["errno", "type"])
                if kind:
                    self.assertIsInstance(env["data"], str)
                text = json.dumps(env, ensure_ascii=False)
                decoded = cc.decode_envelope(text, PUBLIC)
                self.assertEqual(decoded["data"], data)
                self.assertEqual(decoded["timestamp"], "1700000000")

    def test_type2_layout(self):
        key, iv = os.urandom(16), os.urandom(16)
        env = cc.reply_envelope(2, {"a": 1}, priv=CONSOLE, data_text="0123456789abcdef", aes_key=key, aes_iv=iv)
        skey = json.loads(cc.open_signed_chunks(PUBLIC, env["skey"]))
        self.assertEqual(list(skey), ["iv", "key"])
        self.assertEqual((cc.b64decode(skey["key"]), cc.b64decode(skey["iv"])), (key, iv))
        cipher = cc.b64decode(env["data"])
        self.assertEqual(len(cipher), 32)  # a whole block of padding
        self.assertEqual(cc.aes_cbc_decrypt(key, iv, cipher)[16:], b"\x10" * 16)
        # A 15-byte key travels as it is given.
        short = cc.reply_envelope(2, {}, priv=CONSOLE, aes_key=os.urandom(15))
        with self.assertRaises(cc.CryptoError):
            cc.decode_envelope(json.dumps(short), PUBLIC)

    def test_type_not_an_integer_is_clear_data(self):
        env = cc.reply_envelope(1, {"a": 1}, priv=CONSOLE, extra={"type": "1"})
        self.assertIsInstance(cc.decode_envelope(json.dumps(env), PUBLIC)["data"], str)

    def test_decoder_table_agrees_with_the_decoder_here(self):
        rows = cc.reply_table(CONSOLE)
        self.assertEqual(len({r["name"] for r in rows}), len(rows))
        for r in rows:
            with self.subTest(row=r["name"]):
                text = r["text"]
                if r["name"] == "comments":  # Python's reader takes no comments
                    text = text.split("\n", 1)[1].replace("/* clear */ ", "")
                try:
                    decoded = cc.decode_envelope(text, PUBLIC)
                except (ValueError, KeyError, TypeError):
                    decoded = None
                self.assertEqual(decoded is not None, r["decodes"])
                if r["decodes"]:
                    self.assertEqual(decoded["data"], r["data"])
        twenty = next(r for r in rows if r["name"] == "type2_twenty_data_bytes")
        self.assertEqual(len(cc.b64decode(json.loads(twenty["text"])["data"])), 20)

    def test_signed_text(self):
        pairs = [("sign", "x"), ("q", "Q+/="), ("mid", "M"), ("m3", "T"), ("a", "")]
        self.assertEqual(cc.signed_text(pairs, "SALT"), "a=&m3=T&mid=M&q=Q+/=SALT")
        self.assertEqual(cc.signed_text(pairs, "SALT", "WRAP"), "a=&m3=T&mid=MWRAPQ+/=SALT")
        self.assertEqual(cc.sign(pairs, "SALT"), hashlib.md5(b"a=&m3=T&mid=M&q=Q+/=SALT").hexdigest())


# ---- the running host ----


def escape(text):
    keep = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!'()*-./:_~%")
    return "".join(c if c in keep else "%%%02x" % ord(c) for c in text)


def tls_context():
    ctx = ssl.create_default_context(cafile=CA)
    return ctx


def connect(scheme, address="127.0.0.1"):
    if scheme == "https":
        return http.client.HTTPSConnection(address, PORT, timeout=HANG_GUARD, context=tls_context())
    return http.client.HTTPConnection(address, PORT, timeout=HANG_GUARD)


def call(scheme, method, target, body=None, headers=None, address="127.0.0.1"):
    c = connect(scheme, address)
    try:
        c.request(method, target, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        c.close()


def control(what, session, body=None, **args):
    query = urllib.parse.urlencode(dict(args, session=session))
    status, _, data = call("http", "POST" if body is not None else "GET", "/__control/%s?%s" % (what, query),
                           body=json.dumps(body) if body is not None else None)
    return status, json.loads(data)


class Session:
    def __init__(self, steps):
        self.id = uuid.uuid4().hex[:12]
        status, reply = control("script", self.id, {"steps": steps})
        assert status == 200 and reply["ok"], reply

    def path(self, route):
        return "/t/%s%s" % (self.id, route)

    def wait(self, **args):
        args.setdefault("deadline", HANG_GUARD * 1000)
        return control("wait", self.id, **args)[1]


def signed_get_target(route, params, q_plain, salt, key=PUBLIC):
    pairs = dict(params)
    if q_plain:
        pairs["q"] = cc.encrypt_chunks(key, q_plain.encode())
    pairs["sign"] = cc.sign(list(pairs.items()), salt)
    if "q" in pairs:
        pairs["q"] = escape(pairs["q"])
    else:
        pairs["q"] = ""
    return route + "?" + "&".join("%s=%s" % kv for kv in sorted(pairs.items()))


class Host(unittest.TestCase):
    def test_tls_and_plain_on_one_port_and_both_addresses(self):
        s = Session([{"data": {"n": i}, "type": 0} for i in range(3)])
        seen = []
        for scheme, address in (("https", "127.0.0.1"), ("http", "127.0.0.1"), ("http", "127.0.0.2")):
            status, _, body = call(scheme, "GET", s.path("/api/x"), address=address)
            self.assertEqual(status, 200)
            seen.append(json.loads(body)["data"]["n"])
        self.assertEqual(seen, [0, 1, 2])
        log = s.wait(done=3)
        self.assertTrue(log["ok"])
        self.assertEqual([(r["scheme"], r["listener"], r["route"]) for r in log["requests"]],
                         [("https", "127.0.0.1", "/api/x"), ("http", "127.0.0.1", "/api/x"),
                          ("http", "127.0.0.2", "/api/x")])

    def test_tls_with_the_wrong_name_is_refused_by_the_client(self):
        ctx = tls_context()
        with socket.create_connection(("127.0.0.1", PORT), timeout=HANG_GUARD) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ctx.wrap_socket(raw, server_hostname="other.invalid")

    def test_records_keep_the_raw_order(self):
        s = Session([{"body": "ok"}])
        c = connect("http")
        c.putrequest("GET", s.path("/r") + "?zeta=1&alpha=%41&alpha=2&empty=", skip_accept_encoding=True)
        for name, value in (("X-Second", "b"), ("x-first", "a"), ("Accept-Encoding", "gzip")):
            c.putheader(name, value)
        c.endheaders()
        c.getresponse().read()
        c.close()
        r = s.wait(seen=1)["requests"][0]
        self.assertEqual(r["query"], "zeta=1&alpha=%41&alpha=2&empty=")
        self.assertEqual(r["params"], [["zeta", "1"], ["alpha", "%41"], ["alpha", "2"], ["empty", ""]])
        self.assertEqual([h[0] for h in r["headers"]][-3:], ["X-Second", "x-first", "Accept-Encoding"])
        self.assertEqual(r["accept_encoding"], "gzip")
        self.assertFalse(r["absolute"])

    def test_absolute_form_and_connect_tunnel(self):
        s = Session([{"body": "proxied", "repeat": 2}])
        c = connect("http")
        c.request("GET", "http://localhost:%d%s?a=1" % (PORT, s.path("/p")))
        self.assertEqual(c.getresponse().read(), b"proxied")
        c.close()
        c = http.client.HTTPSConnection("127.0.0.1", PORT, timeout=HANG_GUARD, context=tls_context())
        c.set_tunnel("localhost", PORT)
        c.request("GET", s.path("/p"))
        self.assertEqual(c.getresponse().read(), b"proxied")
        c.close()
        first, second = s.wait(done=2)["requests"]
        self.assertTrue(first["absolute"])
        self.assertEqual((first["route"], first["query"]), ("/p", "a=1"))
        self.assertEqual((second["tunnel"], second["scheme"]), ("localhost:%d" % PORT, "https"))

    def test_signed_get_is_opened_and_checked(self):
        s = Session([{"type": 1, "data": {"v": 1}}, {"type": 2, "data": {"v": 2}}, {}, {}])
        params = {"timestamp": "1700000000", "rand": "123456", "src": "pc_app", "mid": "", "m2": ""}
        good = signed_get_target(s.path("/api/custom/forceupdate"), params, '{"src":"inst"}',
                                 KEYS["salts"]["console"])
        for _ in range(2):
            status, _, body = call("https", "GET", good)
            self.assertEqual(status, 200)
        empty = signed_get_target(s.path("/e"), params, "", KEYS["salts"]["console"])
        call("http", "GET", empty)
        call("http", "GET", good.replace("rand=123456", "rand=123457"))
        first, second, third, fourth = s.wait(done=4)["requests"]
        self.assertEqual(first["q"]["source"], "query")
        self.assertEqual((first["q"]["json"], first["q"]["key"], first["q"]["format"]),
                         ({"src": "inst"}, "console", "ok"))
        self.assertEqual((first["sign"]["check"], first["sign"]["salt"]), ("ok", "console"))
        self.assertEqual(third["sign"]["check"], "ok")
        self.assertNotIn("q=", third["sign"]["signed_text"])
        self.assertEqual(fourth["sign"]["check"], "bad")
        # What the host answered opens as the client opens it.
        self.assertEqual(cc.decode_envelope(body.decode(), PUBLIC)["data"], {"v": 2})

    def test_post_and_epp_envelopes(self):
        s = Session([{}, {}])
        for role, salt in (("console", KEYS["salts"]["console"]), ("epp", KEYS["salts"]["epp"])):
            pub = {"n": KEYS[role]["n"], "e": 65537}
            key, iv = os.urandom(16), os.urandom(16)
            body = cc.aes_encrypt_text(key, iv, b'{"a":"b"}')
            wrapped = cc.encrypt_chunks(pub, cc.compact_json({"iv": cc.b64encode(iv), "key": cc.b64encode(key)})
                                        .encode())
            params = {"timestamp": "1", "rand": "2", "ver": "1.0"}
            params["sign"] = cc.sign(list(params.items()) + [("q", body)], salt, wrapped)
            call("https", "POST", s.path("/post") + "?" + "&".join("%s=%s" % kv for kv in params.items()),
                 body=body, headers={"SKEY": wrapped, "User-Agent": "Cloudwarden/1.0(Windows)"})
        for r, role in zip(s.wait(done=2)["requests"], ("console", "epp")):
            with self.subTest(key=role):
                self.assertEqual((r["q"]["source"], r["q"]["json"]), ("body", {"a": "b"}))
                self.assertEqual((r["skey"]["key"], r["q"]["key"]), (role, role))
                self.assertEqual((r["sign"]["check"], r["sign"]["salt"]), ("ok", role))
                self.assertIsNotNone(r["body_first_time"])
                self.assertLessEqual(r["headers_time"], r["body_last_time"])

    def test_upload_form_field(self):
        s = Session([{}])
        q = cc.encrypt_chunks(PUBLIC, b'{"m2":"","pin":""}')
        params = {"timestamp": "1", "publishsign": "p"}
        params["sign"] = cc.sign(list(params.items()) + [("q", q)], KEYS["salts"]["console"])
        boundary = "----b"
        body = ("--%s\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\n%s\r\n"
                "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nfile data\r\n--%s--\r\n") % (boundary, q, boundary,
                                                                                           boundary)
        call("http", "POST", s.path("/up") + "?" + "&".join("%s=%s" % kv for kv in params.items()), body=body,
             headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        r = s.wait(done=1)["requests"][0]
        self.assertEqual((r["q"]["source"], r["q"]["json"]), ("form", {"m2": "", "pin": ""}))
        self.assertEqual(r["sign"]["check"], "ok")
        self.assertEqual([p["name"] for p in r["form"]], ["q", "file"])

    def test_reply_shapes(self):
        ten = 10 * 1024 * 1024
        s = Session([
            {"status": 404, "body": "nothing here"},
            {"size": ten},
            {"size": ten + 1},
            {"gzip": True, "data": {"z": "z" * 100}},
            {"gzip": True, "body": "plain"},
            {"type": 0, "no_type": True, "extra": {"errno": None, "errorno": "0", "data": {}}},
        ])
        self.assertEqual(call("http", "GET", s.path("/a"))[0::2], (404, b"nothing here"))
        self.assertEqual(len(call("http", "GET", s.path("/a"))[2]), ten)
        self.assertEqual(len(call("https", "GET", s.path("/a"))[2]), ten + 1)
        _, headers, body = call("http", "GET", s.path("/a"), headers={"Accept-Encoding": "gzip"})
        self.assertEqual(headers.get("Content-Encoding"), "gzip")
        self.assertEqual(json.loads(gzip.decompress(body))["data"], {"z": "z" * 100})
        _, headers, body = call("http", "GET", s.path("/a"))
        self.assertNotIn("Content-Encoding", headers)
        self.assertEqual(body, b"plain")
        self.assertEqual(json.loads(call("http", "GET", s.path("/a"))[2]), {"errorno": "0", "data": {}})
        # An empty queue answers 404.
        self.assertEqual(call("http", "GET", s.path("/a"))[0], 404)
        records = s.wait(done=7)["requests"]
        self.assertEqual([r["step"] for r in records], [0, 1, 2, 3, 4, 5, None])
        self.assertEqual(records[1]["sent"], ten)

    def test_routes_repeat_and_append(self):
        s = Session([{"route": "/b", "body": "b"}, {"route_prefix": "/a/", "body": "a", "repeat": 0}])
        self.assertEqual(call("http", "GET", s.path("/a/1"))[2], b"a")
        self.assertEqual(call("http", "GET", s.path("/b"))[2], b"b")
        self.assertEqual(call("http", "GET", s.path("/b"))[0], 404)
        self.assertEqual(call("http", "GET", s.path("/a/2"))[2], b"a")
        control("script", s.id, {"steps": [{"body": "c"}], "append": True})
        self.assertEqual(call("http", "GET", s.path("/c"))[2], b"c")

    def test_reset_close_and_a_stall_the_client_leaves(self):
        s = Session([{"action": "reset"}, {"action": "reset"}, {"action": "close"},
                     {"action": "stall", "seconds": 60}])
        def ending(scheme, route):
            # TLS through memory buffers, so that the TCP ending itself
            # shows: a reset raises, a close reads b"".
            request = ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % s.path(route)).encode()
            with socket.create_connection(("127.0.0.1", PORT), timeout=HANG_GUARD) as raw:
                try:
                    if scheme == "https":
                        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
                        tls = tls_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
                        while True:
                            try:
                                tls.do_handshake()
                                break
                            except ssl.SSLWantReadError:
                                raw.sendall(outgoing.read())
                                incoming.write(raw.recv(65536))
                        tls.write(request)
                        raw.sendall(outgoing.read())
                    else:
                        raw.sendall(request)
                    while True:
                        data = raw.recv(65536)
                        if not data:
                            return "closed"
                        if scheme == "http" or b"HTTP/1.1" in data:
                            return "answered"
                        # TLS 1.3 session tickets come before any answer.
                except ConnectionResetError:
                    return "reset"

        self.assertEqual([ending("http", "/r"), ending("https", "/r"), ending("https", "/c")],
                         ["reset", "reset", "closed"])
        c = connect("https")
        c.request("GET", s.path("/s"))
        # The stall holds the request until the client goes, not 60 s.
        self.assertTrue(s.wait(seen=4)["ok"])
        c.close()
        done = s.wait(done=4)
        self.assertTrue(done["ok"])
        self.assertTrue(done["requests"][3].get("client_gone"))

    def test_every_request_read_is_recorded_however_it_ends(self):
        s = Session([{"status": "not a number"}, {"body": "after"}])
        # The client gone in the middle of its body: recorded, cut, no step.
        with socket.create_connection(("127.0.0.1", PORT), timeout=HANG_GUARD) as raw:
            raw.sendall(("POST %s HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n"
                         % s.path("/cut")).encode() + b"x" * 10)
            raw.shutdown(socket.SHUT_WR)
            self.assertEqual(raw.recv(65536), b"")
        # A step the host cannot answer ends the connection, recorded.
        with self.assertRaises(http.client.RemoteDisconnected):
            call("http", "GET", s.path("/bad"))
        # A "q" that is no Base64 text at all is the client's fault to show.
        self.assertEqual(call("http", "GET", s.path("/q?q=%E9"))[2], b"after")
        done = s.wait(done=3)
        self.assertTrue(done["ok"], done)
        cut, bad, q = done["requests"]
        self.assertEqual((cut["route"], cut.get("body_cut"), cut["body_size"], cut["step"], cut.get("status")),
                         ("/cut", True, 10, None, None))
        self.assertEqual((bad["route"], bad["step"]), ("/bad", 0))
        self.assertIn("ValueError", bad.get("error", ""))
        self.assertEqual((q["route"], q["step"], q["status"]), ("/q", 1, 200))
        self.assertTrue(q["q"]["error"].startswith("bad_base64"), q["q"])

    def test_gate_and_waits(self):
        s = Session([{"gate": "g", "body": "one"}, {"gate": "g", "body": "two"}])
        answers = []
        threads = [threading.Thread(target=lambda: answers.append(call("http", "GET", s.path("/g"))[2]))
                   for _ in range(2)]
        for t in threads:
            t.start()
        held = s.wait(gate="g", held=2)
        self.assertTrue(held["ok"])
        self.assertEqual((held["held"], held["done"]), ({"g": 2}, 0))
        early = s.wait(done=1, deadline=100)
        self.assertFalse(early["ok"])
        self.assertEqual(control("gate", s.id, {}, name="g")[1], {"ok": True})
        for t in threads:
            t.join(HANG_GUARD)
        self.assertEqual(sorted(answers), [b"one", b"two"])
        self.assertTrue(s.wait(done=2)["ok"])

    def test_envelope_opener(self):
        key, iv = os.urandom(16), os.urandom(16)
        wrapped = cc.encrypt_chunks(PUBLIC, cc.compact_json({"iv": cc.b64encode(iv), "key": cc.b64encode(key)})
                                    .encode())
        data = cc.aes_encrypt_text(key, iv, '{"mtoken":"t","x":"中"}'.encode())
        status, out = control("envelope", "x", {"skey": wrapped, "data": data, "rsa": wrapped})
        self.assertEqual(status, 200)
        self.assertTrue(out["ok"])
        self.assertEqual((out["skey"]["key_hex"], out["skey"]["iv_hex"]), (key.hex(), iv.hex()))
        self.assertEqual(out["data"]["json"], {"mtoken": "t", "x": "中"})
        self.assertEqual(out["rsa"]["json"], {"iv": cc.b64encode(iv), "key": cc.b64encode(key)})
        _, wrong = control("envelope", "x", {"skey": wrapped, "key": "epp"})
        self.assertFalse(wrong["ok"])

    def test_control_refuses_bad_calls(self):
        self.assertEqual(control("wait", "x")[0], 400)
        self.assertEqual(control("wait", "x", held=1)[0], 400)
        self.assertEqual(call("http", "POST", "/__control/script?session=x", body="{not json")[0], 400)
        self.assertEqual(control("nothing", "x")[0], 404)


if __name__ == "__main__":
    unittest.main(verbosity=2)
