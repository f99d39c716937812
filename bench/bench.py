#!/usr/bin/env python3
"""Start-up and throughput benchmarks, measured side by side in one run with hyperfine.

Usage: bench/bench.py [--build DIR] [--runs N]   (make bench builds first and runs this)

1. cache-hit `token` as a whole process against bench/reference.c, a static C program that does
   the same work (read the token file, SHA3-224, print a document of the same size);
2. cache-miss `token` against the fake IAM over HTTPS, against curl posting the same body;
3. `generate-kubeconfig --validation=false` on a kubeconfig of 2,000 clusters, users and contexts,
   against `kubectl config set-context` on a copy of the same file;
4. `kubectl get --raw` through the exec entry (cache hit) against the same call with a static
   bearer token in the kubeconfig, and beside them through an exec entry that runs cat on a saved
   credential: the least any exec plugin can cost.

The cache-hit benchmark runs as the invoking user with the real home directory: its token file is
~/.zeb/cache/<identity>/token.json for the benchmark's own made-up identity. Beside its wall
times it reports figures that do not depend on the machine's load, for both programs: the
instructions of the whole process (valgrind's callgrind), the system calls (strace -f -c), the
minor page faults and the peak RSS (GNU time).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

GOALS = {"cache-hit": 1.5, "cache-miss": 1.2, "generate-kubeconfig": 0.3, "kubectl-exec": 1.03}
# Goals of the cache hit's machine-independent figures.
HIT_GOALS = {"instructions": 250000, "system calls": 40, "minor faults": 90, "peak RSS (KB)": 2560}


def hyperfine(name, commands, runs, prepare=None, warmup=20):
    """Runs hyperfine on the commands; returns their median wall times in seconds."""
    out = os.path.join(tempfile.gettempdir(), "zeb-bench-%s.json" % name)
    argv = ["hyperfine", "-N", "--style", "basic", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", out]
    if prepare:
        argv += ["--prepare", prepare]
    argv += commands
    print("$ " + " ".join("'%s'" % a if " " in a else a for a in argv), flush=True)
    subprocess.run(argv, check=True)
    with open(out) as f:
        return [r["median"] for r in json.load(f)["results"]]


def process_figures(argv, env=None, runs=10):
    """Instructions, system calls, minor page faults and peak RSS of one run of a command."""
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" +
                            os.path.join(d, "cg.out")] + argv, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        instructions = int(re.search(r"Collected : (\d+)", r.stderr).group(1))
        counts = os.path.join(d, "strace")
        subprocess.run(["strace", "-f", "-c", "-o", counts] + argv, env=env,
                       stdout=subprocess.DEVNULL, check=True)
        with open(counts) as f:
            total = f.read().strip().splitlines()[-1].split()
        # "100.00 seconds usecs/call calls [errors] total"
        syscalls = int(total[3])
    faults, rss = [], []
    for _ in range(runs):
        r = subprocess.run(["/usr/bin/time", "-f", "%R %M"] + argv, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        minor, peak = r.stderr.strip().splitlines()[-1].split()
        faults.append(int(minor))
        rss.append(int(peak))
    return {"instructions": instructions, "system calls": syscalls,
            "minor faults": min(faults), "peak RSS (KB)": max(rss)}


def report_figures(ours, ref):
    print()
    print("| cache hit, whole process | ours | reference | goal |")
    print("|---|---|---|---|")
    for key, goal in HIT_GOALS.items():
        ok = "met" if ours[key] <= goal else "NOT met"
        print("| %s | %d | %d | <= %d (%s) |" % (key, ours[key], ref[key], goal, ok))


def report(rows):
    print()
    print("| benchmark | ours (median) | reference (median) | ratio | goal |")
    print("|---|---|---|---|---|")
    for name, ours, ref, extra in rows:
        ratio = ours / ref
        ok = "met" if ratio <= GOALS[name] else "NOT met"
        print("| %s | %.2f ms | %.2f ms | %.2f | <= %.2f (%s)%s |" %
              (name, ours * 1000, ref * 1000, ratio, GOALS[name], ok, extra))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--only", default="", help="comma-separated benchmark names")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    binary = os.path.join(args.build, "cmd", "zeb-iam-authenticator")
    if not os.path.exists(binary):
        sys.exit("no binary at %s; run make build" % binary)
    for tool in ("hyperfine", "curl", "cc", "/usr/bin/time", "valgrind", "strace"):
        if not shutil.which(tool):
            sys.exit("%s is missing (make bench installs it)" % tool)

    import fakes  # noqa: E402  (tests/e2e/fakes.py)

    work = tempfile.mkdtemp(prefix="zeb-bench-")
    rows = []
    figures = None
    iam = fakes.FakeIAM()
    try:
        env = dict(os.environ, SSL_CERT_FILE=iam.cert)
        identity = ["--ak=zeb-bench-key", "--sk=zeb-bench-secret", "--project-name=bench",
                    "--iam-endpoint=" + iam.endpoint]

        if not only or "cache-hit" in only:
            reference = os.path.join(work, "reference")
            subprocess.run(["cc", "-O2", "-static", "-o", reference,
                            os.path.join(HERE, "reference.c")], check=True)
            subprocess.run([binary, "token"] + identity, env=env, check=True,
                           stdout=subprocess.DEVNULL)
            home = os.path.expanduser("~")
            token_file = os.path.join(home, ".zeb", "cache", "zeb-bench-key_bench", "token.json")
            if not os.path.exists(token_file):
                sys.exit("the cache file %s was not written" % token_file)
            ours_cmd = " ".join([binary, "token"] + identity)
            ref_cmd = "%s %s" % (reference, token_file)
            before = len(iam.requests())
            ours, ref = hyperfine("cache-hit", [ours_cmd, ref_cmd], args.runs)
            assert len(iam.requests()) == before, "the cache-hit runs asked IAM"
            figures = (process_figures([binary, "token"] + identity, env=env),
                       process_figures([reference, token_file]))
            rows.append(("cache-hit", ours, ref, ""))

        if not only or "cache-miss" in only:
            body = json.dumps({"auth": {"identity": {"methods": ["kx_access_key"],
                                                     "kx_access_key": {"access": {"key": "zeb-bench-key"}}},
                                        "scope": {"project": {"name": "bench"}}}},
                              separators=(",", ":"))
            ours_cmd = " ".join([binary, "token"] + identity + ["--cache=false"])
            curl_cmd = ("curl -s -o /dev/null --cacert %s -X POST -H Content-Type:application/json "
                        "-H Connection:close "
                        "--data-raw %s %s/v3/auth/tokens" % (iam.cert, body, iam.endpoint))
            os.environ["SSL_CERT_FILE"] = iam.cert
            ours, ref = hyperfine("cache-miss", [ours_cmd, curl_cmd], max(30, args.runs // 5),
                                  warmup=5)
            rows.append(("cache-miss", ours, ref, ""))

        if (not only or "generate-kubeconfig" in only) and shutil.which("kubectl"):
            base = os.path.join(work, "base.yaml")
            with open(base, "w") as f:
                f.write(big_kubeconfig(2000))
            ours_file = os.path.join(work, "ours.yaml")
            theirs_file = os.path.join(work, "theirs.yaml")
            ours_cmd = ("%s generate-kubeconfig --validation=false --zeb-endpoint=https://zeb.r1.cloud.example "
                        "--ak=zeb-bench-key --sk=zeb-bench-secret --kubeconfig=%s" % (binary, ours_file))
            theirs_cmd = ("kubectl config set-context zeb-context-r1-zeb-bench-key --cluster=zeb-cluster-r1 "
                          "--user=zeb-user-r1-zeb-bench-key --kubeconfig=%s" % theirs_file)
            prepare = "sh -c 'cp %s %s && cp %s %s'" % (base, ours_file, base, theirs_file)
            ours, ref = hyperfine("generate-kubeconfig", [ours_cmd, theirs_cmd],
                                  max(20, args.runs // 10), prepare=prepare, warmup=3)
            rows.append(("generate-kubeconfig", ours, ref,
                         "; kubeconfig of %d KB" % (os.path.getsize(base) // 1024)))

        if (not only or "kubectl-exec" in only) and shutil.which("kubectl"):
            rows.append(kubectl_exec(binary, identity, iam, work, args.runs))
    finally:
        iam.stop()
        shutil.rmtree(work, ignore_errors=True)
    report(rows)
    if figures:
        report_figures(*figures)


def big_kubeconfig(n):
    lines = ["apiVersion: v1", "kind: Config", "preferences: {}", "clusters:"]
    for i in range(n):
        lines += ["- name: cluster-%d" % i, "  cluster:",
                  "    server: https://api-%d.cluster.example:6443" % i,
                  "    certificate-authority-data: " + "Q0EtREFUQS0" * 20]
    lines.append("users:")
    for i in range(n):
        lines += ["- name: user-%d" % i, "  user:", "    token: " + "t0k3n" * 40]
    lines.append("contexts:")
    for i in range(n):
        lines += ["- name: context-%d" % i, "  context:", "    cluster: cluster-%d" % i,
                  "    user: user-%d" % i, "    namespace: ns-%d" % i]
    lines.append("current-context: context-0")
    return "\n".join(lines) + "\n"


def kubectl_exec(binary, identity, iam, work, runs):
    import fakes  # noqa: E402
    api = fakes.FakeAPIServer()
    try:
        exec_kc = os.path.join(work, "exec.yaml")
        static_kc = os.path.join(work, "static.yaml")
        # kubectl runs no plugin found through a relative PATH entry.
        env = dict(os.environ, SSL_CERT_FILE=iam.cert,
                   PATH=os.path.dirname(os.path.abspath(binary)) + ":" + os.environ.get("PATH", ""))
        subprocess.run([binary, "generate-kubeconfig", "--zeb-endpoint=" + api.endpoint,
                        "--kubeconfig=" + exec_kc, "--insecure-skip-tls-verify"] + identity,
                       env=env, check=True, stdout=subprocess.DEVNULL)
        token = subprocess.run([binary, "token", "--token-only"] + identity, env=env, check=True,
                               capture_output=True, text=True).stdout.strip()
        with open(static_kc, "w") as f:
            f.write("\n".join([
                "apiVersion: v1", "kind: Config", "clusters:", "- name: c", "  cluster:",
                "    server: " + api.endpoint, "    insecure-skip-tls-verify: true", "users:",
                "- name: u", "  user:", "    token: " + token, "contexts:", "- name: x",
                "  context:", "    cluster: c", "    user: u", "current-context: x", ""]))
        # The floor of any exec plugin: the same entry running cat on a saved credential, so the
        # ratio shows what is kubectl's own cost of running a plugin and what is ours.
        credential = os.path.join(work, "credential.json")
        with open(credential, "w") as f:
            f.write(subprocess.run([binary, "token"] + identity, env=env, check=True,
                                   capture_output=True, text=True).stdout)
        cat_kc = os.path.join(work, "cat.yaml")
        with open(exec_kc) as f:
            entry = f.read()
        with open(cat_kc, "w") as f:
            f.write(re.sub(r"(?ms)^(    exec:\n).*?(?=^    \S|^\S|\Z)",
                           lambda m: m.group(1) + "      apiVersion: client.authentication.k8s.io/v1beta1\n"
                           "      command: cat\n      args:\n      - " + credential + "\n"
                           "      interactiveMode: Never\n", entry))
        os.environ.update(SSL_CERT_FILE=iam.cert, PATH=env["PATH"])
        path = "/api/v1/namespaces/default/pods"
        ours, ref, floor = hyperfine("kubectl-exec", [
            "kubectl --kubeconfig %s get --raw %s" % (exec_kc, path),
            "kubectl --kubeconfig %s get --raw %s" % (static_kc, path),
            "kubectl --kubeconfig %s get --raw %s" % (cat_kc, path)], max(30, runs // 5),
            warmup=5)
        return ("kubectl-exec", ours, ref,
                "; an exec entry running cat on a saved credential: %.2f ms, %.2f" %
                (floor * 1000, floor / ref))
    finally:
        api.stop()


if __name__ == "__main__":
    main()
