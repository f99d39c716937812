#!/usr/bin/env python3
"""The cache hit of `token` with each secret store, side by side: the default (the secret in the
entry's environment), the credentials file and the desktop keyring (a gnome-keyring-daemon on a
private session bus).

Usage: bench/secret_stores.py [--build DIR] [--runs N]   (make bench runs it after bench.py)

A hit reads no stored secret: the cached token is tied to the store, and storing a secret ends
it. Everything runs as a throw-away user whose home is a temporary folder (D-Bus serves only
users of the user database), which needs root; as another user the script says so and
measures nothing.
Reported: median wall time (hyperfine), instructions of the whole process (callgrind), system
calls (strace -f -c), minor page faults and peak RSS (GNU time)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import fakes  # noqa: E402
import harness  # noqa: E402
import test_secret_stores as stores  # noqa: E402

STORES = ["kubeconfig", "file", "keyring"]
SECRET = "zeb-bench-secret"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("secret_stores: skipped: it needs root, to run as a throw-away user with a keyring "
              "of its own")
        return
    harness.BINARY = os.path.join(args.build, "cmd", "zeb-iam-authenticator")
    user = stores.ThrowAwayUser()
    iam = fakes.FakeIAM("--aksk", "BENCHAK=" + SECRET)
    try:
        user.start_bus()
        user.start_keyring()
        env = {"SSL_CERT_FILE": iam.cert}
        commands = {}
        for store in STORES:
            made = user.run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                             "--iam-endpoint=" + iam.endpoint, "--project-name=" + store,
                             "--ak=BENCHAK", "--sk=" + SECRET, "--secret-store=" + store,
                             "--kubeconfig=" + os.path.join(user.home, store)], env=env)
            if made.returncode != 0:
                sys.exit(made.stderr)
            # The entry's arguments, as kubectl runs them.
            common = [user.binary, "token", "--iam-endpoint=" + iam.endpoint,
                      "--project-name=" + store, "--ak=BENCHAK"]
            commands[store] = (common + (["--sk=", "--secret-store=" + store]
                                         if store != "kubeconfig" else []))
        # The tools write their temporary files where the user may.
        run_env = dict(env, SECRET_ACCESS_KEY=SECRET, TMPDIR=user.home)
        # Storing a secret ends the identity's cached token: the first run fetches.
        for argv in commands.values():
            if user.run_command(argv, env=run_env).returncode != 0:
                sys.exit("%s failed" % " ".join(argv))
        before = len(iam.requests())
        medians = hyperfine(user, commands, run_env, args.runs)
        print({s: "%.2f ms" % (m * 1000) for s, m in medians.items()}, flush=True)
        figures = {s: process_figures(user, argv, run_env) for s, argv in commands.items()}
        assert len(iam.requests()) == before, "the cache-hit runs asked IAM"
    finally:
        iam.stop()
        user.remove()
    names = ["wall (ms)", "instructions", "system calls", "minor faults", "peak RSS (KB)"]
    print("\n| cache hit | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for store in STORES:
        row = [medians[store] * 1000] + [figures[store][n] for n in names[1:]]
        print("| %s | %.2f | %s |" % (store, row[0], " | ".join(
            "{:,}".format(v) for v in row[1:])))


def hyperfine(user, commands, env, runs):
    out = os.path.join(user.home, "hyperfine.json")
    argv = ["hyperfine", "-N", "--style", "basic", "--warmup", "10", "--runs", str(runs),
            "--export-json", out] + [" ".join(c) for c in commands.values()]
    result = user.run_command(argv, env=env, timeout=3600)
    if result.returncode != 0:
        sys.exit(result.stderr)
    with open(out) as f:
        return dict(zip(commands, (r["median"] for r in json.load(f)["results"])))


def process_figures(user, argv, env, runs=10):
    cg = os.path.join(user.home, "cg.out")
    r = user.run_command(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + cg] + argv,
                         env=env, timeout=600)
    collected = re.search(r"Collected : (\d+)", r.stderr)
    if not collected:
        sys.exit("callgrind failed: " + r.stderr[-2000:])
    instructions = int(collected.group(1))
    counts = os.path.join(user.home, "strace")
    user.run_command(["strace", "-f", "-c", "-o", counts] + argv, env=env, timeout=600)
    with open(counts) as f:
        syscalls = int(f.read().strip().splitlines()[-1].split()[3])
    faults, rss = [], []
    for _ in range(runs):
        r = user.run_command(["/usr/bin/time", "-f", "%R %M"] + argv, env=env)
        minor, peak = r.stderr.strip().splitlines()[-1].split()
        faults.append(int(minor))
        rss.append(int(peak))
    return {"instructions": instructions, "system calls": syscalls,
            "minor faults": min(faults), "peak RSS (KB)": max(rss)}


if __name__ == "__main__":
    for tool in ("hyperfine", "valgrind", "strace", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("%s is missing (make bench installs it)" % tool)
    main()
