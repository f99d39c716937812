#!/usr/bin/env python3
"""A fake Kubernetes API server for the tests (Python standard library only).

It serves HTTPS on 127.0.0.1 with a self-signed certificate for 127.0.0.1, localhost and each
--dns-name, made at start with the openssl CLI. The chosen port is printed on stdout as the first
line "PORT <n>"; the certificate, which is also its own CA, is copied to --cert-out when given,
so that a client can trust it (kubectl --certificate-authority=<that file>).

It answers GET /version, the discovery documents (/api, /apis, /api/v1, which lists pods only)
and /api/v1/namespaces/default/pods (an empty list) with small valid JSON documents, so that
`kubectl get pods` works, and anything else with 404. It records the method, path,
Authorization header and status of each request; GET /__control/requests returns them as a JSON
list (that request is not recorded). POST /__control/revoke with {"token": "..."} revokes a
bearer token: a request that carries it is answered 401 from then on, as an API server answers a
token that IAM revoked; the token "*" revokes every token.

The server stops by itself after --max-seconds (default 300) or when its parent process exits.
"""

import argparse
import http.server
import json
import shutil
import socketserver
import ssl
import sys
import tempfile
import threading

import serving

POD_LIST = {"kind": "PodList", "apiVersion": "v1", "metadata": {"resourceVersion": "1"},
            "items": []}
API_GROUPS = {"kind": "APIGroupList", "apiVersion": "v1", "groups": []}
CORE_RESOURCES = {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": "v1",
                  "resources": [{"name": "pods", "singularName": "pod", "namespaced": True,
                                 "kind": "Pod", "verbs": ["get", "list"], "shortNames": ["po"]}]}
VERSION = {"major": "1", "minor": "32", "gitVersion": "v1.32.0", "platform": "linux/amd64"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/__control/requests":
            with self.server.lock:
                self.send_json(200, list(self.server.recorded))
            return
        authorization = self.headers.get("Authorization")
        with self.server.lock:
            revoked = bool({authorization, "Bearer *"} & self.server.revoked)
            self.server.recorded.append({
                "method": self.command,
                "path": self.path,
                "authorization": authorization,
                "status": 401 if revoked else 200,
            })
        if revoked:
            self.send_json(401, {"kind": "Status", "apiVersion": "v1", "status": "Failure",
                                 "message": "Unauthorized", "reason": "Unauthorized",
                                 "code": 401})
        elif path == "/version":
            self.send_json(200, VERSION)
        elif path == "/api":
            host = "127.0.0.1:%d" % self.server.server_address[1]
            self.send_json(200, {"kind": "APIVersions", "versions": ["v1"],
                                 "serverAddressByClientCIDRs": [
                                     {"clientCIDR": "0.0.0.0/0", "serverAddress": host}]})
        elif path == "/apis":
            self.send_json(200, API_GROUPS)
        elif path == "/api/v1":
            self.send_json(200, CORE_RESOURCES)
        elif path == "/api/v1/namespaces/default/pods":
            self.send_json(200, POD_LIST)
        else:
            self.send_json(404, {"kind": "Status", "apiVersion": "v1", "status": "Failure",
                                 "reason": "NotFound", "code": 404})

    def do_POST(self):
        if self.path != "/__control/revoke":
            self.send_json(404, {})
            return
        length = int(self.headers.get("Content-Length") or 0)
        token = json.loads(self.rfile.read(length))["token"]
        with self.server.lock:
            self.server.revoked.add("Bearer " + token)
        self.send_json(200, {})

    def send_json(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.lock = threading.Lock()
        self.recorded = []
        self.revoked = set()

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(30)
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr


def main():
    ap = argparse.ArgumentParser(description="Fake Kubernetes API server")
    ap.add_argument("--cert-out")
    ap.add_argument("--max-seconds", type=float, default=300)
    ap.add_argument("--dns-name", action="append", default=[],
                    help="a further name for the certificate (repeatable)")
    args = ap.parse_args()

    workdir = tempfile.mkdtemp(prefix="fake-apiserver-")
    try:
        cert, key = serving.make_certificate(workdir, args.dns_name)
        serving.publish_certificate(cert, args.cert_out)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = Server(context)
        serving.announce_port(server.server_address[1])
        serving.serve_until_orphaned(server, args.max_seconds)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
