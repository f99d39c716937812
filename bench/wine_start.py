#!/usr/bin/env python3
"""The Windows build's cache hit under Wine, against a trivial C program under Wine.

Usage: bench/wine_start.py [--build DIR] [--runs N]   (after `make windows`)

Both programs run alternately in the build folder's Wine prefix with its wineserver kept running
(a warm start), so that what is compared is the program's own start and work, not Wine's start.
The trivial program prints a document of the same size as ours; it is built with the same MinGW
toolchain, statically. The token's cache entry is made once against the fake IAM and removed from
the prefix's profile at the end. Prints the median of each and their ratio.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

ACCESS_KEY = "zeb-bench-key"
SECRET = "zeb-bench-secret"
TRIVIAL_C = r"""
#include <stdio.h>
int main(void) {
  static char doc[%d];
  for (unsigned i = 0; i + 1 < sizeof doc; ++i) doc[i] = 'x';
  puts(doc);
  return 0;
}
"""


def timed(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-windows"))
    ap.add_argument("--runs", type=int, default=30)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "cmd", "zeb-iam-authenticator.exe")
    os.environ["ZEB_BINARY"] = exe
    os.environ["ZEB_WINEPREFIX"] = os.path.join(build, "wine")
    import fakes  # noqa: E402 (reads the variables above)
    import wine  # noqa: E402

    work = tempfile.mkdtemp(prefix="zeb-wine-bench-")
    iam = fakes.FakeIAM("--aksk", ACCESS_KEY + "=" + SECRET)
    server = None
    try:
        token = [exe, "token", "--ak=" + ACCESS_KEY, "--sk=" + SECRET,
                 "--iam-endpoint=" + iam.endpoint, "--project-name=bench"]
        env = wine.env({"SSL_CERT_FILE": wine.windows_path(iam.cert)})
        first = wine.run(token, extra_env={"SSL_CERT_FILE": wine.windows_path(iam.cert)})
        if first.returncode != 0:
            sys.exit("token failed: " + first.stderr)
        size = len(first.stdout)
        trivial = os.path.join(work, "trivial.exe")
        with open(os.path.join(work, "trivial.c"), "w") as f:
            f.write(TRIVIAL_C % size)
        subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-static", "-s", "-o", trivial,
                        os.path.join(work, "trivial.c")], check=True)
        # A persistent server of its own, once the one of the first run has ended.
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        timed([wine.WINE_RUN, "cmd", "/c", "exit 0"], env)
        ours, theirs = [], []
        for _ in range(3):  # warm-up
            timed([wine.WINE_RUN] + token, env)
            timed([wine.WINE_RUN, trivial], env)
        for _ in range(args.runs):
            ours.append(timed([wine.WINE_RUN] + token, env))
            theirs.append(timed([wine.WINE_RUN, trivial], env))
        requests = len(iam.requests())
        a, b = statistics.median(ours), statistics.median(theirs)
        print("token under Wine: median %.1f ms over %d runs" % (a * 1000, args.runs))
        print("trivial C program under Wine: median %.1f ms" % (b * 1000))
        print("ratio %.2f" % (a / b))
        if requests != 1:
            print("warning: not a cache hit: %d IAM requests for %d runs of token" %
                  (requests, args.runs + 4))
        ratios = sorted(x / y for x, y in zip(ours, theirs))
        print("per-pair ratios: min %.2f, median %.2f, max %.2f" %
              (ratios[0], statistics.median(ratios), ratios[-1]))
    finally:
        iam.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(os.path.join(wine.profile(), ".zeb", "cache", ACCESS_KEY + "_bench"),
                      ignore_errors=True)
        if server:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
