"""The entries that generate-kubeconfig writes fix the method, the account and the scope of every
later token run: kubectl run from a shell that exports other credentials, another project, other
switches or another secret store still logs in as the entry says, for both methods and every
store (the keyring: a real gnome-keyring-daemon on a private bus, as the throw-away user of
test_secret_stores; without root only the kubeconfig and file stores are tried)."""

import json
import os
import unittest

import fakes
import harness
import peers
import test_secret_stores

SECRET = "pinned-s3cret"
# Everything a caller's shell might hold for the token options. The stray credentials are valid
# at the fake IAM, so a run that took them would succeed as another account.
STRAY = {
    "ACCESS_KEY_ID": "STRAYAK",
    "SECRET_ACCESS_KEY": "stray-secret",
    "DOMAIN_NAME": "straydom",
    "USER_NAME": "strayuser",
    "PASSWORD": "stray-password",
    "PROJECT_ID": "stray-project-id",
    "PROJECT_NAME": "stray-project",
    "IAM_ENDPOINT": "https://127.0.0.1:%d" % harness.unused_port(),
    "INSECURE_SKIP_TLS_VERIFY": "true",
    "CACHE": "false",
    "TOKEN_ONLY": "true",
    "SECRET_STORE": "keyring",
}
# The shells tried for each entry: all of it, each variable alone, and the pairs that make up a
# login of their own.
SHELLS = ([("every variable", STRAY)] +
          [(name, {name: value}) for name, value in STRAY.items()] +
          [("a password login", {n: STRAY[n] for n in ("DOMAIN_NAME", "USER_NAME", "PASSWORD")}),
           ("a key pair", {n: STRAY[n] for n in ("ACCESS_KEY_ID", "SECRET_ACCESS_KEY")}),
           ("a key pair and another store",
            {"ACCESS_KEY_ID": "STRAYAK", "SECRET_ACCESS_KEY": "stray-secret",
             "SECRET_STORE": "file"})])

PASSWORD_SCOPE = {"project": {"domain": {"name": "dom"}, "name": "proj"}}
METHODS = [
    ("password entry scoped by project name",
     ["--domain-name=dom", "--user-name=alice", "--password=" + SECRET, "--project-name=proj"],
     lambda auth: (auth["identity"]["methods"], auth["identity"]["password"]["user"],
                   auth["scope"]),
     (["password"], {"domain": {"name": "dom"}, "name": "alice", "password": SECRET},
      PASSWORD_SCOPE)),
    ("access-key entry scoped by project ID",
     ["--ak=AKID", "--sk=" + SECRET, "--project-id=pid"],
     lambda auth: (auth["identity"]["methods"], auth["identity"]["kx_access_key"],
                   auth["scope"]),
     (["kx_access_key"], {"access": {"key": "AKID"}}, {"project": {"id": "pid"}})),
]


class PinnedEntryTest(unittest.TestCase):
    def setUp(self):
        self.iam = fakes.FakeIAM("--user", "dom/alice=" + SECRET, "--aksk", "AKID=" + SECRET,
                                 "--user", "straydom/strayuser=stray-password",
                                 "--user", "straydom/straydom=stray-password",
                                 "--aksk", "STRAYAK=stray-secret")
        self.addCleanup(self.iam.stop)
        self.api = fakes.FakeAPIServer()
        self.addCleanup(self.api.stop)
        self.stores = ["kubeconfig", "file", "keyring"]
        try:
            self.user = test_secret_stores.ThrowAwayUser()
        except unittest.SkipTest:
            # No keyring here: the other stores in a sandbox of their own.
            self.stores.remove("keyring")
            box = harness.Sandbox()
            self.addCleanup(box.cleanup)
            self.home, self.run, self.run_command = box.home, box.run, box.run_command
            return
        self.addCleanup(self.user.remove)
        self.user.start_bus()
        self.user.start_keyring()
        self.home, self.run, self.run_command = (self.user.home, self.user.run,
                                                 self.user.run_command)

    def test_kubectl_under_stray_variables_uses_the_entry(self):
        kubectl_path = peers.kubectl()
        trust = {"SSL_CERT_FILE": self.iam.cert}
        for store in self.stores:
            for name, credentials, seen_as, wanted in METHODS:
                kubeconfig = os.path.join(self.home, "%s-%d" % (store, len(credentials)))
                # A host of three labels gives no region, so the entry's scope is only what
                # the credentials name; the cluster is then pointed at the fake API server.
                made = self.run(
                    ["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                     "--iam-endpoint=" + self.iam.endpoint, "--validation=false",
                     "--kubeconfig=" + kubeconfig, "--secret-store=" + store] + credentials,
                    env=trust)
                self.assertEqual(made.returncode, 0, made.stderr)
                moved = self.run_command(
                    [kubectl_path, "--kubeconfig=" + kubeconfig, "config", "set-cluster",
                     "zeb-cluster-", "--server=" + self.api.endpoint])
                self.assertEqual(moved.returncode, 0, moved.stderr)
                for shell, variables in SHELLS:
                    with self.subTest(store=store, entry=name, shell=shell):
                        self.check_kubectl(kubectl_path, kubeconfig, dict(variables, **trust),
                                           seen_as, wanted)

    def check_kubectl(self, kubectl_path, kubeconfig, env, seen_as, wanted):
        # Each run fetches: a run that took a stray variable could not hide behind a cached
        # token of the entry.
        self.run_command(["rm", "-rf", os.path.join(self.home, ".zeb", "cache")])
        self.iam.control("POST", "/__control/reset", {})
        before = len(self.api.requests())
        kubectl = self.run_command(
            [kubectl_path, "--kubeconfig=" + kubeconfig,
             "--certificate-authority=" + self.api.cert, "get", "--raw",
             "/api/v1/namespaces/default/pods"], env=env, timeout=120)
        self.assertEqual(kubectl.returncode, 0, kubectl.stderr)
        self.assertNotIn(SECRET, kubectl.stderr)
        issued = [r for r in self.iam.requests() if r.get("token")]
        self.assertEqual(len(issued), 1, self.iam.requests())
        self.assertEqual(seen_as(json.loads(issued[0]["body"])["auth"]), wanted)
        seen = [r for r in self.api.requests()[before:]
                if r["path"] == "/api/v1/namespaces/default/pods"]
        self.assertEqual([r["authorization"] for r in seen], ["Bearer " + issued[0]["token"]])


if __name__ == "__main__":
    unittest.main()
