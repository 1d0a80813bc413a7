#!/usr/bin/env python3
"""The loopback host's behaviours, checked from this machine against the
running fixture (hosts.start): serving, ranges, the control rules, the
request log and the three certificates."""
import hashlib
import http.client
import json
import os
import shutil
import socket
import ssl
import threading
import time
import unittest
import uuid

HOSTS = os.environ["ZEQ_HOSTS_DIR"]
CA_DIR = os.environ["ZEQ_TEST_CA_DIR"]
HTTP = int(os.environ["ZEQ_HOST_HTTP_PORT"])
HTTPS = int(os.environ["ZEQ_HOST_HTTPS_PORT"])
WRONG_HOST = int(os.environ["ZEQ_HOST_WRONG_HOST_PORT"])
UNKNOWN_CA = int(os.environ["ZEQ_HOST_UNKNOWN_CA_PORT"])
PACKAGE_DIR = os.environ["ZEQ_PACKAGE_DIR"]
URLS_PATH = os.environ["ZEQ_PACKAGE_URLS_PATH"]
STANDIN = os.environ["ZEQ_SETUP_STANDIN"]
SIGN_KEY = os.environ["ZEQ_URL_SIGN_KEY"]


# A wait for something that must happen ends at this deadline only when the
# run has hung.
HANG_GUARD = 600.0


def log_entries(predicate, deadline=HANG_GUARD):
    end = time.time() + deadline
    while True:
        found = []
        with open(os.path.join(HOSTS, "requests.log"), encoding="utf-8") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue  # a line still being written
                if predicate(entry):
                    found.append(entry)
        if found or time.time() > end:
            return found
        time.sleep(0.05)


class Host(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = "/selftest-%s" % uuid.uuid4().hex
        cls.folder = folder = os.path.join(HOSTS, "root", cls.base.lstrip("/"))
        os.makedirs(folder)
        cls.data = bytes(range(256)) * 8
        with open(os.path.join(folder, "data.bin"), "wb") as f:
            f.write(cls.data)
        with open(os.path.join(folder, "other.bin"), "wb") as f:
            f.write(b"the other file")
        b = cls.base
        rules = [
            {"path": b + "/missing", "status": 404, "body": "no such thing"},
            {"path": b + "/broken", "status": 500, "body": "it broke"},
            {"path": b + "/refuse", "action": "refuse"},
            {"path": b + "/reset", "action": "reset"},
            {"path": b + "/truncate", "action": "truncate", "file": b + "/data.bin", "bytes": 100},
            {"path": b + "/stall", "action": "stall", "seconds": 1, "body": "late"},
            {"path": b + "/held", "action": "stall", "seconds": 60, "until": b.lstrip("/") + ".go",
             "body": "released"},
            {"path": b + "/wrong", "file": b + "/other.bin"},
            {"path": b + "/head", "method": "HEAD", "headers": {"Content-Length": "0"}, "name": "empty-head"},
            {"path": b + "/nolength", "body": "until close", "headers": {"Content-Length": None}},
            {"path": b + "/tree/", "prefix": True, "body": "prefixed"},
            {"path": b + "/tampered.cab", "file": "/package/tampered_ini/setup.cab"},
            # Rules the host cannot follow: the request fails while its
            # rule is looked for, and while it is answered.
            {"path": b + "/badrule", "method": 5},
            {"path": b + "/badstatus", "status": "not a number"},
            {"path": b + "/big", "file": b + "/big.bin", "send_timeout": 1},
        ]
        # Larger than the loopback connection's buffers on both sides.
        cls.big = 48 * 1024 * 1024
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.truncate(cls.big)
        cls.control = os.path.join(HOSTS, "control", cls.base.lstrip("/") + ".json")
        with open(cls.control + ".tmp", "w") as f:
            json.dump({"rules": rules}, f)
        os.replace(cls.control + ".tmp", cls.control)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.control)
        shutil.rmtree(cls.folder)

    def request(self, method, path, headers=None, body=None, port=HTTP):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=HANG_GUARD)
        c.request(method, self.base + path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r, data

    def test_serves_files_and_ranges(self):
        cases = [
            ({}, 200, self.data),
            ({"Range": "bytes=10-19"}, 206, self.data[10:20]),
            ({"Range": "bytes=2040-"}, 206, self.data[2040:]),
            ({"Range": "bytes=-5"}, 206, self.data[-5:]),
            ({"Range": "bytes=5000-"}, 416, b""),
        ]
        for headers, status, body in cases:
            with self.subTest(headers=headers):
                r, data = self.request("GET", "/data.bin", headers)
                self.assertEqual(r.status, status)
                self.assertEqual(data, body)
        r, data = self.request("GET", "/../../testca/ca.key")
        self.assertEqual(r.status, 404)

    def test_rules(self):
        for path, status, body in [("/missing", 404, b"no such thing"), ("/broken", 500, b"it broke"),
                                   ("/wrong", 200, b"the other file"), ("/nolength", 200, b"until close"),
                                   ("/tree/a/b", 200, b"prefixed")]:
            with self.subTest(path=path):
                r, data = self.request("GET", path)
                self.assertEqual((r.status, data), (status, body))
        r, _ = self.request("GET", "/nolength")
        self.assertIsNone(r.getheader("Content-Length"))
        r, _ = self.request("HEAD", "/head")
        self.assertEqual(r.getheader("Content-Length"), "0")
        r, data = self.request("GET", "/head")  # a HEAD rule leaves GET alone
        self.assertEqual(r.status, 404)
        entry = log_entries(lambda e: e.get("path") == self.base + "/head" and e.get("method") == "HEAD")
        self.assertEqual(entry[0]["rule"], "empty-head")

    def test_build_outputs_are_served_where_the_installer_asks(self):
        def content(path):
            with open(path, "rb") as f:
                return f.read()

        def get(target):
            c = http.client.HTTPConnection("127.0.0.1", HTTP, timeout=HANG_GUARD)
            c.request("GET", target, headers={"Host": "localhost:%d" % HTTP})
            r = c.getresponse()
            data = r.read()
            c.close()
            return r.status, data

        def signed(path):
            stamp = str(int(time.time()))
            sign = hashlib.md5((SIGN_KEY + ":%d" % HTTP + path + stamp).encode()).hexdigest()
            return "%s?time=%s&sign=%s&src=installer" % (path, stamp, sign)

        package, standin = content(os.path.join(PACKAGE_DIR, "setup.cab")), content(STANDIN)
        self.assertEqual(get("/Dadidez_eve/setup.cab?rd=7"), (200, package))
        self.assertEqual(get("/package/no_custom_wnd/setup.cab"),
                         (200, content(os.path.join(PACKAGE_DIR, "no_custom_wnd", "setup.cab"))))
        self.assertEqual(self.request("GET", "/tampered.cab")[1],
                         content(os.path.join(PACKAGE_DIR, "tampered_ini", "setup.cab")))
        for path in ("/safe_online/setup.exe", URLS_PATH):
            with self.subTest(path=path):
                self.assertEqual(get(signed(path)), (200, standin))
                self.assertEqual(get(path + "?time=1&sign=00&src=installer")[0], 403)
        self.assertEqual(get("/safe_online/setup.exe")[0], 403)
        self.assertEqual(get("/package/../keys/ini0.key.pem")[0], 404)
        self.assertEqual(get("/package/%2e%2e/keys/ini0.key.pem")[0], 404)

    def test_faults(self):
        with self.assertRaises(http.client.RemoteDisconnected):
            self.request("GET", "/refuse")
        with self.assertRaises((ConnectionResetError, http.client.RemoteDisconnected)):
            self.request("GET", "/reset")
        with self.assertRaises(http.client.IncompleteRead) as caught:
            self.request("GET", "/truncate")
        self.assertEqual(caught.exception.partial, self.data[:100])
        start = time.time()
        r, data = self.request("GET", "/stall")
        self.assertGreaterEqual(time.time() - start, 0.9)
        self.assertEqual(data, b"late")

    def test_a_held_answer_waits_for_its_release_file(self):
        release = os.path.join(HOSTS, "control", self.base.lstrip("/") + ".go")
        answers = []
        worker = threading.Thread(target=lambda: answers.append(self.request("GET", "/held")[1]))
        worker.start()
        # Held while the request is known to the host and no release exists.
        self.assertTrue(log_entries(lambda e: e.get("event") == "begin" and e.get("path") == self.base + "/held"))
        worker.join(1.0)
        self.assertTrue(worker.is_alive())
        self.assertEqual(answers, [])
        open(release, "w").close()
        try:
            worker.join(HANG_GUARD)
            self.assertEqual(answers, [b"released"])
        finally:
            os.remove(release)

    def raw(self, head, body=b"", port=HTTP):
        """Sends a request's bytes on a connection of its own; the open
        socket (the caller closes it)."""
        s = socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD)
        s.sendall(head.encode("latin-1") + b"\r\n\r\n" + body)
        return s

    def logged(self, path):
        """The request line of the one request to this path, once written;
        its "read" line came first with the same id."""
        lines = log_entries(lambda e: e.get("event") == "request" and e.get("path") == self.base + path)
        self.assertEqual(len(lines), 1, path)
        read = log_entries(lambda e: e.get("event") == "read" and e.get("id") == lines[0]["id"], 0)
        self.assertEqual(len(read), 1, path)
        self.assertLessEqual(read[0]["time"], lines[0]["time"])
        return lines[0]

    def test_every_request_read_gets_its_line_however_its_answer_ends(self):
        def get(path, host="localhost"):
            return "GET %s%s HTTP/1.1\r\nHost: %s" % (self.base, path, host)

        def ended(s):
            try:
                return s.recv(65536)
            except ConnectionResetError:
                return "reset"
            finally:
                s.close()

        # Refused and reset: no answer at all.
        with self.subTest(case="refused"):
            self.assertEqual(ended(self.raw(get("/refuse"))), b"")
            self.assertEqual(self.logged("/refuse")["action"], "refuse")
        with self.subTest(case="reset"):
            self.assertIn(ended(self.raw(get("/reset"))), ("reset", b""))
            self.assertEqual(self.logged("/reset")["action"], "reset")
        # The client gone in the middle of its body: read, cut, not answered.
        with self.subTest(case="client gone mid-body"):
            s = self.raw("POST %s/cut HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000" % self.base, b"x" * 10)
            s.shutdown(socket.SHUT_WR)
            self.assertEqual(ended(s), b"")
            line = self.logged("/cut")
            self.assertEqual((line.get("body_cut"), line["body_size"], line.get("status")), (True, 10, None))
        # The host fails on a rule while it looks for it, on a rule while it
        # answers, and on a request it cannot make sense of: each ends its
        # connection and says why in its line.
        signed = "/signed?time=%d&sign=0&src=installer" % time.time()
        for path, host in (("/badrule", "localhost"), ("/badstatus", "localhost"), (signed, "[::1")):
            with self.subTest(case="error in the handler", path=path):
                self.assertEqual(ended(self.raw(get(path, host))), b"")
                self.assertIn("Error", self.logged(path.partition("?")[0]).get("error", ""))
        # A client that stops reading without closing: the blocked send
        # gives up after the rule's time-out and the line is written while
        # the connection is still open.
        with self.subTest(case="client stopped reading"):
            s = self.raw(get("/big"))
            try:
                line = self.logged("/big")
                self.assertIn("send_error", line)
                self.assertLess(line["sent"], self.big)
            finally:
                s.close()

    def test_log_records_request_and_form(self):
        boundary = "XyZ123"
        body = (b"--XyZ123\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\x00\xff\r\n"
                b"--XyZ123\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\n"
                b"Content-Type: text/plain\r\n\r\nfile text\r\n--XyZ123--\r\n")
        r, data = self.request("POST", "/form?x=1", {"Content-Type": "multipart/form-data; boundary=" + boundary,
                                                      "X-Probe": "p1"}, body)
        self.assertEqual(json.loads(data), {"received": len(body)})
        entry = log_entries(lambda e: e.get("path") == self.base + "/form")[0]
        self.assertEqual((entry["method"], entry["query"], entry["headers"]["x-probe"]), ("POST", "x=1", "p1"))
        self.assertEqual(entry["body_size"], len(body))
        form = entry["form"]
        self.assertEqual([(p["name"], p["filename"], bytes.fromhex(p["data_hex"])) for p in form],
                         [("field", None, b"value\x00\xff"), ("up", "a.txt", b"file text")])
        self.assertEqual(form[1]["content_type"], "text/plain")

    def test_certificates(self):
        trusted = ssl.create_default_context(cafile=os.path.join(CA_DIR, "ca.pem"))
        c = http.client.HTTPSConnection("localhost", HTTPS, context=trusted, timeout=HANG_GUARD)
        c.request("GET", self.base + "/data.bin")
        self.assertEqual(c.getresponse().read(), self.data)
        c.close()
        for port in (WRONG_HOST, UNKNOWN_CA):
            with self.subTest(port=port):
                c = http.client.HTTPSConnection("localhost", port, context=trusted, timeout=HANG_GUARD)
                with self.assertRaises(ssl.SSLCertVerificationError):
                    c.request("GET", self.base + "/data.bin")
                c.close()
                # The port does serve: only the certificate is wrong.
                lax = ssl._create_unverified_context()
                c = http.client.HTTPSConnection("localhost", port, context=lax, timeout=HANG_GUARD)
                c.request("GET", self.base + "/data.bin")
                self.assertEqual(c.getresponse().read(), self.data)
                c.close()
                self.assertTrue(log_entries(lambda e: e.get("event") == "tls_error" and e.get("port") == port))


if __name__ == "__main__":
    unittest.main(verbosity=2)
