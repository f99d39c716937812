"""What the fake servers share: a throw-away certificate, announcing the port, and serving until
the parent process exits or a time limit passes."""

import os
import shutil
import signal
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


def serve_until_orphaned(server, max_seconds):
    """Serves until the parent process exits, `max_seconds` have passed or SIGTERM arrives."""
    # A test that stops the server with SIGTERM gets its temporary files removed: the exit runs
    # the caller's clean-up, where the default action would end the process on the spot.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    parent = os.getppid()
    deadline = time.monotonic() + max_seconds

    def watchdog():
        while time.monotonic() < deadline and os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever(poll_interval=0.2)
    server.server_close()
