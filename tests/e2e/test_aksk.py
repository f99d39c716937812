"""The token command with an access-key pair, against the fake IAM service.

The fake checks every X-Identity-Sign it receives with kxr_verify.py, an implementation of the
verification of its own, so a run that gets a token proves that the binary's signature holds.
"""

import json
import socket
import unittest

from fakes import FakeIAMTestCase

AK = "AKE2E0001"
SK = "sk/E2E+secret-0001"


def unused_port():
    """A local port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AKSKTokenTest(FakeIAMTestCase):
    iam_args = ("--aksk", AK + "=" + SK)

    def token(self, *extra, sk=SK, env=None):
        return self.box.token(self.iam, "--ak=" + AK, "--sk=" + sk, "--project-name=r1",
                              "--cache=false", *extra, env=env)

    def assertNoSecret(self, result):
        self.assertNotIn(SK, result.stdout)
        self.assertNotIn(SK, result.stderr)

    def test_signed_request_is_accepted(self):
        result = self.token("--v=8")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNoSecret(result)

        (req,) = self.iam.requests()
        self.assertEqual(req["status"], 201)
        self.assertEqual((req["method"], req["path"], req["query"]),
                         ("POST", "/v3/auth/tokens", ""))
        self.assertEqual(req["body"], json.dumps({"auth": {
            "identity": {"methods": ["kx_access_key"], "kx_access_key": {"access": {"key": AK}}},
            "scope": {"project": {"name": "r1"}}}}, separators=(",", ":")))
        headers = {k.lower(): v for k, v in req["headers"]}
        date = headers["x-kxr-date"]
        self.assertRegex(date, r"^\d{8}T\d{6}Z$")
        self.assertRegex(headers["x-identity-sign"],
                         r"^KXR-HMAC-SHA256 Credential=%s/%s/r1/ZEB/kxr_request, "
                         r"SignedHeaders=content-type;x-kxr-date, Signature=[0-9a-f]{64}$"
                         % (AK, date[:8]))
        self.assertEqual(headers["connection"], "close")

        document = json.loads(result.stdout)
        self.assertEqual(document["status"]["token"], req["token"])
        self.assertIn("AKSK request body: " + req["body"], result.stderr)
        self.assertIn("header: map[Content-Type:[application/json] X-Identity-Sign:[",
                      result.stderr)

    def test_wrong_secret_is_refused(self):
        result = self.token(sk="not-the-secret")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.endswith(
            "Get token failed: error statusCode from PaaS-IAM: 401\n"), result.stderr)
        self.assertIn("Error get token, statusCode from PaaS-IAM :  401 r1  {", result.stderr)
        self.assertNotIn("not-the-secret", result.stderr)
        (req,) = self.iam.requests()
        self.assertEqual(req["status"], 401)

    def test_proxy_variables_are_ignored(self):
        # Nothing listens on the proxy port: the request succeeds only if it goes straight out.
        proxy = "http://127.0.0.1:%d" % unused_port()
        env = {name: proxy for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                        "ALL_PROXY", "all_proxy")}
        result = self.token("--token-only=true", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        (req,) = self.iam.requests()
        self.assertEqual(result.stdout, req["token"] + "\n")


if __name__ == "__main__":
    unittest.main()
