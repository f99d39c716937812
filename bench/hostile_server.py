#!/usr/bin/env python3
"""Figures for a token request against a hostile IAM service: peak RSS against a 200 MB body, a
4 MiB body nested four million deep and a 4 MiB error body, the longest line on standard error,
wall time against a server that goes silent after TLS and against one that drips its body one
byte a second. Each case has its own fake IAM, and the cases run side by side. The peak RSS is
the one /usr/bin/time reports: a child of this script would count the script's own memory too,
which the kernel carries over an exec.

Usage: bench/hostile_server.py [--binary build/cmd/zeb-iam-authenticator] [--limit 200]
A run that has not ended after --limit seconds is killed and reported as such."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"
ROOT = os.path.dirname(HERE)

PASSWORD = "pa55-w0rd-bench"
AK = "AKBENCH0001"
SK = "sk/bench+secret-0001"
METHODS = {
    "password": (["--domain-name=dom", "--project-name=r1"], {"PASSWORD": PASSWORD}),
    "aksk": (["--ak=" + AK, "--project-name=r1"], {"SECRET_ACCESS_KEY": SK}),
}
CASES = {
    "200 MB body": {"status": 201, "token": True, "body_bytes": 200 * 1024 * 1024},
    "4 MiB of '['": {"status": 201, "token": True, "body": "[" * (4 << 20)},
    "4 MiB error body": {"status": 400, "body_bytes": 4 << 20},
    "silent after TLS": {"hang": True},
    "body dripping 1 byte/s": {"status": 201, "token": True, "drip_seconds": 1,
                               "body": '{"token": {"expires_at": "2030-01-01T00:00:00Z"}}' +
                                       " " * 400},
}


def run_case(binary, method, answer, limit):
    from fakes import FakeIAM  # after sys.path is set
    iam = FakeIAM("--user", "dom/dom=" + PASSWORD, "--aksk", AK + "=" + SK)
    try:
        iam.control("POST", "/__control/next", answer)
        args, env = METHODS[method]
        home = tempfile.mkdtemp(prefix="zeb-hostile-")
        env = dict(env, HOME=home, USER="bench", PATH="/usr/bin:/bin", SSL_CERT_FILE=iam.cert)
        argv = [binary, "token", "--iam-endpoint=" + iam.endpoint, "--cache=false"] + args
        if os.access(TIME, os.X_OK):
            argv = [TIME, "-f", "\nRSS %M"] + argv
        start = time.monotonic()
        # A session of its own, so that a kill reaches the binary under /usr/bin/time too; standard
        # error in a file, which never fills up as a pipe would.
        err = tempfile.TemporaryFile("w+")
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=err)
        killed = False
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > limit and not killed:
                os.killpg(proc.pid, signal.SIGKILL)
                killed = True
            time.sleep(0.02)
        wall = time.monotonic() - start
        err.seek(0)
        lines = err.read().rstrip("\n").split("\n")
        err.close()
        rss_kib = int(lines.pop()[4:]) if lines[-1].startswith("RSS ") else usage.ru_maxrss
        while lines and not lines[-1]:
            lines.pop()
        if lines and lines[-1].startswith("Command "):  # how it ended, said by /usr/bin/time
            lines.pop()
        return {"wall": wall, "rss_kib": rss_kib, "killed": killed,
                "status": os.waitstatus_to_exitcode(status), "message": lines[-1] if lines else "",
                "longest": max([len(line) for line in lines] or [0])}
    finally:
        iam.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "cmd", "zeb-iam-authenticator"))
    ap.add_argument("--limit", type=float, default=200)
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    results = {}

    def work(key, method, answer):
        results[key] = run_case(os.path.abspath(args.binary), method, answer, args.limit)

    threads = [threading.Thread(target=work, args=((case, method), method, answer))
               for case, answer in CASES.items() for method in METHODS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("| case | method | wall | peak RSS | exit | longest line | last line |")
    print("|---|---|---|---|---|---|---|")
    for case in CASES:
        for method in METHODS:
            r = results[(case, method)]
            wall = ("> %.0f s (killed)" % args.limit) if r["killed"] else "%.1f s" % r["wall"]
            print("| %s | %s | %s | %.1f MB | %s | %d | %s |" % (
                case, method, wall, r["rss_kib"] / 1024.0, r["status"], r["longest"],
                r["message"][:120]))


if __name__ == "__main__":
    main()
