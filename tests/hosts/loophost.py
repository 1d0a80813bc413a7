#!/usr/bin/env python3
"""Loopback HTTP and HTTPS host for the tests (Python 3 standard library only).

  loophost.py serve ARGS...            run in the foreground until SIGTERM/SIGINT
  loophost.py start --pid-file F ARGS  start `serve` detached, return once every
                                       port accepts connections
  loophost.py stop --pid-file F        stop the host that `start` started

ARGS:
  --root DIR             folder served for GET and HEAD (Range supported)
  --mount PATH=LOCAL     serve the file LOCAL at the address path PATH, or,
                         when PATH ends in "/", the folder LOCAL below it
                         (repeatable; before the root, and for "file" rules
                         too), so a build's outputs are served where they lie
  --log FILE             one JSON object per line for every request and
                         connection event (truncated at start)
  --control PATH         per-path behaviour: a JSON file, or a folder whose
                         *.json files are all read (in name order); read
                         again for every request, so a test may drop its own
                         file in while the host runs
  --http-port N          plain HTTP
  --https-port N --cert PEM --key PEM
  --wrong-host-port N --wrong-host-cert PEM --wrong-host-key PEM
  --unknown-ca-port N --unknown-ca-cert PEM --unknown-ca-key PEM
                         optional HTTPS ports with faulty certificates
  --sign-key KEY         check signed download addresses (below)
  --plain-on-tls-ports   a connection to an HTTPS port that does not open
                         with a TLS handshake is served as plain HTTP (as a
                         host answering on both 443 and 80 would)

Control file: {"rules": [RULE, ...]}; the first rule that matches wins.
  "path": "/a/b"         exact path (no query); with "prefix": true a prefix
  "method": "GET"        optional; HEAD rules answer HEAD requests only
  "scheme": "https"      optional
  "name": "..."          written to the log line as "rule"
  "status": 404          status of the answer (default 200)
  "body": "text"         the answer's body instead of a served file
  "file": "/other/path"  serve this file of the root instead (a wrong file)
  "headers": {"X": "v"}  added or replaced; null removes a header (a removed
                         Content-Length makes the host close after the body)
  "action":
     "refuse"            close the connection without any answer
     "reset"             abort the connection (TCP reset) without an answer
     "stall"             wait "seconds" (default 30) before answering; with
                         "until": "NAME" the wait also ends as soon as a
                         file NAME lies in the control folder (a test
                         releases the answer when it has done its part)
     "truncate"          announce the whole body, send "bytes" bytes, close
  "chunk_delay": 0.5     send the body in pieces of "chunk_bytes" (default
                         4096) with this many seconds between them
  "send_timeout": 2      a send or receive of the connection that makes no
                         progress for this many seconds ends it (default
                         120): a test sees a client that stops reading

Signed download addresses (with --sign-key): every GET or HEAD whose query
holds "sign=" or whose path starts with "/safe_online/" must carry
"?time=T&sign=S&src=installer" at the end of its target, with T within 600
seconds of now and S the lower-case hex MD5 of the key, the signed part and
T; the signed part is the target before "?time=", preceded by what the Host
header has after the host name (":port"). The log line's "sign_check" says
"ok", "missing", "bad_src", "stale" or "bad_sign"; a request that fails it
is answered 403 unless a rule matched.

Log line fields: "event" ("request", "tls_error", "no_request", "read", and
"begin" when a stalled or slowed answer starts), "time" (when the line was
written; "started": when the request had been read), "id" (a request's
number: its "read" line, written before any byte of the answer, and its
"request" line, written once the answer is over, carry the same one, so a
client that has its answer can wait for the line),
"scheme", "port", "method", "path", "query", "version", "headers" (names in
lower case), "body_size", "body_hex" (bodies up to 4,096 bytes), "form"
(multipart parts: "name", "filename", "content_type", "headers", "size",
"sha256", "data_hex" up to 4,096 bytes), "rule", "action", "status",
"sent" (body bytes written), "send_error" (why the answer's send ended
early), "sign_check", "body_cut" (true: the client ended the request's body
before its announced end; the request is not answered), "error" (an
exception that ended the request's handling, and its connection).
Every request whose "read" line is written gets its "request" line, however
its answer ended.
"""
import argparse
import hashlib
import json
import os
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HEX_LIMIT = 4096
STOP = threading.Event()
# A file larger than this is read piece by piece as it is sent, so that it
# starts going out at once; a smaller one is read whole when asked for.
STREAM_FROM = 16 * 1024 * 1024
# An answer goes out in pieces, each of which must leave within
# IDLE_SECONDS (the connection's socket time-out, receives too): a client
# that stops reading without closing holds its answer that long at most,
# then the request's line is written. A piece this small leaves within a
# few seconds even to a slow client on a loaded machine.
SEND_PIECE = 256 * 1024
IDLE_SECONDS = 120


class FileBody:
    """The bytes of a large served file, read when a slice is asked for."""

    def __init__(self, path):
        self.path = path
        self.size = os.path.getsize(path)

    def __len__(self):
        return self.size

    def __getitem__(self, part):
        start, stop, _ = part.indices(self.size)
        with open(self.path, "rb") as f:
            f.seek(start)
            return f.read(max(0, stop - start))


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.last_id = 0
        with open(path, "w", encoding="utf-8"):
            pass

    def read(self):
        """A new request's number, its "read" line written."""
        with self.lock:
            self.last_id += 1
            number = self.last_id
        self.write({"event": "read", "id": number})
        return number

    def write(self, record):
        record.setdefault("time", round(time.time(), 3))
        line = json.dumps(record, ensure_ascii=False, sort_keys=True) + "\n"
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()


def load_rules(control):
    if not control:
        return []
    files = []
    if os.path.isdir(control):
        files = [os.path.join(control, n) for n in sorted(os.listdir(control)) if n.endswith(".json")]
    elif os.path.isfile(control):
        files = [control]
    rules = []
    for name in files:
        try:
            with open(name, encoding="utf-8-sig") as f:
                data = json.load(f)
        except (OSError, ValueError):
            # A file that a test is still writing: its rules count from the
            # next request on.
            continue
        for rule in data.get("rules", []):
            rule.setdefault("name", os.path.basename(name))
            rules.append(rule)
    return rules


def match_rule(rules, method, scheme, path):
    for rule in rules:
        want = rule.get("path", "")
        if rule.get("prefix") and not path.startswith(want):
            continue
        if not rule.get("prefix") and path != want:
            continue
        if "method" in rule and rule["method"].upper() != method:
            continue
        if "scheme" in rule and rule["scheme"] != scheme:
            continue
        return rule
    return None


def parse_multipart(content_type, body):
    boundary = None
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"').encode("latin-1")
    if not boundary:
        return None
    delim = b"\r\n--" + boundary
    segments = (b"\r\n" + body).split(delim)
    parts = []
    for seg in segments[1:]:
        if seg.startswith(b"--"):
            break
        if seg.startswith(b"\r\n"):
            seg = seg[2:]
        head, _, data = seg.partition(b"\r\n\r\n")
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            k, _, v = line.partition(":")
            if k:
                headers[k.strip().lower()] = v.strip()
        disposition = headers.get("content-disposition", "")
        fields = {}
        for item in disposition.split(";")[1:]:
            k, _, v = item.strip().partition("=")
            fields[k.lower()] = v.strip('"')
        part = {
            "name": fields.get("name"),
            "filename": fields.get("filename"),
            "content_type": headers.get("content-type"),
            "headers": headers,
            "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
        }
        if len(data) <= HEX_LIMIT:
            part["data_hex"] = data.hex()
        parts.append(part)
    return parts


SIGN_WINDOW = 600


def check_signed_target(key, host_header, target, now=None):
    """The verdict on a signed download address (see the module text)."""
    at = target.rfind("?time=")
    if at < 0:
        return "missing"
    fields = dict(urllib.parse.parse_qsl(target[at + 1 :], keep_blank_values=True))
    stamp, sign = fields.get("time", ""), fields.get("sign", "")
    if not stamp or not sign or "src" not in fields:
        return "missing"
    if fields["src"] != "installer":
        return "bad_src"
    try:
        when = int(stamp)
    except ValueError:
        return "bad_sign"
    if abs((time.time() if now is None else now) - when) > SIGN_WINDOW:
        return "stale"
    host = host_header or ""
    name = host[: host.index("]") + 1] if host.startswith("[") else host.split(":", 1)[0]
    signed = host[len(name) :] + target[:at]
    expected = hashlib.md5((key + signed + stamp).encode("utf-8")).hexdigest()
    return "ok" if sign == expected else "bad_sign"


def parse_range(header, size):
    """(start, end) inclusive, None for no usable range, "bad" when unsatisfiable."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[6:].strip().partition("-")
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return "bad"
            return (max(0, size - n), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZeqLoopHost/1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.requests_seen = 0

    @property
    def scheme(self):
        # Plain http on a TLS port (--plain-on-tls-ports) counts as http.
        return "https" if isinstance(self.connection, ssl.SSLSocket) else "http"

    def finish(self):
        try:
            super().finish()
        except (OSError, ValueError):
            pass
        if self.requests_seen == 0:
            self.server.log.write({"event": "no_request", "scheme": self.scheme, "port": self.server.port})

    def do_GET(self):
        self.serve()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_GET

    def read_body(self, record):
        """The request's body; "body_cut" in the record when the client
        ended it before its announced end."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                line = self.rfile.readline()
                if not line:
                    record["body_cut"] = True
                    return data
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                piece = self.rfile.read(size)
                data += piece
                if len(piece) < size:
                    record["body_cut"] = True
                    return data
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length > 0 else b""
        if len(data) < length:
            record["body_cut"] = True
        return data

    def serve(self):
        # The "read" line goes out as soon as the request's head is in, and
        # the "request" line follows it whatever becomes of the request: a
        # client cut off in its body, a rule or a request the host cannot
        # make sense of, an answer refused, cut or not taken. A test waits
        # for the one after the other.
        self.requests_seen += 1
        record = {"event": "request", "id": self.server.log.read(), "scheme": self.scheme,
                  "port": self.server.port, "method": self.command, "version": self.request_version}
        try:
            self.take(record)
        except Exception as e:  # the connection ends; its line says why
            record["error"] = "%s: %s" % (type(e).__name__, e)
            self.close_connection = True
        finally:
            self.server.log.write(record)

    def take(self, record):
        """Reads the rest of the request into its record and answers it."""
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        record.update({"path": path, "query": url.query, "headers": {}})
        for k, v in self.headers.items():
            k = k.lower()
            record["headers"][k] = record["headers"][k] + ", " + v if k in record["headers"] else v
        try:
            body = self.read_body(record)
        finally:
            record["started"] = round(time.time(), 3)
        record["body_size"] = len(body)
        if record.get("body_cut"):
            self.close_connection = True
            return
        if body and len(body) <= HEX_LIMIT:
            record["body_hex"] = body.hex()
        ctype = self.headers.get("Content-Type", "")
        if ctype.lower().startswith("multipart/form-data"):
            record["form"] = parse_multipart(ctype, body)
        rule = match_rule(load_rules(self.server.control), self.command, self.scheme, path)
        if self.server.sign_key and self.command in ("GET", "HEAD") and (
            "sign=" in url.query or path.startswith("/safe_online/")
        ):
            verdict = check_signed_target(self.server.sign_key, self.headers.get("Host"), self.path)
            record["sign_check"] = verdict
            if verdict != "ok" and not rule:
                rule = {"name": "sign_check", "status": 403, "body": "signature refused\n"}
        if rule:
            record["rule"] = rule.get("name")
            record["action"] = rule.get("action")
            if rule.get("action") == "stall" or rule.get("chunk_delay"):
                # A slow answer is under way long before its line is written.
                self.server.log.write({"event": "begin", "scheme": record["scheme"], "port": record["port"],
                                       "method": record["method"], "path": path, "rule": record["rule"]})
        self.answer(rule, path, record)

    def stall(self, rule):
        """Waits as the stall rule says; true when the host is stopping."""
        end = time.time() + float(rule.get("seconds", 30))
        release = rule.get("until")
        folder = self.server.control if os.path.isdir(self.server.control or "") else None
        while True:
            left = end - time.time()
            if left <= 0:
                return STOP.is_set()
            if release and folder and os.path.exists(os.path.join(folder, release)):
                return STOP.is_set()
            if STOP.wait(min(left, 0.05) if release else left):
                return True

    def answer(self, rule, path, record):
        rule = rule or {}
        action = rule.get("action")
        if action == "refuse":
            self.close_connection = True
            return
        if action == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            for f in (self.wfile, self.rfile):
                try:
                    f.close()
                except OSError:
                    pass
            self.connection.close()
            return
        if "send_timeout" in rule:
            self.connection.settimeout(float(rule["send_timeout"]))
        if action == "stall":
            if self.stall(rule):
                self.close_connection = True
                return

        status = int(rule.get("status", 200))
        headers = {"Content-Type": "application/octet-stream"}
        if "body" in rule:
            data = rule["body"].encode("utf-8")
            headers["Content-Type"] = "text/plain; charset=utf-8"
        elif self.command in ("GET", "HEAD") or "file" in rule:
            data, status, extra = self.file_answer(rule.get("file", path), status, "status" in rule)
            headers.update(extra)
        else:
            data = json.dumps({"received": record["body_size"]}).encode("utf-8")
            headers["Content-Type"] = "application/json"
        headers["Content-Length"] = str(len(data))
        for k, v in rule.get("headers", {}).items():
            for existing in [h for h in headers if h.lower() == k.lower()]:
                del headers[existing]
            if v is not None:
                headers[k] = str(v)
        if not any(h.lower() == "content-length" for h in headers):
            self.close_connection = True
        record["status"] = status

        send = data
        if action == "truncate":
            send = data[: int(rule.get("bytes", len(data) // 2))]
            self.close_connection = True
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            delay = float(rule.get("chunk_delay", 0))
            piece = max(1, int(rule.get("chunk_bytes", 4096))) if delay > 0 else SEND_PIECE
            sent = 0
            try:
                while sent < len(send):
                    if sent and STOP.wait(delay):
                        break
                    chunk = send[sent : sent + piece]
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    sent += len(chunk)
            except OSError as e:
                record["send_error"] = str(e)
            record["sent"] = sent

    def file_answer(self, path, status, fixed_status):
        root, rest = os.path.realpath(self.server.root), path
        for at, local in self.server.mounts:
            if at.endswith("/") and path.startswith(at):
                root, rest = os.path.realpath(local), path[len(at):]
                break
            if path == at:
                root, rest = os.path.dirname(os.path.realpath(local)), os.path.basename(local)
                break
        target = os.path.realpath(os.path.join(root, rest.lstrip("/")))
        if os.path.commonpath([root, target]) != root or not os.path.isfile(target):
            return b"not found\n", 404 if not fixed_status else status, {"Content-Type": "text/plain"}
        if os.path.getsize(target) > STREAM_FROM:
            data = FileBody(target)
        else:
            with open(target, "rb") as f:
                data = f.read()
        extra = {"Accept-Ranges": "bytes"}
        wanted = parse_range(self.headers.get("Range"), len(data))
        if wanted == "bad":
            extra["Content-Range"] = "bytes */%d" % len(data)
            return b"", 416, extra
        if wanted and not fixed_status:
            start, end = wanted
            extra["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(data))
            return data[start : end + 1], 206, extra
        return data, status, extra


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, scheme, context, options, log):
        self.port = port
        self.scheme = scheme
        self.context = context
        self.root = options.root
        self.mounts = options.mount
        self.control = options.control
        self.sign_key = options.sign_key
        self.plain_too = options.plain_on_tls_ports
        self.log = log
        super().__init__(("127.0.0.1", port), Handler)

    def server_bind(self):
        # No name lookup of the address (HTTPServer's would ask DNS).
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.port

    def finish_request(self, request, client_address):
        request.settimeout(IDLE_SECONDS)
        if self.context and self.plain_too:
            try:
                first = request.recv(1, socket.MSG_PEEK)
            except OSError:
                first = b""
            if first and first[0] != 0x16:  # not a TLS handshake record
                self.RequestHandlerClass(request, client_address, self)
                return
        if self.context:
            # The handshake runs on the connection's own thread: a client
            # that stalls in it holds up nobody else.
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.log.write({"event": "tls_error", "scheme": self.scheme, "port": self.port, "error": str(e)})
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            if self.context:
                try:
                    request.close()
                except OSError:
                    pass


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def listeners(options):
    out = []
    if options.http_port:
        out.append((options.http_port, "http", None))
    for port, cert, key in (
        (options.https_port, options.cert, options.key),
        (options.wrong_host_port, options.wrong_host_cert, options.wrong_host_key),
        (options.unknown_ca_port, options.unknown_ca_cert, options.unknown_ca_key),
    ):
        if port:
            if not cert or not key:
                raise SystemExit("loophost: https port %d needs its certificate and key" % port)
            out.append((port, "https", (cert, key)))
    return out


def serve(options):
    log = RequestLog(options.log)
    servers = []
    try:
        for port, scheme, pair in listeners(options):
            servers.append(Server(port, scheme, tls_context(*pair) if pair else None, options, log))
    except OSError as e:
        for s in servers:
            s.server_close()
        print("loophost: cannot listen: %s" % e, file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    signal.signal(signal.SIGINT, lambda *_: STOP.set())
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True) for s in servers]
    for t in threads:
        t.start()
    print("loophost: serving %s on %s" % (options.root, ", ".join(str(s.port) for s in servers)), flush=True)
    while not STOP.wait(0.5):
        pass
    for s in servers:
        s.shutdown()
        s.server_close()
    return 0


def own_host(pid, script="loophost.py"):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return any(a.endswith(script.encode()) for a in args) and b"serve" in args


def read_pid(pid_file):
    try:
        with open(pid_file) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def stop(pid_file, script="loophost.py"):
    pid = read_pid(pid_file)
    if pid and own_host(pid, script):
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 10
        while own_host(pid, script) and time.time() < deadline:
            time.sleep(0.05)
        if own_host(pid, script):
            os.kill(pid, signal.SIGKILL)
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
    try:
        os.remove(pid_file)
    except FileNotFoundError:
        pass
    return 0


def start_detached(script, serve_args, pid_file, ready, ports):
    """Starts `script serve ARGS` in a session of its own; returns 0 once
    its output says `ready` (it listens on every port), 1 when it did not
    come up. Used by every host of this folder."""
    name = os.path.basename(script)
    label = os.path.splitext(name)[0]
    # A host left behind by an interrupted run of this build holds the ports.
    stop(pid_file, name)
    output = open(pid_file + ".out", "w")
    child = subprocess.Popen([sys.executable, os.path.abspath(script), "serve"] + serve_args,
                             stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                             start_new_session=True)
    with open(pid_file, "w") as f:
        f.write(str(child.pid))
    # Ready when our own child says it listens on every port: a port that
    # answers may belong to somebody else's host.
    deadline = time.time() + 20
    pending = ports
    while time.time() < deadline and child.poll() is None:
        with open(pid_file + ".out") as f:
            if ready in f.read():
                pending = []
                break
        time.sleep(0.05)
    if pending:
        if child.poll() is None:
            stop(pid_file, name)
        output.close()
        with open(pid_file + ".out") as f:
            sys.stderr.write(f.read())
        print("%s: the host did not come up on %s" % (label, pending), file=sys.stderr)
        return 1
    print("%s: pid %d on ports %s" % (label, child.pid, ", ".join(map(str, ports))))
    return 0


def serve_arguments(argv):
    """The arguments of `start` without the command and the pid file, which
    belongs to `start`: what `serve` takes."""
    serve_args = [a for a in argv if a != "start"]
    if "--pid-file" in serve_args:
        i = serve_args.index("--pid-file")
        del serve_args[i : i + 2]
    return [a for a in serve_args if not a.startswith("--pid-file=")]


def start(options, serve_args):
    return start_detached(__file__, serve_args, options.pid_file, "loophost: serving",
                          [port for port, _, _ in listeners(options)])


def mount(text):
    at, sep, local = text.partition("=")
    if not sep or not at.startswith("/") or not local:
        raise argparse.ArgumentTypeError("expected /PATH=LOCAL")
    return at, local


def main(argv):
    parser = argparse.ArgumentParser(description="Loopback HTTP/HTTPS test host")
    parser.add_argument("command", choices=["serve", "start", "stop"])
    parser.add_argument("--pid-file")
    parser.add_argument("--root")
    parser.add_argument("--log")
    parser.add_argument("--mount", type=mount, action="append", default=[])
    parser.add_argument("--control")
    parser.add_argument("--http-port", type=int)
    parser.add_argument("--https-port", type=int)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--wrong-host-port", type=int)
    parser.add_argument("--wrong-host-cert")
    parser.add_argument("--wrong-host-key")
    parser.add_argument("--unknown-ca-port", type=int)
    parser.add_argument("--unknown-ca-cert")
    parser.add_argument("--unknown-ca-key")
    parser.add_argument("--sign-key")
    parser.add_argument("--plain-on-tls-ports", action="store_true")
    options = parser.parse_args(argv)
    if options.command == "stop":
        if not options.pid_file:
            parser.error("stop needs --pid-file")
        return stop(options.pid_file)
    if not options.root or not options.log:
        parser.error("serve and start need --root and --log")
    if options.command == "serve":
        return serve(options)
    if not options.pid_file:
        parser.error("start needs --pid-file")
    return start(options, serve_arguments(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
