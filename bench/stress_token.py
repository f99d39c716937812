#!/usr/bin/env python3
"""Stress figures for many `token` runs at once against the fake IAM (never part of the tests).

Usage: bench/stress_token.py [--build DIR] [--runs N] [--delay S]

1. N parallel cold-cache `token` runs of one identity, IAM answering in S seconds: the number of
   IAM token requests, whether every run succeeded, and the slowest run's wall time;
2. 8 identities in parallel (N/8 runs each) with the same IAM: IAM requests and total wall time;
3. a run killed with SIGKILL while it fetches (holding the identity's lock): the next run's wall
   time.
"""

import argparse
import json
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
import fakes  # noqa: E402

PASSWORD = "pa55-w0rd-stress"


def token_requests(iam):
    return len([r for r in iam.requests() if r["path"].endswith("/v3/auth/tokens")])


def run_parallel(box, iam, projects):
    """Starts one run per entry of `projects` at once; returns (all ok, slowest, total wall)."""
    env = {"PASSWORD": PASSWORD, "SSL_CERT_FILE": iam.cert}
    started = time.monotonic()
    procs = []
    for project in projects:
        procs.append((time.monotonic(), box.start(
            ["token", "--iam-endpoint=" + iam.endpoint, "--domain-name=dom",
             "--project-name=" + project], env=env)))
    ok, slowest = True, 0.0
    for t0, proc in procs:
        out, err = proc.communicate(timeout=300)
        slowest = max(slowest, time.monotonic() - t0)
        if proc.returncode != 0 or json.loads(out)["kind"] != "ExecCredential":
            ok = False
            print("run failed: %s" % err.strip(), file=sys.stderr)
    return ok, slowest, time.monotonic() - started


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--delay", type=float, default=1.0)
    args = ap.parse_args()
    harness.BINARY = os.path.join(args.build, "cmd", "zeb-iam-authenticator")

    iam = fakes.FakeIAM("--user", "dom/dom=" + PASSWORD, "--delay-seconds", str(args.delay))
    try:
        box = harness.Sandbox()
        ok, slowest, _ = run_parallel(box, iam, ["r1"] * args.runs)
        print("%d parallel cold runs, one identity, IAM %.1f s: %d IAM requests, all ok: %s, "
              "slowest %.2f s" % (args.runs, args.delay, token_requests(iam), ok, slowest))
        box.cleanup()

        iam.control("POST", "/__control/reset", {})
        box = harness.Sandbox()
        projects = ["p%d" % (i % 8) for i in range(max(args.runs, 8))]
        ok, slowest, wall = run_parallel(box, iam, projects)
        print("%d runs over 8 identities in parallel: %d IAM requests, all ok: %s, total wall "
              "%.2f s" % (len(projects), token_requests(iam), ok, wall))
        box.cleanup()

        iam.control("POST", "/__control/reset", {})
        box = harness.Sandbox()
        env = {"PASSWORD": PASSWORD, "SSL_CERT_FILE": iam.cert}
        holder = box.start(["token", "--iam-endpoint=" + iam.endpoint, "--domain-name=dom",
                            "--project-name=r1"], env=env)
        while token_requests(iam) == 0:
            time.sleep(0.01)
        holder.send_signal(signal.SIGKILL)
        holder.communicate()
        ok, slowest, _ = run_parallel(box, iam, ["r1"])
        print("next run after a holder was killed mid-fetch: ok: %s, wall %.2f s (IAM %.1f s)"
              % (ok, slowest, args.delay))
        box.cleanup()
    finally:
        iam.stop()


if __name__ == "__main__":
    main()
