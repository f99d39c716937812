#!/usr/bin/env python3
"""A local demonstration of zeb-iam-authenticator against the project's fake servers.

It starts the fake IAM service and a fake Kubernetes API server on 127.0.0.1 (test tools from
tests/fakes; the product knows nothing of them), writes a kubeconfig with generate-kubeconfig
(password method, then access-key method), and runs the real kubectl through each new context,
so that kubectl runs `zeb-iam-authenticator token` through the exec entry. The fake IAM's request
count shows which token requests reached IAM and which were served from the token cache.

Usage: scripts/demo.py [--build DIR]   (make demo builds first and runs this)
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import fakes  # noqa: E402

PASSWORD = "demo-Passw0rd"
SECRET_KEY = "demo-Secret-Key"
PROJECT = "demo-project"


def step(text):
    print("\n==> " + text, flush=True)


def show_command(argv):
    masked = []
    for a in argv:
        for secret in (PASSWORD, SECRET_KEY):
            a = a.replace(secret, "***")
        masked.append(a)
    print("$ " + " ".join(masked), flush=True)


def run(argv, env, check=True):
    show_command(argv)
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)
    if result.stdout:
        print(result.stdout.rstrip())
    if result.stderr:
        print(result.stderr.rstrip())
    if check and result.returncode != 0:
        raise SystemExit("demo step failed with exit status %d" % result.returncode)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.build), "cmd", "zeb-iam-authenticator")
    if not os.path.exists(binary):
        sys.exit("no binary at %s; run make build" % binary)
    kubectl = shutil.which("kubectl")

    work = tempfile.mkdtemp(prefix="zeb-demo-")
    kubeconfig = os.path.join(work, "kubeconfig")
    servers = []
    try:
        step("Starting the fake IAM service and the fake Kubernetes API server on 127.0.0.1")
        iam = fakes.FakeIAM("--user", "demo/demo=" + PASSWORD, "--aksk", "DEMOKEY=" + SECRET_KEY)
        servers.append(iam)
        api = fakes.FakeAPIServer()
        servers.append(api)
        print("fake IAM:            " + iam.endpoint)
        print("fake Kubernetes API: " + api.endpoint)
        # The binary trusts the fake IAM's certificate through SSL_CERT_FILE; kubectl finds the
        # binary through PATH, as it would once installed.
        env = dict(os.environ, SSL_CERT_FILE=iam.cert,
                   PATH=os.path.dirname(binary) + os.pathsep + os.environ.get("PATH", ""))

        def iam_count():
            return len([r for r in iam.requests() if r.get("token")])

        zeb_endpoint = "https://localhost:%d" % api.port
        methods = [
            ("password method", ["--domain-name=demo", "--password=" + PASSWORD],
             "zeb-context--demo"),
            ("access-key method", ["--ak=DEMOKEY", "--sk=" + SECRET_KEY], "zeb-context--DEMOKEY"),
        ]
        for title, credentials, context in methods:
            step("generate-kubeconfig with the %s (it proves the credentials once)" % title)
            run([binary, "generate-kubeconfig", "--zeb-endpoint=" + zeb_endpoint,
                 "--project-name=" + PROJECT, "--iam-endpoint=" + iam.endpoint,
                 "--kubeconfig=" + kubeconfig] + credentials, env)
            print("token requests that reached IAM so far: %d" % iam_count())
            if not kubectl:
                print("(kubectl is not installed: skipping the kubectl calls)")
                continue
            for attempt in (1, 2):
                step("kubectl through context %s, call %d: kubectl runs `token` through the "
                     "exec entry" % (context, attempt))
                before = iam_count()
                result = run([kubectl, "--kubeconfig", kubeconfig, "--context", context,
                              "--certificate-authority=" + api.cert, "get", "--raw",
                              "/api/v1/namespaces/default/pods"], env)
                kind = json.loads(result.stdout).get("kind")
                seen = api.requests()[-1]["authorization"]
                print("the API server answered a %s; it saw 'Authorization: %s...'" %
                      (kind, seen[:16]))
                served = "from the token cache" if iam_count() == before else "from IAM"
                print("the token was served %s (token requests at IAM: %d)" % (served, iam_count()))

        if kubectl:
            step("The contexts in the generated kubeconfig")
            run([kubectl, "--kubeconfig", kubeconfig, "config", "get-contexts"], env)
        step("The generated kubeconfig (each secret is in its entry's env list, not in the arguments)")
        with open(kubeconfig) as f:
            text = f.read()
        print(text.replace(PASSWORD, "***").replace(SECRET_KEY, "***"))
        print("kubeconfig mode: %o" % (os.stat(kubeconfig).st_mode & 0o777))
        step("Done")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
        # The demo's identities in the token cache.
        cache = os.path.join(os.path.expanduser("~"), ".zeb", "cache")
        for identity in ("demo_" + PROJECT, "DEMOKEY_" + PROJECT):
            shutil.rmtree(os.path.join(cache, identity), ignore_errors=True)
        print("Stopped the fake servers and removed the demo's files.")


if __name__ == "__main__":
    main()
