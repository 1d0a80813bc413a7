#!/usr/bin/env python3
"""The loopback management console for the tests (Python 3 standard library only).

  consolehost.py serve ARGS...            run in the foreground until SIGTERM/SIGINT
  consolehost.py start --pid-file F ARGS  start `serve` detached, return once it listens
  consolehost.py stop --pid-file F        stop the host that `start` started

ARGS:
  --port N            the one port: it answers TLS and plain HTTP alike (a
                      connection whose first byte is 0x16 is a TLS handshake),
                      on 127.0.0.1 and on 127.0.0.2
  --cert PEM --key PEM  the TLS certificate (the test CA's "localhost")
  --keys FILE         fixtures/console/keys.json: the console's and the EPP
                      console's private keys and the salts
  --log FILE          one JSON line per finished request (truncated at start)

Sessions. A request whose path begins with /t/{id}/ belongs to session
{id} and its route is the rest of the path ("/t/abc/api/x" -> "/api/x");
every other request belongs to the session "default" (the fixed
force-update path /api/custom/forceupdate lands there, so tests that use it
run alone). Each session has its own queue of script steps, its request
records and its gates.

Control (any scheme, never recorded; answers are JSON, status 200 unless
the call itself is malformed):
  POST /__control/script?session=S    body {"steps": [STEP...], "append": false}
                                      or a bare [STEP...]: replaces (or with
                                      append extends) the queue; replacing
                                      also forgets the session's records and
                                      gates. -> {"ok": true, "steps": n}
  POST /__control/gate?session=S&name=G
                                      opens gate G: requests held there go
                                      on, later ones pass. -> {"ok": true}
  GET  /__control/wait?session=S&seen=N[&deadline=MS]
  GET  /__control/wait?session=S&done=N[&deadline=MS]
  GET  /__control/wait?session=S&gate=G&held=K[&deadline=MS]
                                      returns as soon as N requests have
                                      arrived (seen: their request fields
                                      are final) or been answered (done), or
                                      K requests are held at gate G; or at
                                      the deadline (default 10000 ms, at most
                                      900000) with "ok": false.
                                      -> {"ok", "seen", "done", "held": {G: K},
                                          "requests": [RECORD...]}
  GET  /__control/log?session=S       -> the same without waiting
  POST /__control/envelope            body {"skey": T, "data": T, "rsa": T,
                                      "key": "console"|"epp"}: opens what the
                                      client made (MakeEncryptedEnvelope, a
                                      wrapped key, RSA chunks) with the
                                      private key -> {"ok", "skey": OPENED,
                                      "data": OPENED, "rsa": OPENED}
  GET  /__control/ping                -> {"ok": true}

STEP (every member optional; a request takes the first queued step whose
"route"/"route_prefix" matches it, or that names none):
  "route": "/api/x", "route_prefix": "/api/"   which requests it answers
  "repeat": 1         how many requests it answers; 0: every one from now on
  "gate": "G"         hold the request until gate G opens
  "action": "reset"   TCP reset instead of an answer
            "close"   close the connection without an answer
            "stall"   hold the request until the client gives up or
                      "seconds" (default 60) pass, then answer
  "status": 200       the answer's status
  "headers": {"X": "v"}  added or replaced; null removes
  "close": true       close the connection after the answer
  the body, the first that is given:
  "body": "text" | "body_hex": "00ff"   raw bytes
  "size": N           exactly N bytes of filler ("0123456789abcdef"...)
  otherwise a reply envelope: "type" 0, 1 or 2 ("no_type": true leaves the
  member out), "data" (any JSON), "data_text" (the enciphered plaintext as
  it stands), "extra" (outer members added or replaced, null removes),
  "key": "console" | "epp" (signing key of types 1 and 2), "aes_key_hex",
  "aes_iv_hex" (type 2: the key and IV, any length, as "skey" carries them),
  "skey_text" (type 2: the plaintext of "skey" as it stands)
  "gzip": true        gzip the body when the request accepts gzip; "always":
                      whatever it accepts
No step: 404 with the text "no script step".

RECORD of one request:
  "session", "seq" (0, 1, ... within the session), "listener" (127.0.0.1 or
  127.0.0.2: the address reached), "port", "peer", "scheme" ("https" or
  "http"), "tunnel" (the CONNECT target the request came through, or null),
  "method", "target" (the raw request target, bytes as Latin-1), "absolute"
  (an absolute-form target, as a proxy receives it), "path" (raw, without
  the query), "route", "query" (raw), "params" ([[key, value], ...] in the
  order they came, values raw), "version", "headers" ([[name, value], ...]
  in order, names as sent), "accept_encoding" (or null), "body_size",
  "body_hex" (up to 4096 bytes), "headers_time", "body_first_time",
  "body_last_time" (time.time() of the first and last body bytes read; null
  without a body), "form" (multipart parts, see loophost.py),
  "q": {"source": "query"|"body"|"form", "text", "blocks", "format" ("ok" or
        what is off), "key" ("console"|"epp", the key that opened it),
        "plain" (text), "plain_hex", "json" (parsed, or null), "error"},
  "skey": {"text", "blocks", "format", "key", "plain", "key_hex", "iv_hex",
           "error"} (POST with an SKEY header),
  "sign": {"given", "check" ("ok", "missing" or "bad"), "salt" ("console"|
           "epp"), "expected" (with the console salt), "signed_text"
           (without the salt)},
  "step" (index of the step within what was loaded, or null), "action",
  "gate", "status", "gzipped", "sent" (body bytes written), "send_error",
  "client_gone" (the client left while the request was held), "body_cut"
  (true: the body ended before its announced end; the request takes no step
  and is not answered), "error" (an exception in reading or answering the
  request; an answering one ends the connection).
Every request read (its head and what came of its body) is recorded, seen,
done and logged, however its answer ended.
"""
import argparse
import json
import os
import select
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_crypto as cc  # noqa: E402
import loophost  # noqa: E402

HEX_LIMIT = 4096
STOP = threading.Event()
FILLER = b"0123456789abcdef"
SEND_PIECE = 256 * 1024
# A connection's receive, or one piece of an answer's send, that takes
# longer ends it: a client that stops reading without closing holds its
# request that long at most, then the request is done and logged.
IDLE_SECONDS = 120
# A test's wait is a hang guard: only a hung run meets it.
MAX_DEADLINE_MS = 900000


class Session:
    def __init__(self, name):
        self.name = name
        self.reset()

    def reset(self):
        self.steps = []       # [step, index, uses left (0: for ever)]
        self.loaded = 0
        self.records = []
        self.done = 0
        self.open_gates = set()
        self.held = {}


class Console:
    """Everything the connections share, under one condition."""

    def __init__(self, keys, log_path):
        self.keys = keys
        self.cond = threading.Condition()
        self.sessions = {}
        self.log_path = log_path
        with open(log_path, "w", encoding="utf-8"):
            pass

    def session(self, name):
        name = name or "default"
        if name not in self.sessions:
            self.sessions[name] = Session(name)
        return self.sessions[name]

    def write_log(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.cond:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)


# ---- reading requests ----


class Request:
    pass


def read_request(reader):
    line = reader.readline(65537)
    while line in (b"\r\n", b"\n"):
        line = reader.readline(65537)
    if not line:
        return None
    req = Request()
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    if len(parts) != 3:
        raise ValueError("bad request line %r" % line)
    req.method, req.target, req.version = parts
    req.headers = []
    while True:
        h = reader.readline(65537)
        if h in (b"\r\n", b"\n", b""):
            break
        name, _, value = h.decode("latin-1").rstrip("\r\n").partition(":")
        req.headers.append([name, value.strip()])
    req.headers_time = time.time()
    req.body_first = req.body_last = None
    req.body_cut = False
    body = bytearray()

    def got(data):
        now = time.time()
        if data:
            req.body_first = req.body_first or now
            req.body_last = now
            body.extend(data)

    # A body that ends before its announced end (the client gone, or
    # silent past the time-out) leaves a request that was read all the
    # same: it is recorded, cut, and not answered.
    try:
        if header(req, "transfer-encoding", "").lower() == "chunked":
            while True:
                line = reader.readline()
                if not line:
                    raise EOFError
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while reader.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                while size > 0:
                    piece = reader.read(min(size, 65536))
                    if not piece:
                        raise EOFError
                    got(piece)
                    size -= len(piece)
                reader.readline()
        else:
            left = int(header(req, "content-length", "0") or 0)
            while left > 0:
                piece = reader.read1(min(left, 65536)) if hasattr(reader, "read1") else reader.read(min(left, 65536))
                if not piece:
                    raise EOFError
                got(piece)
                left -= len(piece)
    except (EOFError, OSError):
        req.body_cut = True
    req.body = bytes(body)
    return req


def header(req, name, default=None):
    for k, v in req.headers:
        if k.lower() == name:
            return v
    return default


# ---- what a request carries ----


def open_chunks(console, text):
    """The client's RSA chunks opened with whichever private key fits."""
    blocks, layout = cc.chunk_format(text)
    out = {"text": text, "blocks": blocks, "format": layout, "key": None}
    error = None
    for role in ("console", "epp"):
        try:
            plain = cc.decrypt_chunks(console.keys[role], text)
        except cc.CryptoError as e:
            error = error or str(e)
            continue
        out["key"] = role
        describe_plain(out, plain)
        return out, plain
    out["error"] = error
    return out, None


def describe_plain(out, plain):
    try:
        out["plain"] = plain.decode("utf-8")
    except UnicodeDecodeError:
        out["plain"] = plain.decode("utf-8", "replace")
    out["plain_hex"] = plain.hex() if len(plain) <= HEX_LIMIT else None
    try:
        out["json"] = json.loads(plain.split(b"\0")[0].decode("utf-8"))
    except ValueError:
        out["json"] = None


def open_skey(console, skey_text):
    """The wrapped {"iv","key"} of an SKEY: (record, key, iv)."""
    rec, plain = open_chunks(console, skey_text)
    key = iv = None
    if plain is not None:
        obj = rec.get("json")
        try:
            key, iv = cc.b64decode(obj["key"]), cc.b64decode(obj["iv"])
            rec["key_hex"], rec["iv_hex"] = key.hex(), iv.hex()
        except (TypeError, KeyError, cc.CryptoError) as e:
            rec["error"] = "skey_not_key_iv: %s" % e
            key = iv = None
    return rec, key, iv


def open_aes(out, key, iv, text):
    try:
        plain = cc.aes_decrypt_text(key[:16], iv[:16], text)
    except cc.CryptoError as e:
        out["error"] = str(e)
        return
    describe_plain(out, plain)


def analyse(console, record, req, form):
    """Opens "q" (and SKEY) and checks "sign" of a console request."""
    pairs = [(k, v) for k, v in record["params"]]
    skey_text = header(req, "skey")
    q = None
    if form is not None:
        for part in form:
            if part.get("name") == "q" and part.get("filename") is None:
                q = {"source": "form", "text": bytes.fromhex(part.get("data_hex") or "").decode("latin-1")}
        if q is not None:
            pairs.append(("q", q["text"]))
    elif req.method == "POST" and req.body:
        q = {"source": "body", "text": req.body.decode("latin-1")}
        pairs.append(("q", q["text"]))
    else:
        raw = [v for k, v in pairs if k == "q"]
        if raw:
            q = {"source": "query", "text": urllib.parse.unquote(raw[-1], encoding="latin-1")}
        # The client signs the unescaped value; a GET without parameters
        # signs no "q" at all.
        pairs = [(k, v) for k, v in pairs if k != "q"]
        if q is not None and q["text"]:
            pairs.append(("q", q["text"]))
    if q is not None:
        if q["source"] == "body":
            if skey_text is not None:
                skey, key, iv = open_skey(console, skey_text)
                record["skey"] = skey
                q["key"] = skey["key"]
                q.update({"blocks": None, "format": "aes"})
                if key is not None:
                    open_aes(q, key, iv, q["text"])
                else:
                    q["error"] = "no_key"
            else:
                q["error"] = "no_skey"
        elif q["text"]:
            opened, _ = open_chunks(console, q["text"])
            opened["source"] = q["source"]
            q = opened
        record["q"] = q
    given = [v for k, v in record["params"] if k == "sign"]
    check = {"given": given[-1] if given else None}
    wrapped = skey_text if (q is not None and q.get("source") == "body") else ""
    check["signed_text"] = cc.signed_text(pairs, "", wrapped)
    check["expected"] = cc.sign(pairs, console.keys["salts"]["console"], wrapped, encoding="latin-1")
    check["check"] = "missing" if not given else "bad"
    check["salt"] = None
    for role in ("console", "epp"):
        if given and cc.sign(pairs, console.keys["salts"][role], wrapped, encoding="latin-1") == given[-1]:
            check["check"], check["salt"] = "ok", role
            break
    record["sign"] = check


def split_target(target):
    absolute = target.startswith("http://") or target.startswith("https://")
    rest = target
    if absolute:
        after = target.split("://", 1)[1]
        at = after.find("/")
        rest = after[at:] if at >= 0 else "/"
    path, _, query = rest.partition("?")
    return absolute, path, query


def route_of(path):
    if path.startswith("/t/"):
        name, slash, rest = path[3:].partition("/")
        return name or "default", slash + rest if slash else "/"
    return "default", path


# ---- answering ----


def pick_step(session, route):
    for entry in session.steps:
        step = entry[0]
        if "route" in step and step["route"] != route:
            continue
        if "route_prefix" in step and not route.startswith(step["route_prefix"]):
            continue
        if entry[2] > 0:
            entry[2] -= 1
            if entry[2] == 0:
                session.steps.remove(entry)
        return step, entry[1]
    return None, None


def client_gone(stream):
    """The client closed (or, on TLS, sent anything: an alert) while its
    request was held. libcurl never sends a second request before the
    answer to the first."""
    try:
        readable, _, _ = select.select([stream.fileno()], [], [], 0)
    except (OSError, ValueError):
        return True
    if not readable:
        return False
    try:
        data = socket.socket.recv(stream, 1, socket.MSG_PEEK | socket.MSG_DONTWAIT) \
            if not isinstance(stream, ssl.SSLSocket) else b"x"
    except BlockingIOError:
        return False
    except OSError:
        return True
    return isinstance(stream, ssl.SSLSocket) or data == b""


def hold(console, session, record, stream, gate, seconds):
    """Holds a request at a gate (until it opens) or in a stall (for the
    given seconds); False when the client left meanwhile."""
    end = time.time() + seconds if seconds is not None else None
    with console.cond:
        if gate is not None:
            session.held[gate] = session.held.get(gate, 0) + 1
            console.cond.notify_all()
    try:
        while not STOP.is_set():
            with console.cond:
                if gate is not None and gate in session.open_gates:
                    return True
                if end is not None and time.time() >= end:
                    return True
                console.cond.wait(0.05)
            if client_gone(stream):
                record["client_gone"] = True
                return False
        return False
    finally:
        with console.cond:
            if gate is not None:
                session.held[gate] -= 1
                console.cond.notify_all()


def reply_body(console, step):
    if "body" in step:
        return step["body"].encode("utf-8"), "text/plain; charset=utf-8"
    if "body_hex" in step:
        return bytes.fromhex(step["body_hex"]), "application/octet-stream"
    if "size" in step:
        n = int(step["size"])
        return (FILLER * (n // len(FILLER) + 1))[:n], "application/octet-stream"
    kind = int(step.get("type", 0))
    priv = console.keys[step.get("key", "console")]
    envelope = cc.reply_envelope(
        kind, step.get("data"), priv=priv, data_text=step.get("data_text"),
        aes_key=bytes.fromhex(step["aes_key_hex"]) if "aes_key_hex" in step else None,
        aes_iv=bytes.fromhex(step["aes_iv_hex"]) if "aes_iv_hex" in step else None,
        skey_text=step.get("skey_text"), extra=step.get("extra"),
        with_type=not step.get("no_type") and "type" in step)
    return json.dumps(envelope, ensure_ascii=False).encode("utf-8"), "application/json"


def send_answer(stream, status, headers, body, record, head_only=False):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
    lines += ["%s: %s" % (k, v) for k, v in headers]
    stream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    sent = 0
    try:
        if not head_only:
            view = memoryview(body)
            while sent < len(body):
                stream.sendall(view[sent : sent + SEND_PIECE])
                sent += min(SEND_PIECE, len(body) - sent)
    except OSError as e:
        record["send_error"] = str(e)
    record["sent"] = sent


REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found", 400: "Bad Request",
           403: "Forbidden", 404: "Not Found", 500: "Internal Server Error", 502: "Bad Gateway",
           503: "Service Unavailable"}


def answer_step(console, session, record, req, stream, step):
    """Runs one step; returns "keep", "close" or "reset"."""
    step = step or {}
    record["action"] = step.get("action")
    record["gate"] = step.get("gate")
    if step.get("gate") is not None:
        if not hold(console, session, record, stream, step["gate"], None):
            return "close"
    action = step.get("action")
    if action == "reset":
        return "reset"
    if action == "close":
        return "close"
    if action == "stall":
        if not hold(console, session, record, stream, None, float(step.get("seconds", 60))):
            return "close"
    if not step:
        status, body, ctype = 404, b"no script step\n", "text/plain"
    else:
        status = int(step.get("status", 200))
        body, ctype = reply_body(console, step)
    headers = [["Content-Type", ctype]]
    accepts = (header(req, "accept-encoding") or "").lower()
    gz = step.get("gzip")
    record["gzipped"] = bool(gz == "always" or (gz and "gzip" in accepts))
    if record["gzipped"]:
        body = cc.gzip_bytes(body)
        headers.append(["Content-Encoding", "gzip"])
    headers.append(["Content-Length", str(len(body))])
    for k, v in (step.get("headers") or {}).items():
        headers = [h for h in headers if h[0].lower() != k.lower()]
        if v is not None:
            headers.append([k, str(v)])
    close = bool(step.get("close")) or (header(req, "connection", "") or "").lower() == "close"
    if close:
        headers.append(["Connection", "close"])
    record["status"] = status
    send_answer(stream, status, headers, body, record, head_only=req.method == "HEAD")
    return "close" if close or "send_error" in record else "keep"


# ---- control ----


def control(console, req, path, query):
    args = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    what = path[len("/__control/") :]
    with console.cond:
        session = console.session(args.get("session"))
    if what == "ping":
        return 200, {"ok": True}
    if what == "script":
        try:
            loaded = json.loads(req.body.decode("utf-8") or "[]")
        except ValueError as e:
            return 400, {"ok": False, "error": "script is not JSON: %s" % e}
        steps = loaded if isinstance(loaded, list) else loaded.get("steps", [])
        if not all(isinstance(s, dict) for s in steps):
            return 400, {"ok": False, "error": "a step is not an object"}
        with console.cond:
            if not (isinstance(loaded, dict) and loaded.get("append")):
                session.reset()
            for s in steps:
                session.steps.append([s, session.loaded, int(s.get("repeat", 1))])
                session.loaded += 1
            console.cond.notify_all()
            return 200, {"ok": True, "steps": len(session.steps)}
    if what == "gate":
        if not args.get("name"):
            return 400, {"ok": False, "error": "gate needs name="}
        with console.cond:
            session.open_gates.add(args["name"])
            console.cond.notify_all()
        return 200, {"ok": True}
    if what in ("wait", "log"):
        try:
            deadline = min(int(args.get("deadline", 10000)), MAX_DEADLINE_MS) / 1000.0
            seen, done, held = (int(args[k]) if k in args else None for k in ("seen", "done", "held"))
        except ValueError:
            return 400, {"ok": False, "error": "seen, done, held and deadline are numbers"}
        gate = args.get("gate")
        if what == "wait" and seen is None and done is None and held is None:
            return 400, {"ok": False, "error": "wait needs seen=, done= or gate= with held="}
        if held is not None and not gate:
            return 400, {"ok": False, "error": "held= needs gate="}
        end = time.time() + deadline

        def met():
            return what == "log" or (
                (seen is None or len(session.records) >= seen)
                and (done is None or session.done >= done)
                and (held is None or session.held.get(gate, 0) >= held))

        with console.cond:
            while not met() and not STOP.is_set():
                left = end - time.time()
                if left <= 0:
                    break
                console.cond.wait(left)
            return 200, {"ok": met(), "seen": len(session.records), "done": session.done,
                         "held": dict(session.held), "requests": json.loads(json.dumps(session.records))}
    if what == "envelope":
        try:
            asked = json.loads(req.body.decode("utf-8"))
            role = asked.get("key", "console")
            keys = {"console": console.keys["console"], "epp": console.keys["epp"]}
            if role not in keys:
                raise ValueError("key is console or epp")
        except (ValueError, AttributeError) as e:
            return 400, {"ok": False, "error": str(e)}
        only = Console.__new__(Console)
        only.keys = {"console": keys[role], "epp": keys[role]}
        out = {"ok": True}
        key = iv = None
        if "skey" in asked:
            out["skey"], key, iv = open_skey(only, asked["skey"])
            out["ok"] = out["ok"] and key is not None
        if "data" in asked:
            out["data"] = {"text": asked["data"]}
            if key is None:
                out["data"]["error"] = "no_key"
            else:
                open_aes(out["data"], key, iv, asked["data"])
            out["ok"] = out["ok"] and "error" not in out["data"]
        if "rsa" in asked:
            out["rsa"], plain = open_chunks(only, asked["rsa"])
            out["ok"] = out["ok"] and plain is not None
        return 200, out
    return 404, {"ok": False, "error": "no control call %s" % what}


# ---- connections ----


def handle(console, req, stream, info):
    absolute, path, query = split_target(req.target)
    if path.startswith("/__control/"):
        status, reply = control(console, req, path, query)
        body = json.dumps(reply, ensure_ascii=False).encode("utf-8")
        headers = [["Content-Type", "application/json"], ["Content-Length", str(len(body))]]
        close = (header(req, "connection", "") or "").lower() == "close"
        if close:
            headers.append(["Connection", "close"])
        send_answer(stream, status, headers, body, {})
        return "close" if close else "keep"
    name, route = route_of(path)
    record = dict(info)
    record.update({
        "method": req.method, "target": req.target, "absolute": absolute, "path": path, "route": route,
        "query": query, "params": [list(p.partition("=")[::2]) for p in query.split("&")] if query else [],
        "version": req.version, "headers": req.headers, "accept_encoding": header(req, "accept-encoding"),
        "body_size": len(req.body), "headers_time": req.headers_time,
        "body_first_time": req.body_first, "body_last_time": req.body_last,
    })
    # Every request read is recorded, seen and done, whatever becomes of
    # it: a test that waits for it must not wait in vain.
    if req.body_cut:
        record["body_cut"] = True
    else:
        try:
            if req.body and len(req.body) <= HEX_LIMIT:
                record["body_hex"] = req.body.hex()
            form = None
            ctype = header(req, "content-type", "")
            if ctype.lower().startswith("multipart/form-data"):
                form = loophost.parse_multipart(ctype, req.body)
                record["form"] = form
            analyse(console, record, req, form)
        except Exception as e:  # what the host cannot read is answered all the same
            record["error"] = "%s: %s" % (type(e).__name__, e)
    with console.cond:
        session = console.session(name)
        record["session"] = session.name
        record["seq"] = len(session.records)
        step, index = pick_step(session, route) if not req.body_cut else (None, None)
        record["step"] = index
        session.records.append(record)
        console.cond.notify_all()
    try:
        if req.body_cut:
            return "close"
        return answer_step(console, session, record, req, stream, step)
    except Exception as e:  # the connection ends; the record says why
        record["error"] = "%s: %s" % (type(e).__name__, e)
        return "close"
    finally:
        with console.cond:
            session.done += 1
            console.cond.notify_all()
        console.write_log(record)


def serve_connection(console, raw, info, context):
    """Serves one accepted connection (or one tunnelled through CONNECT)."""
    try:
        first = raw.recv(1, socket.MSG_PEEK)
    except OSError:
        return
    if not first:
        return
    stream = raw
    info = dict(info, scheme="http")
    if first[0] == 0x16:
        try:
            stream = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            console.write_log({"event": "tls_error", "listener": info["listener"], "error": str(e)})
            return
        info["scheme"] = "https"
    reader = stream.makefile("rb")
    outcome = "close"
    try:
        while not STOP.is_set():
            try:
                req = read_request(reader)
            except (ValueError, OSError):
                break
            if req is None:
                break
            if req.method == "CONNECT" and info["scheme"] == "http" and not info.get("tunnel"):
                stream.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                reader.close()
                serve_connection(console, raw, dict(info, tunnel=req.target), context)
                return
            outcome = handle(console, req, stream, info)
            if outcome != "keep":
                break
    finally:
        try:
            reader.close()
        except OSError:
            pass
        # The TLS socket took over the descriptor: it is the one to close.
        if outcome == "reset":
            # An abort: SO_LINGER 0 makes close send a reset.
            try:
                stream.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            except OSError:
                pass
        if stream is not raw:
            try:
                stream.close()
            except OSError:
                pass


def accept_loop(console, listener, address, port, context):
    while not STOP.is_set():
        try:
            sock, peer = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            if STOP.is_set():
                return
            continue
        sock.settimeout(IDLE_SECONDS)
        info = {"listener": address, "port": port, "peer": "%s:%d" % peer, "tunnel": None}

        def run(sock=sock, info=info):
            try:
                serve_connection(console, sock, info, context)
            except Exception as e:  # one connection's fault ends only that connection
                console.write_log({"event": "error", "listener": info["listener"], "error": repr(e)})
            finally:
                try:
                    sock.close()
                except OSError:
                    pass

        threading.Thread(target=run, daemon=True).start()


ADDRESSES = ("127.0.0.1", "127.0.0.2")


def serve(options):
    keys = cc.load_keys(options.keys)
    console = Console(keys, options.log)
    context = loophost.tls_context(options.cert, options.key)
    listeners = []
    try:
        for address in ADDRESSES:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((address, options.port))
            s.listen(64)
            s.settimeout(0.2)
            listeners.append((s, address))
    except OSError as e:
        print("consolehost: cannot listen on %d: %s" % (options.port, e), file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    signal.signal(signal.SIGINT, lambda *_: STOP.set())
    for s, address in listeners:
        threading.Thread(target=accept_loop, args=(console, s, address, options.port, context), daemon=True).start()
    print("consolehost: serving on %s port %d" % (" and ".join(ADDRESSES), options.port), flush=True)
    while not STOP.wait(0.5):
        pass
    with console.cond:
        console.cond.notify_all()
    for s, _ in listeners:
        s.close()
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description="Loopback management console")
    parser.add_argument("command", choices=["serve", "start", "stop"])
    parser.add_argument("--pid-file")
    parser.add_argument("--port", type=int)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--keys")
    parser.add_argument("--log")
    options = parser.parse_args(argv)
    if options.command == "stop":
        if not options.pid_file:
            parser.error("stop needs --pid-file")
        return loophost.stop(options.pid_file, os.path.basename(__file__))
    if not (options.port and options.cert and options.key and options.keys and options.log):
        parser.error("serve and start need --port, --cert, --key, --keys and --log")
    if options.command == "serve":
        return serve(options)
    if not options.pid_file:
        parser.error("start needs --pid-file")
    return loophost.start_detached(__file__, loophost.serve_arguments(argv), options.pid_file,
                                   "consolehost: serving", [options.port])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
