#!/usr/bin/env python3
"""Lists the executable's functions that a cache-hit `token` runs, for cmd/hot_symbols.txt.

Usage: bench/hot_symbols.py [--build DIR] [--out FILE]   (make hot-symbols builds first)

The linker places these functions side by side at the start of the code, so a cache hit touches
a few pages of code instead of pages all over the executable. The list comes from a callgrind
profile of one cache hit (the first run against the fake IAM fills the cache), as mangled names,
sorted so that a new list differs from the old one only where the functions do. Names the linker
no longer finds are skipped there, so a stale list costs start-up time, never correctness; make
the list again after larger changes to the hit path.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import fakes  # noqa: E402
import harness  # noqa: E402

NAME = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")


def executed_functions(profile, binary):
    """The functions of `binary` with cost in a callgrind profile (written with --demangle=no)."""
    objects, functions, current, found = {}, {}, None, set()
    with open(profile) as f:
        for line in f:
            m = NAME.match(line.rstrip("\n"))
            if not m:
                continue
            kind, ident, name = m.groups()
            table = objects if kind.endswith("ob") else functions
            if name:
                table[ident] = name.strip()
            if kind == "ob":
                current = objects[ident]
            elif kind == "fn" and current == binary:
                # callgrind marks recursion levels and cycles as name'2, name'3, ...
                symbol = functions[ident].split("'")[0]
                found.add(symbol)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", default=os.path.join(ROOT, "cmd", "hot_symbols.txt"))
    args = parser.parse_args()
    binary = os.path.realpath(os.path.join(args.build, "cmd", "zeb-iam-authenticator"))
    # The hit runs as the invoking user, as kubectl runs it; its cache entry goes again after.
    with harness.own_token_cache_entries(["zeb-hot-key_*"]):
        symbols = profiled_functions(binary)
    if not symbols:
        sys.exit("no function of %s in the profile" % binary)
    with open(args.out, "w") as f:
        f.write("".join(s + "\n" for s in sorted(symbols)))
    print("%d functions written to %s" % (len(symbols), args.out))


def profiled_functions(binary):
    iam = fakes.FakeIAM()
    try:
        env = dict(os.environ, SSL_CERT_FILE=iam.cert)
        identity = ["--ak=zeb-hot-key", "--sk=zeb-hot-secret", "--project-name=hot",
                    "--iam-endpoint=" + iam.endpoint]
        subprocess.run([binary, "token"] + identity, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with tempfile.TemporaryDirectory() as d:
            profile = os.path.join(d, "cg.out")
            subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                            "--callgrind-out-file=" + profile, binary, "token"] + identity,
                           env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return executed_functions(profile, binary)
    finally:
        iam.stop()


if __name__ == "__main__":
    main()
