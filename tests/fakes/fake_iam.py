#!/usr/bin/env python3
"""A fake IAM token service for the tests and the demo (Python standard library only).

It serves HTTPS on 127.0.0.1 with a self-signed certificate for 127.0.0.1 and localhost, made at
start with the openssl CLI. The chosen port is printed on stdout as the first line "PORT <n>" (and
written to --port-file when given); the certificate, which is also its own CA, is copied to
--cert-out when given, so that clients can trust it (SSL_CERT_FILE=<that file>).

Token requests (POST <anything>/v3/auth/tokens) are answered by default with 201, a random
"X-Subject-Token" and the body {"token": {"expires_at": <now + 24h>, ...}}:
  --user DOMAIN/USER=PASSWORD   (repeatable) password requests must match one of these, else 401
  --aksk KEY=SECRET             (repeatable) requests with "X-Identity-Sign" are checked by
                                kxr_verify.verify(method, path, raw_query, headers, body, secrets)
                                from kxr_verify.py beside this file, when that module exists;
                                a wrong signature or an unknown key is answered 401
  --delay-seconds S             wait S seconds before each default answer (a slow IAM)
Any other path is answered 404.

Control interface, on the same port (these requests are not recorded):
  POST /__control/next      JSON object or list of objects queued for the next requests, in order:
                            {"status": 201, "headers": [[name, value], ...] or {name: value},
                             "body": text or any JSON value (sent as JSON),
                             "token": true (add a random X-Subject-Token),
                             "delay_seconds": 0.5 (wait before answering),
                             "hang": true (never answer; the connection is held open),
                             "close": true (drop the connection without an answer),
                             "reset_after_bytes": 40 (send that much of the answer, then reset
                             the connection),
                             "drip_seconds": 1 (send the headers, then the body one byte at a
                             time with this pause before each byte),
                             "body_bytes": 209715200 (a body of that many "x", streamed),
                             "chunked_forever": true (a chunked body that never ends),
                             "header_bytes": 2097152 (that much of extra header lines)}
                            The streaming answers stop when the client goes away, or after
                            STREAM_LIMIT_SECONDS.
  GET  /__control/requests  the recorded requests: [{"method", "path", "query", "headers"
                            (list of [name, value] in arrival order), "body" (text),
                            "body_base64", "status", "token" (the X-Subject-Token sent)}]
  POST /__control/reset     forget the recorded requests and the queued answers

The server stops by itself after --max-seconds (default 900) or when its parent process exits.
"""

import argparse
import base64
import datetime
import http.server
import importlib.util
import json
import os
import secrets
import shutil
import socket
import socketserver
import ssl
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

import serving

HERE = os.path.dirname(os.path.abspath(__file__))
HANG_LIMIT_SECONDS = 120
STREAM_LIMIT_SECONDS = 300


def load_verifier():
    path = os.path.join(HERE, "kxr_verify.py")
    if not os.path.exists(path):
        return None
    module_spec = importlib.util.spec_from_file_location("kxr_verify", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module.verify


def rfc3339(t):
    return t.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


class State:
    def __init__(self, users, aksk, verifier):
        self.lock = threading.Lock()
        self.requests = []
        self.queue = []
        self.users = users  # {(domain, user): password}
        self.aksk = aksk  # {key: secret}
        self.verifier = verifier
        self.delay_seconds = 0.0

    def next_answer(self):
        with self.lock:
            return self.queue.pop(0) if self.queue else None


def error_body(code, message):
    return {"error": {"code": code, "message": message}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "FakeIAM/1.0"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    # --- plumbing

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, headers=(), body=b""):
        if not isinstance(body, (bytes, bytearray)):
            body = body.encode("utf-8")
        self.send_response(status)
        names = set()
        for name, value in headers:
            self.send_header(name, value)
            names.add(name.lower())
        if "content-type" not in names and body:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value, headers=()):
        self.send(status, headers, json.dumps(value))

    # --- dispatch

    def handle_any(self):
        state = self.server.state
        parsed = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        if parsed.path.startswith("/__control/"):
            self.control(parsed.path, body)
            return
        record = {
            "method": self.command,
            "path": parsed.path,
            "query": parsed.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_base64": base64.b64encode(body).decode("ascii"),
            "status": None,
            "token": None,
        }
        with state.lock:
            state.requests.append(record)
        answer = state.next_answer()
        if answer is not None:
            self.scripted(answer, record)
        else:
            self.default(parsed, body, record)

    def control(self, path, body):
        state = self.server.state
        if path == "/__control/requests" and self.command == "GET":
            with state.lock:
                self.send_json(200, state.requests)
        elif path == "/__control/next" and self.command == "POST":
            try:
                value = json.loads(body or b"null")
            except ValueError as e:
                self.send_json(400, error_body(400, "bad JSON: %s" % e))
                return
            answers = value if isinstance(value, list) else [value]
            if not all(isinstance(a, dict) for a in answers):
                self.send_json(400, error_body(400, "answers must be JSON objects"))
                return
            with state.lock:
                state.queue.extend(answers)
            self.send_json(200, {"queued": len(answers)})
        elif path == "/__control/reset" and self.command == "POST":
            with state.lock:
                state.requests.clear()
                state.queue.clear()
            self.send_json(200, {})
        else:
            self.send_json(404, error_body(404, "unknown control request"))

    def scripted(self, answer, record):
        if answer.get("hang"):
            record["status"] = "hang"
            self.close_connection = True
            self.hang()
            return
        delay = float(answer.get("delay_seconds") or 0)
        if delay > 0:
            time.sleep(min(delay, HANG_LIMIT_SECONDS))
        if answer.get("close"):
            record["status"] = "closed"
            self.close_connection = True
            return
        headers = answer.get("headers") or []
        if isinstance(headers, dict):
            headers = list(headers.items())
        headers = [(str(k), str(v)) for k, v in headers]
        if answer.get("token"):
            token = new_token()
            headers.append(("X-Subject-Token", token))
            record["token"] = token
        body = answer.get("body", "")
        if not isinstance(body, str):
            body = json.dumps(body)
        status = int(answer.get("status", 200))
        record["status"] = status
        if answer.get("drip_seconds") or answer.get("body_bytes") or answer.get("chunked_forever") \
                or answer.get("header_bytes"):
            self.send_streamed(status, headers, body, answer)
            return
        if answer.get("reset_after_bytes") is not None:
            self.send_partial(status, headers, body, int(answer["reset_after_bytes"]))
            return
        self.send(status, headers, body)

    def send_streamed(self, status, headers, body, answer):
        """Sends an answer whose body (or header block) arrives slowly, is huge or never ends."""
        self.close_connection = True
        deadline = time.monotonic() + STREAM_LIMIT_SECONDS
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        filler = "f" * 1000
        for _ in range(-(-int(answer.get("header_bytes") or 0) // (len(filler) + 12))):
            self.send_header("X-Filler", filler)
        size = int(answer.get("body_bytes") or 0) or len(body.encode("utf-8"))
        chunked = bool(answer.get("chunked_forever"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        try:
            self.end_headers()
            self.wfile.flush()
            drip = float(answer.get("drip_seconds") or 0)
            block = b"x" * 65536
            if chunked:
                chunk = b"%x\r\n" % len(block) + block + b"\r\n"
                while time.monotonic() < deadline:
                    self.wfile.write(chunk)
            elif drip > 0:
                data = body.encode("utf-8") or b"x" * size
                for i in range(size):
                    if time.monotonic() >= deadline:
                        return
                    time.sleep(drip)
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
            else:
                sent = 0
                while sent < size and time.monotonic() < deadline:
                    n = min(len(block), size - sent)
                    self.wfile.write(block[:n])
                    sent += n
            self.wfile.flush()
        except OSError:
            pass

    def send_partial(self, status, headers, body, limit):
        """Sends the first `limit` bytes of an answer, then resets the TCP connection."""
        lines = ["HTTP/1.1 %d %s" % (status, self.responses.get(status, ("",))[0])]
        lines += ["%s: %s" % (name, value) for name, value in headers]
        body = body.encode("utf-8")
        lines += ["Content-Type: application/json", "Content-Length: %d" % len(body), "", ""]
        raw = "\r\n".join(lines).encode("utf-8") + body
        self.close_connection = True
        try:
            self.wfile.write(raw[:limit])
            self.wfile.flush()
            # A zero linger time makes close() send a reset instead of an orderly end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass

    def hang(self):
        """Holds the connection open without answering until the client goes away."""
        self.connection.settimeout(1.0)
        deadline = time.monotonic() + HANG_LIMIT_SECONDS
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(1024):
                    return
            except (TimeoutError, ssl.SSLWantReadError):
                continue
            except OSError:
                return

    def default(self, parsed, body, record):
        if not (self.command == "POST" and parsed.path.endswith("/v3/auth/tokens")):
            record["status"] = 404
            self.send_json(404, error_body(404, "The resource could not be found."))
            return
        delay = self.server.state.delay_seconds
        if delay > 0:
            time.sleep(min(delay, HANG_LIMIT_SECONDS))
        problem = self.check_credentials(parsed, body)
        if problem:
            record["status"] = 401
            self.send_json(401, error_body(401, problem))
            return
        token = new_token()
        now = datetime.datetime.now(datetime.timezone.utc)
        answer = {"token": {
            "issued_at": rfc3339(now),
            "expires_at": rfc3339(now + datetime.timedelta(hours=24)),
        }}
        record["status"] = 201
        record["token"] = token
        self.send_json(201, answer, [("X-Subject-Token", token)])

    def check_credentials(self, parsed, body):
        """Returns why the request is refused, or None."""
        state = self.server.state
        if self.headers.get("X-Identity-Sign") is not None:
            if not state.aksk or state.verifier is None:
                return None
            headers = list(self.headers.items())
            try:
                ok, reason = state.verifier(self.command, urllib.parse.unquote(parsed.path),
                                            parsed.query, headers, body, dict(state.aksk))
            except Exception as e:  # a broken verifier must not kill the server
                return "signature check failed: %s" % e
            return None if ok else "The request you have made requires authentication. (%s)" % reason
        if not state.users:
            return None
        try:
            user = json.loads(body)["auth"]["identity"]["password"]["user"]
            key = (user["domain"]["name"], user["name"])
            password = user["password"]
        except (ValueError, KeyError, TypeError):
            return "The request you have made requires authentication."
        if state.users.get(key) != password:
            return "The request you have made requires authentication."
        return None


def new_token():
    return "fake-" + secrets.token_urlsafe(32)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, context):
        super().__init__(address, Handler)
        self.state = state
        self.context = context

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread, so a client that never completes it
        # holds up nobody else.
        if self.context is not None:
            request.settimeout(30)
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        super().finish_request(request, client_address)


def parse_pairs(values, sep, what):
    out = {}
    for v in values:
        if sep not in v:
            sys.exit("bad %s %r" % (what, v))
        k, s = v.split(sep, 1)
        out[k] = s
    return out


def main():
    ap = argparse.ArgumentParser(description="Fake IAM token service")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--cert-out")
    ap.add_argument("--http", action="store_true", help="serve plain HTTP instead of HTTPS")
    ap.add_argument("--aksk", action="append", default=[], metavar="KEY=SECRET")
    ap.add_argument("--user", action="append", default=[], metavar="DOMAIN/USER=PASSWORD")
    ap.add_argument("--max-seconds", type=float, default=900)
    ap.add_argument("--delay-seconds", type=float, default=0.0)
    ap.add_argument("--ca-out", help="serve a certificate issued by a CA made at start, and copy "
                                     "that CA here")
    ap.add_argument("--impostor-ca-out", help="with --ca-out: copy here another CA of the same "
                                              "name and another key")
    ap.add_argument("--alt-name", action="append", default=[],
                    help="with --ca-out: a subjectAltName entry of the served certificate, in "
                         "place of IP:127.0.0.1 and DNS:localhost (repeatable)")
    serving.add_lifeline_argument(ap)
    args = ap.parse_args()

    users = {}
    for ident, password in parse_pairs(args.user, "=", "--user").items():
        if "/" not in ident:
            sys.exit("bad --user %r" % ident)
        domain, user = ident.split("/", 1)
        users[(domain, user)] = password
    aksk = parse_pairs(args.aksk, "=", "--aksk")
    verifier = load_verifier() if aksk else None
    if aksk and verifier is None:
        print("fake_iam: kxr_verify.py not found; signatures are not checked", file=sys.stderr)

    workdir = tempfile.mkdtemp(prefix="fake-iam-")
    context = None
    try:
        if not args.http:
            if args.ca_out:
                ca = serving.make_ca(workdir, "ca")
                cert, key = serving.make_issued_certificate(
                    workdir, ca, args.alt_name or ["IP:127.0.0.1", "DNS:localhost"])
                serving.publish_certificate(ca[0], args.ca_out)
                if args.impostor_ca_out:
                    serving.publish_certificate(serving.make_ca(workdir, "impostor")[0],
                                                args.impostor_ca_out)
            else:
                cert, key = serving.make_certificate(workdir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            serving.publish_certificate(cert, args.cert_out)
        state = State(users, aksk, verifier)
        state.delay_seconds = args.delay_seconds
        server = Server(("127.0.0.1", args.port), state, context)
        serving.announce_port(server.server_address[1], args.port_file)
        serving.serve_until_orphaned(server, args.max_seconds, args.lifeline_port)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
