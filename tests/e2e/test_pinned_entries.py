"""The entries that generate-kubeconfig writes fix the method, the account and the scope of every
later token run: kubectl run from a shell that exports other credentials, another project and
other switches still logs in as the entry says."""

import json
import unittest

import fakes
import harness
import peers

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
}


class PinnedEntryTest(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.iam = fakes.FakeIAM("--user", "dom/alice=" + SECRET, "--aksk", "AKID=" + SECRET,
                                 "--user", "straydom/strayuser=stray-password",
                                 "--aksk", "STRAYAK=stray-secret")
        self.addCleanup(self.iam.stop)
        self.api = fakes.FakeAPIServer()
        self.addCleanup(self.api.stop)

    def test_kubectl_under_stray_variables_uses_the_entry(self):
        kubectl_path = peers.kubectl()
        password_scope = {"project": {"domain": {"name": "dom"}, "name": "proj"}}
        cases = [
            ("password entry scoped by project name",
             ["--domain-name=dom", "--user-name=alice", "--password=" + SECRET,
              "--project-name=proj"],
             lambda body: self.assertEqual(
                 (body["auth"]["identity"]["methods"],
                  body["auth"]["identity"]["password"]["user"],
                  body["auth"]["scope"]),
                 (["password"], {"domain": {"name": "dom"}, "name": "alice",
                                 "password": SECRET}, password_scope))),
            ("access-key entry scoped by project ID",
             ["--ak=AKID", "--sk=" + SECRET, "--project-id=pid"],
             lambda body: self.assertEqual(
                 (body["auth"]["identity"]["methods"],
                  body["auth"]["identity"]["kx_access_key"], body["auth"]["scope"]),
                 (["kx_access_key"], {"access": {"key": "AKID"}}, {"project": {"id": "pid"}}))),
        ]
        for name, credentials, check_body in cases:
            with self.subTest(name):
                self.box = harness.Sandbox()
                self.addCleanup(self.box.cleanup)
                self.iam.control("POST", "/__control/reset", {})
                trust = {"SSL_CERT_FILE": self.iam.cert}
                # A host of three labels gives no region, so the entry's scope is only what
                # the credentials name; the cluster is then pointed at the fake API server.
                made = self.box.run(
                    ["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                     "--iam-endpoint=" + self.iam.endpoint, "--validation=false"] + credentials,
                    env=trust)
                self.assertEqual(made.returncode, 0, made.stderr)
                moved = self.box.run_command(
                    [kubectl_path, "config", "set-cluster", "zeb-cluster-",
                     "--server=" + self.api.endpoint])
                self.assertEqual(moved.returncode, 0, moved.stderr)

                before = len(self.api.requests())
                kubectl = self.box.run_command(
                    [kubectl_path, "--certificate-authority=" + self.api.cert, "get", "--raw",
                     "/api/v1/namespaces/default/pods"], env=dict(STRAY, **trust), timeout=120)
                self.assertEqual(kubectl.returncode, 0, kubectl.stderr)
                self.assertNotIn(SECRET, kubectl.stderr)

                issued = [r for r in self.iam.requests() if r.get("token")]
                self.assertEqual(len(issued), 1, self.iam.requests())
                check_body(json.loads(issued[0]["body"]))
                seen = [r for r in self.api.requests()[before:]
                        if r["path"] == "/api/v1/namespaces/default/pods"]
                self.assertEqual([r["authorization"] for r in seen],
                                 ["Bearer " + issued[0]["token"]])


if __name__ == "__main__":
    unittest.main()
