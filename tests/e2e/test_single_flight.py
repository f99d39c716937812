"""Many `token` runs at once: one IAM request per identity, waiters served from the cache the
first run wrote, a holder that dies releases at once, and a dead token is never served."""

import json
import os
import signal
import time
import unittest

import harness
from fakes import FakeIAMTestCase
from test_concurrency import wait_all

PASSWORD = "pa55-w0rd-single-flight"
AK = "AKSINGLEFLIGHT1"
SK = "sk/single-flight+secret"
RUNS = 20


class SingleFlightTest(FakeIAMTestCase):
    # IAM takes a second per token: long enough that every run starts during the first fetch.
    iam_args = ("--user", "dom/dom=" + PASSWORD, "--aksk", AK + "=" + SK, "--delay-seconds", "1")

    def start(self, project="r1", method="password", extra=(), env=None):
        if method == "password":
            args, base = ["--domain-name=dom"], {"PASSWORD": PASSWORD}
        else:
            args, base = ["--ak=" + AK], {"SECRET_ACCESS_KEY": SK}
        base = dict(base, SSL_CERT_FILE=self.iam.cert, **(env or {}))
        return self.box.start(["token", "--iam-endpoint=" + self.iam.endpoint,
                               "--project-name=" + project] + args + list(extra), env=base)

    def token_requests(self):
        return [r for r in self.iam.requests() if r["path"].endswith("/v3/auth/tokens")]

    def test_one_request_per_identity(self):
        for method in ("password", "aksk"):
            with self.subTest(method):
                self.iam.control("POST", "/__control/reset", {})
                results = wait_all([self.start(method=method) for _ in range(RUNS)])
                tokens = set()
                for returncode, out, err in results:
                    self.assertEqual(returncode, 0, err)
                    tokens.add(json.loads(out)["status"]["token"])
                self.assertEqual(len(self.token_requests()), 1)
                self.assertEqual(tokens, {self.token_requests()[0]["token"]})

    def test_identities_do_not_wait_for_each_other(self):
        projects = ["p%d" % i for i in range(4)]
        started = time.monotonic()
        results = wait_all([self.start(project=p) for p in projects for _ in range(3)])
        wall = time.monotonic() - started
        for returncode, _, err in results:
            self.assertEqual(returncode, 0, err)
        self.assertEqual(len(self.token_requests()), len(projects))
        # One after the other would take four IAM answers at least.
        self.assertLess(wall, 4 * 1.0 + 3, "identities waited for each other")

    def test_killed_holder_releases_the_lock(self):
        holder = self.start()
        deadline = time.monotonic() + 30
        while not self.token_requests() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.token_requests(), "the holder never asked IAM")
        holder.send_signal(signal.SIGKILL)
        holder.communicate(timeout=30)

        ((returncode, out, err),) = wait_all([self.start()])
        self.assertEqual(returncode, 0, err)
        self.assertEqual(json.loads(out)["status"]["token"], self.token_requests()[-1]["token"])
        self.assertEqual(len(self.token_requests()), 2)

    def test_without_cache_no_lock_and_no_files(self):
        results = wait_all([self.start(extra=["--cache=false"]) for _ in range(3)])
        for returncode, _, err in results:
            self.assertEqual(returncode, 0, err)
        self.assertEqual(len(self.token_requests()), 3)
        self.assertFalse(os.path.exists(os.path.join(self.box.home, ".zeb")))

    def test_lock_trouble_is_no_failure(self):
        identity_dir = os.path.join(self.box.home, ".zeb", "cache", "dom_r1")
        os.makedirs(os.path.join(identity_dir, "token.lock"))
        for path in (os.path.join(self.box.home, ".zeb"), os.path.dirname(identity_dir),
                     identity_dir, os.path.join(identity_dir, "token.lock")):
            if os.geteuid() == 0:
                os.chown(path, harness.NOBODY_UID, harness.NOBODY_UID)
            os.chmod(path, 0o700)
        ((returncode, out, err),) = wait_all([self.start(extra=["--v=4"])])
        self.assertEqual(returncode, 0, err)
        self.assertIn("Fetching without the token cache lock", err)
        self.assertTrue(os.path.isfile(os.path.join(identity_dir, "token.json")))

    def test_a_dead_token_is_fetched_anew(self):
        self.iam.control("POST", "/__control/next", {
            "status": 201, "token": True,
            "body": {"token": {"expires_at": "2020-01-01T00:00:00Z"}}})
        first = wait_all([self.start()])[0]
        self.assertEqual(first[0], 0, first[2])
        second = wait_all([self.start()])[0]
        self.assertEqual(second[0], 0, second[2])
        self.assertEqual(len(self.token_requests()), 2)
        self.assertNotEqual(json.loads(first[1])["status"]["token"],
                            json.loads(second[1])["status"]["token"])
        # A live token is served from the cache again.
        third = wait_all([self.start()])[0]
        self.assertEqual(json.loads(third[1])["status"]["token"],
                         json.loads(second[1])["status"]["token"])
        self.assertEqual(len(self.token_requests()), 2)


if __name__ == "__main__":
    unittest.main()
