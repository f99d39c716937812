#!/usr/bin/env python3
"""A local demonstration of zeb-iam-authenticator on 127.0.0.1.

The password method logs in to a real Identity v3 server: Keystone from Debian's python3-keystone
(tests/peers), set up from scratch with a domain, its main account and a project. The access-key
method uses the fake IAM service (tests/fakes), the only server here that speaks the signed
request scheme. A fake Kubernetes API server answers kubectl under the name
zeb.REGION.cloud.example, which a local CONNECT proxy given to kubectl leads to 127.0.0.1, so the
entries are named after a real region. The demo writes a kubeconfig with generate-kubeconfig
(password method, then access-key method; the cluster entry trusts the API server's private CA
through --certificate-authority) and runs `kubectl get pods` through each new context, so that
kubectl runs `zeb-iam-authenticator token` through the exec entry. The IAM request counts show
which token requests reached IAM and which were served from the token cache; Keystone validates
the token that the API server received.

kubectl is the one on PATH, else the kubectl of Debian's kubernetes-client, unpacked from its
package (never installed). The binary and kubectl run in a temporary home directory (as root,
under a user ID without an entry in the user database, which makes the binary take HOME), so the
demo leaves nothing in the real home or in /tmp.

Usage: scripts/demo.py [--build DIR]   (make demo builds first and runs this)
"""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import fakes  # noqa: E402
import harness  # noqa: E402
import peers  # noqa: E402

PASSWORD = "demo-Passw0rd"
SECRET_KEY = "demo-Secret-Key"
REGION = "ov-north-1"
ZEB_HOST = "zeb.%s.cloud.example" % REGION  # four labels: the region is the second
# generate-kubeconfig scopes tokens to the project named after the endpoint's region.
PROJECT = REGION


def step(text):
    print("\n==> " + text, flush=True)


def show_command(argv):
    masked = []
    for a in argv:
        for secret in (PASSWORD, SECRET_KEY):
            a = a.replace(secret, "***")
        masked.append(a)
    print("$ " + " ".join(masked), flush=True)


def run(box, argv, env, check=True):
    show_command(argv)
    result = box.run_command(argv, env=env, timeout=120)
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
    try:
        kubectl = peers.kubectl()
    except (unittest.SkipTest, RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("(no kubectl: %s; skipping the kubectl calls)" % e)
        kubectl = None

    # Without a home of its own (run by an ordinary user), the binary uses the real one; a token
    # of an earlier run's Keystone is of no use there.
    with harness.own_token_cache_entries(["demo_" + PROJECT, "DEMOKEY_" + PROJECT]):
        demo(binary, kubectl)


def demo(binary, kubectl):
    box = harness.Sandbox(binary)
    kubeconfig = os.path.join(box.dir, "kubeconfig")
    servers = []
    try:
        if kubectl:
            print("kubectl %d.%d: %s" % (peers.kubectl_version(kubectl) + (kubectl,)))
            if not shutil.which("kubectl"):
                print("(none on PATH: Debian's %s, unpacked from its package)"
                      % peers.KUBECTL_PACKAGE)
        step("Starting Keystone (python3-keystone, sqlite, fresh fernet keys), the fake IAM "
             "service, a fake Kubernetes API server and a CONNECT proxy on 127.0.0.1")
        keystone = peers.Keystone.start()
        servers.append(keystone)
        print("Keystone answered after %.1f s" % keystone.start_seconds)
        domain = keystone.create_domain("demo")
        project_id = keystone.create_project(PROJECT, domain)
        user_id = keystone.create_user("demo", domain, PASSWORD)
        keystone.grant(project_id, user_id, keystone.role_id("member"))
        keystone.settle()
        logins_at_setup = len(keystone.token_requests())
        print("Keystone has the domain 'demo', its main account 'demo' and the project '%s' "
              "with the role 'member' (a region's project is named after the region)" % PROJECT)
        iam = fakes.FakeIAM("--aksk", "DEMOKEY=" + SECRET_KEY)
        servers.append(iam)
        api = fakes.FakeAPIServer(ZEB_HOST)
        servers.append(api)
        proxy = fakes.ConnectProxy("--map-to", "127.0.0.1")
        servers.append(proxy)
        print("Keystone (password method):   " + keystone.endpoint)
        print("fake IAM (access-key method): " + iam.endpoint)
        print("fake Kubernetes API:          https://%s:%d (kubectl reaches it through the "
              "proxy at 127.0.0.1:%d)" % (ZEB_HOST, api.port, proxy.port))
        # The binary trusts Keystone and the fake IAM through SSL_CERT_FILE, kubectl the API
        # server through the cluster entry; kubectl finds the binary through PATH, as it would
        # once installed. Only kubectl's requests to the API server's name go through the proxy.
        trusted = os.path.join(box.dir, "trusted.pem")
        with open(trusted, "w") as out:
            for cert in (keystone.cert, iam.cert):
                with open(cert) as f:
                    out.write(f.read())
        os.chmod(trusted, 0o644)
        path = [box.bin_dir] + ([os.path.dirname(kubectl)] if kubectl else [])
        env = {"SSL_CERT_FILE": trusted, "PATH": ":".join(path + [harness.SYSTEM_PATH]),
               "HTTPS_PROXY": "http://127.0.0.1:%d" % proxy.port, "NO_PROXY": "127.0.0.1,localhost"}

        def fake_iam_count():
            return len([r for r in iam.requests() if r.get("token")])

        def keystone_count():
            return len(keystone.token_requests()) - logins_at_setup

        zeb_endpoint = "https://%s:%d" % (ZEB_HOST, api.port)
        methods = [
            ("password method, against Keystone", keystone.endpoint,
             ["--domain-name=demo", "--password=" + PASSWORD], "demo", keystone_count, True),
            ("access-key method, against the fake IAM", iam.endpoint,
             ["--ak=DEMOKEY", "--sk=" + SECRET_KEY], "DEMOKEY", fake_iam_count, False),
        ]
        for title, iam_endpoint, credentials, identity, iam_count, by_keystone in methods:
            context = "zeb-context-%s-%s" % (REGION, identity)
            step("generate-kubeconfig with the %s (it proves the credentials once)" % title)
            run(box, ["zeb-iam-authenticator", "generate-kubeconfig", "--zeb-endpoint=" + zeb_endpoint,
                 "--iam-endpoint=" + iam_endpoint, "--certificate-authority=" + api.cert,
                 "--kubeconfig=" + kubeconfig] + credentials, env)
            print("token requests that reached IAM so far: %d" % iam_count())
            if not kubectl:
                print("(kubectl is not installed: skipping the kubectl calls)")
                continue
            for attempt in (1, 2):
                step("kubectl through context %s, call %d: kubectl runs `token` through the "
                     "exec entry" % (context, attempt))
                before = iam_count()
                run(box, ["kubectl", "--kubeconfig", kubeconfig, "--context", context, "get",
                          "pods"], env)
                listed = [r for r in api.requests()
                          if r["path"].startswith("/api/v1/namespaces/default/pods")]
                seen = listed[-1]["authorization"] or ""
                print("the API server listed the pods; it saw 'Authorization: %s...'" % seen[:16])
                served = "from the token cache" if iam_count() == before else "from IAM"
                print("the token was served %s (token requests at IAM: %d)" % (served, iam_count()))
            if by_keystone:
                status, info = keystone.validate(seen[len("Bearer "):])
                if status == 200:
                    print("Keystone validates that token: user '%s', project '%s', expires %s" %
                          (info["user"]["name"], info["project"]["name"], info["expires_at"]))
                else:
                    raise SystemExit("Keystone refused the token kubectl presented: %d" % status)

        if kubectl:
            step("The contexts in the generated kubeconfig")
            run(box, ["kubectl", "--kubeconfig", kubeconfig, "config", "get-contexts"], env)
        step("The generated kubeconfig (each secret is in its entry's env list, not in the arguments)")
        with open(kubeconfig) as f:
            text = f.read()
        print(text.replace(PASSWORD, "***").replace(SECRET_KEY, "***"))
        print("kubeconfig mode: %o" % (os.stat(kubeconfig).st_mode & 0o777))
        step("Done")
    finally:
        for server in servers:
            server.stop()
        box.cleanup()
        print("Stopped Keystone and the fake servers and removed the demo's files.")


if __name__ == "__main__":
    main()
