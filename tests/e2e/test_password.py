"""The token command with a domain name and password, against the fake IAM service."""

import json
import shutil
import subprocess
import unittest

import harness
from fakes import FakeIAMTestCase

PASSWORD = "pa55-w0rd-e2e"


class PasswordTokenTest(FakeIAMTestCase):
    iam_args = ("--user", "dom/dom=" + PASSWORD, "--user", "dom/alice=" + PASSWORD)

    def token(self, *extra, env=None, trust=True):
        return self.box.token(self.iam, "--domain-name=dom", "--password=" + PASSWORD,
                              "--project-name=r1", "--cache=false", *extra, env=env, trust=trust)

    def assertNoSecret(self, result):
        self.assertNotIn(PASSWORD, result.stdout)
        self.assertNotIn(PASSWORD, result.stderr)

    def test_prints_the_credential_and_sends_the_password_request(self):
        self.iam.control("POST", "/__control/next", {
            "status": 201,
            "headers": [["X-Subject-Token", "tok-e2e-1"]],
            "body": {"token": {"expires_at": "2030-01-02T11:04:05.250+08:00", "methods": ["password"]}},
        })
        result = self.token()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "\n".join([
            "{",
            '\t"apiVersion": "client.authentication.k8s.io/v1beta1",',
            '\t"kind": "ExecCredential",',
            '\t"status": {',
            '\t\t"token": "tok-e2e-1",',
            '\t\t"expirationTimestamp": "2030-01-02T11:04:05.25+08:00"',
            "\t}",
            "}",
        ]) + "\n")
        self.assertNoSecret(result)

        (req,) = self.iam.requests()
        self.assertEqual(req["method"], "POST")
        self.assertEqual(req["path"], "/v3/auth/tokens")
        headers = {k.lower(): v for k, v in req["headers"]}
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["accept"], "application/json")
        self.assertEqual(headers["connection"], "close")
        self.assertTrue(headers["user-agent"].startswith("zeb-iam-authenticator/1.0.0 "))
        self.assertNotIn("x-auth-token", headers)
        self.assertEqual(req["body"], json.dumps({"auth": {
            "identity": {"methods": ["password"], "password": {"user": {
                "domain": {"name": "dom"}, "name": "dom", "password": PASSWORD}}},
            "scope": {"project": {"domain": {"name": "dom"}, "name": "r1"}}}},
            separators=(",", ":")))

    def test_default_answer_of_the_fake(self):
        result = self.token("--user-name=alice", "--token-only=true")
        self.assertEqual(result.returncode, 0, result.stderr)
        (req,) = self.iam.requests()
        self.assertEqual(result.stdout, req["token"] + "\n")

    def test_failures(self):
        cases = [
            ("wrong password", ["--password=wrong-one"], {}, True,
             "Get token failed: Authentication failed\n"),
            ("untrusted certificate", [], {}, False,
             'Get token failed: Post "%s/v3/auth/tokens": SSL certificate problem'
             % self.iam.endpoint),
            ("server error", [], {"status": 502, "body": "bad gateway"}, True,
             "Get token failed: Expected HTTP response code [201 202] when accessing "
             "[POST %s/v3/auth/tokens], but got 502 instead\nbad gateway\n" % self.iam.endpoint),
        ]
        for name, extra, answer, trust, stderr in cases:
            with self.subTest(name):
                if answer:
                    self.iam.control("POST", "/__control/next", answer)
                result = self.token(*extra, trust=trust)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                # After a line of IAM's reason, if any.
                self.assertIn("\n" + stderr, "\n" + result.stderr)
                self.assertNoSecret(result)

    def test_insecure_skip_tls_verify(self):
        result = self.token("--insecure-skip-tls-verify=true", trust=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('"kind": "ExecCredential"', result.stdout)


class LinkageTest(unittest.TestCase):
    def test_no_http_stack_linked_at_start(self):
        if not harness.BINARY:
            self.skipTest("ZEB_BINARY is not set")
        if shutil.which("ldd") is None:
            self.skipTest("ldd is not available")
        out = subprocess.run(["ldd", harness.BINARY], capture_output=True, text=True,
                             check=True).stdout
        for lib in ("libcurl", "libssl", "libnghttp", "libgnutls"):
            self.assertNotIn(lib, out)


if __name__ == "__main__":
    unittest.main()
