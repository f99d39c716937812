#!/usr/bin/env python3
"""Many `generate-kubeconfig` runs at once on one large kubeconfig: how many succeed, whether any
entry is lost, and how long the slowest run takes. A stress script for figures, not a test.

Usage: bench/kubeconfig_locks.py [--build DIR] [--rounds N]

1. 20 runs with distinct identities on a file of 2,000 clusters, users and contexts, half of
   them naming the file through a symbolic link;
2. 10 runs on a file of 1,000 entries.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from test_kubeconfig_locks import big_kubeconfig  # noqa: E402


def one_round(binary, entries, runs, through_link):
    work = tempfile.mkdtemp(prefix="zeb-locks-")
    try:
        target = os.path.join(work, "real", "config")
        link = os.path.join(work, "kube", "config")
        os.makedirs(os.path.dirname(target))
        os.makedirs(os.path.dirname(link))
        os.symlink(target, link)
        with open(target, "w") as f:
            f.write(big_kubeconfig(entries))
        os.chmod(target, 0o600)
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "PASSWORD": "pw"}
        started = time.monotonic()
        procs = []
        for i in range(runs):
            path = link if through_link and i % 2 else target
            procs.append((i, time.monotonic(), subprocess.Popen(
                [binary, "generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
                 "--domain-name=dom", "--user-name=user-%d" % i, "--validation=false",
                 "--kubeconfig=" + path],
                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
        ok, slowest, errors = [], 0.0, []
        for i, start, proc in procs:
            _, err = proc.communicate(timeout=120)
            slowest = max(slowest, time.monotonic() - start)
            if proc.returncode == 0:
                ok.append(i)
            else:
                errors.append(err.strip())
        total = time.monotonic() - started
        with open(target) as f:
            text = f.read()
        lost = [i for i in ok if "name: zeb-context-r1-user-%d\n" % i not in text]
        kept = text.count("name: x")
        return len(ok), lost, kept, slowest, total, errors
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.join(args.build, "cmd", "zeb-iam-authenticator")
    for entries, runs, through_link in [(2000, 20, True), (1000, 10, False)]:
        for r in range(args.rounds):
            ok, lost, kept, slowest, total, errors = one_round(binary, entries, runs, through_link)
            print("%d entries, %d runs%s, round %d: %d succeeded, %d lost, %d/%d own entries kept, "
                  "slowest run %.2f s, all done in %.2f s"
                  % (entries, runs, " (half through a link)" if through_link else "", r + 1, ok,
                     len(lost), kept, entries, slowest, total))
            for err in sorted(set(errors)):
                print("  error: " + err)


if __name__ == "__main__":
    main()
