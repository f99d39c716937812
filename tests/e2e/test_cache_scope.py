"""A cached token serves only the endpoint, method, account and project it was issued for: a
call for another endpoint or a project ID of the same text asks IAM, and generate-kubeconfig
proves the credentials against the endpoint it is given, not from the cache."""

import json
import os

import harness
from fakes import FakeIAMTestCase

PASSWORD = "pa55-w0rd-scope"


class CacheScopeTest(FakeIAMTestCase):
    iam_args = ("--user", "dom/dom=" + PASSWORD)

    def token(self, *extra, endpoint=None):
        return self.box.token(self.iam, "--domain-name=dom", *extra, env={"PASSWORD": PASSWORD},
                              endpoint=endpoint)

    def token_requests(self):
        return [r for r in self.iam.requests() if r["path"].endswith("/v3/auth/tokens")]

    def test_a_token_serves_only_its_own_scope(self):
        first = self.token("--project-name=abc")
        self.assertEqual(first.returncode, 0, first.stderr)
        # The same token URL, spelled otherwise: served from the cache.
        again = self.token("--project-name=abc", endpoint=self.iam.endpoint + "/v3")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, first.stdout)
        self.assertEqual(len(self.token_requests()), 1)

        # The project ID "abc" is another scope in the same cache directory.
        by_id = self.token("--project-id=abc")
        self.assertEqual(by_id.returncode, 0, by_id.stderr)
        self.assertNotEqual(json.loads(by_id.stdout)["status"]["token"],
                            json.loads(first.stdout)["status"]["token"])
        self.assertEqual(len(self.token_requests()), 2)
        self.assertEqual(json.loads(self.token_requests()[1]["body"])["auth"]["scope"],
                         {"project": {"id": "abc"}})

        # An endpoint where nothing answers is asked, and fails, whatever the cache holds.
        dead = "https://127.0.0.1:%d" % harness.unused_port()
        elsewhere = self.token("--project-id=abc", endpoint=dead)
        self.assertEqual(elsewhere.returncode, 1)
        self.assertEqual(elsewhere.stdout, "")
        self.assertIn("Get token failed: ", elsewhere.stderr)

    def test_generate_kubeconfig_proves_against_its_own_endpoint(self):
        cached = self.token("--project-name=r1")
        self.assertEqual(cached.returncode, 0, cached.stderr)
        dead = "https://127.0.0.1:%d" % harness.unused_port()
        result = self.box.run(
            ["generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
             "--iam-endpoint=" + dead, "--domain-name=dom", "--project-name=r1"],
            env={"PASSWORD": PASSWORD, "SSL_CERT_FILE": self.iam.cert})
        self.assertEqual(result.returncode, 1)
        self.assertIn("Validation: Get token failed: ", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.box.home, ".kube", "config")))
        self.assertEqual(len(self.token_requests()), 1)
