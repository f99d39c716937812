#!/usr/bin/env python3
"""A tiny HTTP CONNECT proxy for the tests (Python standard library only).

It listens on 127.0.0.1, prints "PORT <n>" as its first line on stdout (and writes the port to
--port-file when given), and tunnels CONNECT requests to their target, recording each target
("host:port") it was asked to reach. With --map-to HOST every tunnel goes to HOST at the requested
port instead, so that a test can ask for a name that does not resolve.

Control, as a plain (non-CONNECT) request to the proxy itself:
  GET  /__control/targets   the recorded targets as a JSON list, in arrival order
  POST /__control/reset     forget them
Any other plain request is answered 405.

The proxy stops by itself after --max-seconds (default 900) or when its parent process exits.
"""

import argparse
import json
import select
import socket
import socketserver
import sys
import threading
import time

import serving

IDLE_LIMIT_SECONDS = 60


class State:
    def __init__(self, map_to):
        self.lock = threading.Lock()
        self.targets = []
        self.map_to = map_to


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(30)
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                head += chunk
                if len(head) > 65536:
                    return
        except OSError:
            return
        head, _, rest = head.partition(b"\r\n\r\n")
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split(" ")
        if len(parts) != 3:
            self.answer(400, b"")
            return
        method, target, _ = parts
        state = self.server.state
        if method == "CONNECT":
            self.tunnel(target, rest)
        elif method == "GET" and target == "/__control/targets":
            with state.lock:
                body = json.dumps(state.targets).encode()
            self.answer(200, body)
        elif method == "POST" and target == "/__control/reset":
            with state.lock:
                state.targets.clear()
            self.answer(200, b"{}")
        else:
            self.answer(405, b"")

    def answer(self, status, body):
        reason = {200: "OK", 400: "Bad Request", 405: "Method Not Allowed",
                  502: "Bad Gateway"}.get(status, "Error")
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nConnection: close\r\n" % (
            status, reason, len(body))
        if body:
            head += "Content-Type: application/json\r\n"
        try:
            self.request.sendall(head.encode() + b"\r\n" + body)
        except OSError:
            pass

    def tunnel(self, target, early):
        state = self.server.state
        with state.lock:
            state.targets.append(target)
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        if state.map_to:
            host = state.map_to
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            self.answer(502, b"")
            return
        with upstream:
            try:
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if early:
                    upstream.sendall(early)
            except OSError:
                return
            self.pipe(self.request, upstream)

    @staticmethod
    def pipe(a, b):
        a.setblocking(False)
        b.setblocking(False)
        last = time.monotonic()
        while time.monotonic() - last < IDLE_LIMIT_SECONDS:
            readable, _, _ = select.select([a, b], [], [], 1.0)
            for src in readable:
                dst = b if src is a else a
                try:
                    data = src.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    return
                if not data:
                    return
                last = time.monotonic()
                dst.setblocking(True)
                try:
                    dst.sendall(data)
                except OSError:
                    return
                finally:
                    dst.setblocking(False)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state):
        super().__init__(address, Handler)
        self.state = state


def main():
    ap = argparse.ArgumentParser(description="Recording CONNECT proxy")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--map-to")
    ap.add_argument("--max-seconds", type=float, default=900)
    serving.add_lifeline_argument(ap)
    args = ap.parse_args()

    server = Server(("127.0.0.1", args.port), State(args.map_to))
    serving.announce_port(server.server_address[1], args.port_file)
    serving.serve_until_orphaned(server, args.max_seconds, args.lifeline_port)
    sys.exit(0)


if __name__ == "__main__":
    main()
