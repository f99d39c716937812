"""What the fake servers share: a throw-away certificate, announcing the port, and serving until
the parent process exits or a time limit passes."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time


def make_certificate(directory, names=()):
    """Makes a self-signed certificate for 127.0.0.1, localhost and the DNS `names`; returns
    (cert, key) paths."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert,
         "-addext", "subjectAltName=" + ",".join(["IP:127.0.0.1", "DNS:localhost"] +
                                        ["DNS:" + name for name in names]),
         "-addext", "basicConstraints=critical,CA:TRUE"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    return cert, key


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60)


_EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_ca(directory, name, subject="/CN=zeb test CA"):
    """Makes a CA certificate and key named `name`.pem and `name`.key; returns both paths."""
    cert = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    _openssl("req", "-x509", *_EC_KEY, "-days", "2", "-subj", subject, "-keyout", key,
             "-out", cert, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return cert, key


def make_issued_certificate(directory, ca, alt_names):
    """Makes a server certificate issued by `ca` (cert, key) for the subjectAltName entries
    `alt_names` ("IP:127.0.0.1", "DNS:localhost"); returns (cert, key) paths."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    csr = os.path.join(directory, "cert.csr")
    ext = os.path.join(directory, "cert.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
                % ",".join(alt_names))
    _openssl("req", "-new", *_EC_KEY, "-subj", "/CN=zeb test server", "-keyout", key, "-out", csr)
    _openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-set_serial",
             str(int.from_bytes(os.urandom(8), "big")), "-days", "2", "-extfile", ext,
             "-out", cert)
    return cert, key


def publish_certificate(cert, cert_out):
    """Copies the certificate where clients can read it, when asked to."""
    if cert_out:
        shutil.copyfile(cert, cert_out)
        os.chmod(cert_out, 0o644)


def announce_port(port, port_file=None):
    """Prints "PORT <n>" as the first line of stdout and, when asked, writes it to a file."""
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, port_file)
    print("PORT %d" % port, flush=True)


def add_lifeline_argument(ap):
    ap.add_argument("--lifeline-port", type=int,
                    help="connect to this port on 127.0.0.1 and stop when that connection ends "
                         "(for a starter whose process this one cannot watch, as under Wine)")


def _lifeline_ended(port):
    """Returns a function that says whether the connection to the starter's port has ended."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.setblocking(False)

    def ended():
        try:
            return sock.recv(1) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    return ended


def serve_until_orphaned(server, max_seconds, lifeline_port=None):
    """Serves until the parent process exits, `max_seconds` have passed, SIGTERM arrives or the
    lifeline connection (when given) ends."""
    # A test that stops the server with SIGTERM gets its temporary files removed: the exit runs
    # the caller's clean-up, where the default action would end the process on the spot.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    parent = os.getppid()
    deadline = time.monotonic() + max_seconds

    ended = _lifeline_ended(lifeline_port) if lifeline_port else (lambda: False)

    def watchdog():
        while time.monotonic() < deadline and os.getppid() == parent and not ended():
            time.sleep(0.2)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever(poll_interval=0.2)
    server.server_close()
