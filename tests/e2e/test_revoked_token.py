"""A token that the API server stops taking (revoked, the password changed) while the cache still
holds it: kubectl runs the plugin again after the 401 and gets a new token, which replaces the
cached one, so that one command fails and the next ones work. Runs by hand are served from the
cache as before, and an API server that refuses every token costs IAM one request a minute."""

import json
import os

import fakes
import harness
import peers

AK, SK = "AKREVOKED1", "revoked/secret+key"


class RevokedTokenTest(fakes.FakeIAMTestCase):
    iam_args = ("--aksk", AK + "=" + SK)

    def setUp(self):
        super().setUp()
        self.api = fakes.FakeAPIServer()
        self.addCleanup(self.api.stop)
        self.kubectl = peers.kubectl()
        self.env = {"SSL_CERT_FILE": self.iam.cert}
        made = self.box.run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                             "--iam-endpoint=" + self.iam.endpoint, "--project-name=r1",
                             "--validation=false", "--ak=" + AK, "--sk=" + SK], env=self.env)
        self.assertEqual(made.returncode, 0, made.stderr)
        moved = self.box.run_command([self.kubectl, "config", "set-cluster", "zeb-cluster-",
                                      "--server=" + self.api.endpoint])
        self.assertEqual(moved.returncode, 0, moved.stderr)

    def get_pods(self):
        return self.box.run_command(
            [self.kubectl, "--certificate-authority=" + self.api.cert, "get", "--raw",
             "/api/v1/namespaces/default/pods"],
            env=self.env, timeout=120)

    def by_hand(self):
        return self.box.run(["token", "--token-only", "--iam-endpoint=" + self.iam.endpoint,
                             "--project-name=r1", "--ak=" + AK, "--sk=" + SK], env=self.env)

    def token_requests(self):
        return [r for r in self.iam.requests() if r["path"].endswith("/v3/auth/tokens")]

    def cached_token(self):
        cache = os.path.join(self.box.home, ".zeb", "cache")
        (identity,) = os.listdir(cache)
        with open(os.path.join(cache, identity, "token.json")) as f:
            return json.load(f)["Token"]

    def test_a_revoked_token_costs_one_command_and_one_request(self):
        first = self.get_pods()
        self.assertEqual(first.returncode, 0, first.stderr)
        revoked = self.cached_token()
        self.api.revoke(revoked)
        # By hand, nothing tells a revoked token from a good one.
        for _ in range(2):
            run = self.by_hand()
            self.assertEqual((run.returncode, run.stdout), (0, revoked + "\n"), run.stderr)
        self.assertEqual(len(self.token_requests()), 1)

        runs = [self.get_pods() for _ in range(4)]
        failed = [run for run in runs if run.returncode != 0]
        self.assertLessEqual(len(failed), 1, [run.stderr for run in runs])
        for run in failed:
            self.assertIn("You must be logged in to the server", run.stderr)
        self.assertEqual(runs[-1].returncode, 0, runs[-1].stderr)
        self.assertEqual(len(self.token_requests()), 2)
        renewed = self.cached_token()
        self.assertNotEqual(renewed, revoked)
        self.assertEqual(self.by_hand().stdout, renewed + "\n")
        self.assertEqual(len(self.token_requests()), 2)
        # Every command after the renewal was sent with the new token.
        sent = [r["authorization"] for r in self.api.requests() if r["status"] == 200]
        self.assertEqual(sent[-1], "Bearer " + renewed)

        # --refresh fetches anew for a script, and the next command takes what it stored.
        run = self.box.run(["token", "--refresh", "--token-only",
                            "--iam-endpoint=" + self.iam.endpoint, "--project-name=r1",
                            "--ak=" + AK, "--sk=" + SK], env=self.env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotEqual(run.stdout, renewed + "\n")
        self.assertEqual(run.stdout, self.cached_token() + "\n")
        self.assertEqual(len(self.token_requests()), 3)

    def test_a_server_that_refuses_every_token_costs_one_request_a_minute(self):
        self.api.revoke("*")
        runs = [self.get_pods() for _ in range(5)]
        for run in runs:
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("You must be logged in to the server", run.stderr)
        # The first fetch, and one renewal.
        self.assertEqual(len(self.token_requests()), 2)
        self.assertTrue(any("is not renewed again before" in run.stderr for run in runs),
                        runs[-1].stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
