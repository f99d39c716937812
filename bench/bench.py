#!/usr/bin/env python3
"""Start-up and throughput benchmarks, measured side by side in one run with hyperfine.

Usage: bench/bench.py [--build DIR] [--runs N]   (make bench builds first and runs this)

1. cache-hit `token` as a whole process, run by hand and as kubectl runs the exec entry (its
   arguments, the secret and KUBERNETES_EXEC_INFO in the environment), against bench/reference.c, a C program that does the same
   work (read the token file, SHA3-224, print a document of the same size), built twice: with the
   shared C library, as ours must keep it (libcurl, loaded on the first request, needs it), which
   is the fair limit that the goals are set against, and static, the physical floor;
2. cache-miss `token` against the fake IAM over HTTPS, against curl posting the same body;
3. `generate-kubeconfig --validation=false` on a kubeconfig of 2,000 clusters, users and contexts,
   against `kubectl config set-context` on a copy of the same file;
4. `kubectl get --raw` through the exec entry (cache hit) against the same call with a static
   bearer token in the kubeconfig, and beside them through an exec entry that runs cat on a saved
   credential: the least any exec plugin can cost.

The cache-hit benchmark runs as the invoking user with the real home directory, as kubectl would
run it (a user ID without an entry in the user database would take another path): its token
file is ~/.zeb/cache/<identity>/token.json for the benchmark's own made-up identity, removed
again at the end. Beside its wall times it reports figures that do not depend on the machine's
load, for the three programs: the instructions of the whole process (valgrind's callgrind), the
system calls (strace -f -c), the minor page faults and the peak RSS (GNU time). A goal that is
not met says why: what the fair limit alone takes, or how far ours is above it.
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

import fakes  # noqa: E402
import harness  # noqa: E402
import peers  # noqa: E402

GOALS = {"cache-hit": 1.5, "cache-miss": 1.2, "generate-kubeconfig": 0.3, "kubectl-exec": 1.03}
# Goals of the cache hit's machine-independent figures.
HIT_GOALS = {"instructions": 240000, "system calls": 40, "minor faults": 90, "peak RSS (KB)": 2560}
# How kubectl runs the exec entry: the entry's arguments, the secret in the environment and the
# client's exec information.
EXEC_INFO = json.dumps({"kind": "ExecCredential",
                        "apiVersion": "client.authentication.k8s.io/v1beta1",
                        harness.EXEC_INFO_REQUEST: {"interactive": False}}, separators=(",", ":"))
ACCESS_KEY = "zeb-bench-key"
IDENTITY = ACCESS_KEY + "__bench"  # the cache folder of the access key and the project "bench"


def hyperfine(work, name, commands, runs, prepare=None, warmup=20):
    """Runs hyperfine on the commands; returns their median wall times in seconds."""
    out = os.path.join(work, "hyperfine-%s.json" % name)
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


def verdict(ours, goal, fair):
    """'met', or 'NOT met' and why: the fair limit alone misses the goal, or how far ours is
    above it."""
    if ours <= goal:
        return "met"
    if fair > goal:
        return "NOT met: the fair limit alone is %s" % figure(fair)
    return "NOT met: ours is %s above the fair limit" % figure(ours - fair)


def figure(value):
    return "{:,}".format(value) if isinstance(value, int) else "%.2f" % value


def report_figures(ours, kubectl, fair, floor):
    """The goals hold for both of ours: run by hand, and as kubectl runs it."""
    print()
    print("| cache hit, whole process | ours | ours, as kubectl runs it | "
          "C, shared C library (fair limit) | C, static (floor) | goal |")
    print("|---|---|---|---|---|---|")
    for key, goal in HIT_GOALS.items():
        worst = max(ours[key], kubectl[key])
        print("| %s | %s | %s | %s | %s | <= %s (%s) |" % (
            key, figure(ours[key]), figure(kubectl[key]), figure(fair[key]), figure(floor[key]),
            figure(goal), verdict(worst, goal, fair[key])))


def report(rows):
    """Rows of (name, ours, reference, limit, note): median seconds, and the least that any
    program could take in ours' place as (its name, its median seconds), the reference when
    nothing less is known."""
    print()
    print("| benchmark | ours (median) | reference (median) | ratio | goal |")
    print("|---|---|---|---|---|")
    for name, ours, ref, (limit_name, limit), note in rows:
        ratio, goal = ours / ref, GOALS[name]
        if ratio <= goal:
            why = "met"
        elif limit / ref > goal:
            why = "NOT met: %s alone takes %.2f times the reference" % (limit_name, limit / ref)
        else:
            why = "NOT met: ours is %.2f ms above %s" % ((ours - limit) * 1000, limit_name)
        print("| %s | %.2f ms | %.2f ms | %.2f | <= %.2f (%s)%s |" %
              (name, ours * 1000, ref * 1000, ratio, goal, why, note))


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

    kubectl = None
    if not only or only & {"generate-kubeconfig", "kubectl-exec"}:
        kubectl = peers.kubectl()  # the one on PATH, else Debian's, unpacked
        print("kubectl %d.%d: %s" % (peers.kubectl_version(kubectl) + (kubectl,)), flush=True)

    # The benchmark runs as the invoking user, whose real home holds its identities: the
    # project "bench", and the region of the fake API server's endpoint for kubectl's exec entry.
    with harness.own_token_cache_entries([ACCESS_KEY + "_*"]):
        work = tempfile.mkdtemp(prefix="zeb-bench-")
        iam = fakes.FakeIAM()
        try:
            rows, figures = run_benchmarks(binary, kubectl, iam, work, only, args.runs)
        finally:
            iam.stop()
            shutil.rmtree(work, ignore_errors=True)
    report(rows)
    if figures:
        report_figures(*figures)


def run_benchmarks(binary, kubectl, iam, work, only, runs):
    rows = []
    figures = None
    env = dict(os.environ, SSL_CERT_FILE=iam.cert)
    identity = ["--ak=" + ACCESS_KEY, "--sk=zeb-bench-secret", "--project-name=bench",
                "--iam-endpoint=" + iam.endpoint]
    # kubectl keeps its caches in the work folder, not in the home directory.
    kubectl_cmd = "%s --cache-dir=%s" % (kubectl, os.path.join(work, "kube-cache"))

    if not only or "cache-hit" in only:
        source = os.path.join(HERE, "reference.c")
        fair, floor = os.path.join(work, "reference-shared"), os.path.join(work, "reference-static")
        subprocess.run(["cc", "-O2", "-o", fair, source], check=True)
        subprocess.run(["cc", "-O2", "-static", "-o", floor, source], check=True)
        subprocess.run([binary, "token"] + identity, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        token_file = os.path.join(harness.own_home(), ".zeb", "cache", IDENTITY, "token.json")
        if not os.path.exists(token_file):
            sys.exit("the cache file %s was not written" % token_file)
        ours_cmd = " ".join([binary, "token"] + identity)
        before = len(iam.requests())
        ours, fair_time, floor_time = hyperfine(
            work, "cache-hit", [ours_cmd, fair + " " + token_file, floor + " " + token_file], runs)
        assert len(iam.requests()) == before, "the cache-hit runs asked IAM"
        # Each measuring tool is the parent of the run it measures (callgrind's run is this
        # script's child), so no run is taken for kubectl coming back after a 401.
        exec_entry = [binary, "token", "--iam-endpoint=" + iam.endpoint,
                      "--insecure-skip-tls-verify=false", "--cache=true", "--token-only=false",
                      "--project-id=", "--project-name=bench", "--ak=" + ACCESS_KEY]
        kubectl_env = dict(env, SECRET_ACCESS_KEY="zeb-bench-secret",
                           KUBERNETES_EXEC_INFO=EXEC_INFO)
        # kubectl finds what the previous command's run noted: one run from another parent first.
        subprocess.run(["sh", "-c", '"$0" "$@"; true'] + exec_entry, env=kubectl_env, check=True,
                       stdout=subprocess.DEVNULL)
        figures = (process_figures([binary, "token"] + identity, env=env),
                   process_figures(exec_entry, env=kubectl_env),
                   process_figures([fair, token_file]), process_figures([floor, token_file]))
        assert len(iam.requests()) == before, "the runs as kubectl makes them asked IAM"
        rows.append(("cache-hit", ours, fair_time, ("the fair limit", fair_time),
                     "; reference: the same C work with the shared C library (the fair limit); "
                     "static, the floor: %.2f ms, ratio %.2f" %
                     (floor_time * 1000, ours / floor_time)))

    if not only or "cache-miss" in only:
        body = json.dumps({"auth": {"identity": {"methods": ["kx_access_key"],
                                                 "kx_access_key": {"access": {"key": ACCESS_KEY}}},
                                    "scope": {"project": {"name": "bench"}}}},
                          separators=(",", ":"))
        ours_cmd = " ".join([binary, "token"] + identity + ["--cache=false"])
        curl_cmd = ("curl -s -o /dev/null --cacert %s -X POST -H Content-Type:application/json "
                    "-H Connection:close "
                    "--data-raw %s %s/v3/auth/tokens" % (iam.cert, body, iam.endpoint))
        os.environ["SSL_CERT_FILE"] = iam.cert
        ours, ref = hyperfine(work, "cache-miss", [ours_cmd, curl_cmd], max(30, runs // 5),
                              warmup=5)
        rows.append(("cache-miss", ours, ref, ("curl", ref), ""))

    if not only or "generate-kubeconfig" in only:
        base = os.path.join(work, "base.yaml")
        with open(base, "w") as f:
            f.write(big_kubeconfig(2000))
        ours_file = os.path.join(work, "ours.yaml")
        theirs_file = os.path.join(work, "theirs.yaml")
        ours_cmd = ("%s generate-kubeconfig --validation=false --zeb-endpoint=https://zeb.r1.cloud.example "
                    "--ak=%s --sk=zeb-bench-secret --kubeconfig=%s" % (binary, ACCESS_KEY, ours_file))
        theirs_cmd = ("%s config set-context zeb-context-r1-%s --cluster=zeb-cluster-r1 "
                      "--user=zeb-user-r1-%s --kubeconfig=%s" %
                      (kubectl_cmd, ACCESS_KEY, ACCESS_KEY, theirs_file))
        prepare = "sh -c 'cp %s %s && cp %s %s'" % (base, ours_file, base, theirs_file)
        ours, ref = hyperfine(work, "generate-kubeconfig", [ours_cmd, theirs_cmd],
                              max(20, runs // 10), prepare=prepare, warmup=3)
        rows.append(("generate-kubeconfig", ours, ref, ("kubectl", ref),
                     "; kubeconfig of %d KB" % (os.path.getsize(base) // 1024)))

    if not only or "kubectl-exec" in only:
        rows.append(kubectl_exec(binary, kubectl_cmd, identity, iam, work, runs))
    return rows, figures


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


def kubectl_exec(binary, kubectl_cmd, identity, iam, work, runs):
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
        ours, ref, floor = hyperfine(work, "kubectl-exec", [
            "%s --kubeconfig %s get --raw %s" % (kubectl_cmd, kubeconfig, path)
            for kubeconfig in (exec_kc, static_kc, cat_kc)], max(30, runs // 5), warmup=5)
        return ("kubectl-exec", ours, ref, ("an exec entry running cat", floor),
                "; an exec entry running cat on a saved credential: %.2f ms, %.2f" %
                (floor * 1000, floor / ref))
    finally:
        api.stop()


if __name__ == "__main__":
    main()
