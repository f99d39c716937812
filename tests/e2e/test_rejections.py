"""Failed fetches against the fake IAM: a rejected secret is not sent again for a while (kubectl
runs a failing plugin several times per command, and every refusal counts towards a lockout),
the runs waiting for one fetch share its failure, and a later run asks anew."""

import os
import time
import unittest

import fakes
import harness
import peers
from test_concurrency import wait_all

PASSWORD = "Right-pw-1"
AK, SK = "AKREJECT1", "right/secret+key"
FINAL = {"password": "Get token failed: Authentication failed",
         "access key": "Get token failed: error statusCode from PaaS-IAM: 401"}


def credentials(method, right):
    if method == "password":
        return ["--domain-name=dom", "--password=" + (PASSWORD if right else "Wrong-pw-2")]
    return ["--ak=" + AK, "--sk=" + (SK if right else "wrong-secret")]


class RejectionTest(fakes.FakeIAMTestCase):
    iam_args = ("--user", "dom/dom=" + PASSWORD, "--aksk", AK + "=" + SK)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.api = fakes.FakeAPIServer()

    @classmethod
    def tearDownClass(cls):
        cls.api.stop()
        super().tearDownClass()

    def token_requests(self):
        return [r for r in self.iam.requests() if r["path"].endswith("/v3/auth/tokens")]

    def test_kubectl_with_a_rejected_secret_asks_iam_once(self):
        kubectl = peers.kubectl()
        env = {"SSL_CERT_FILE": self.iam.cert}
        for method in ("password", "access key"):
            with self.subTest(method):
                self.box = harness.Sandbox()
                self.addCleanup(self.box.cleanup)
                self.iam.control("POST", "/__control/reset", {})

                def generate(right):
                    made = self.box.run(
                        ["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                         "--iam-endpoint=" + self.iam.endpoint, "--project-name=r1",
                         "--validation=false"] + credentials(method, right), env=env)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    moved = self.box.run_command(
                        [kubectl, "config", "set-cluster", "zeb-cluster-",
                         "--server=" + self.api.endpoint])
                    self.assertEqual(moved.returncode, 0, moved.stderr)

                def get_pods():
                    return self.box.run_command(
                        [kubectl, "--certificate-authority=" + self.api.cert, "get", "pods"],
                        env=env, timeout=120)

                generate(right=False)
                # One command, then an editor's polls: each says once why and what to do, and
                # ends every run of the plugin with the usual last line.
                for poll in range(4):
                    run = get_pods()
                    self.assertNotEqual(run.returncode, 0)
                    lines = run.stderr.splitlines()
                    told = [line for line in lines if line.startswith("IAM rejected")]
                    self.assertEqual(len(told), 1, run.stderr)
                    self.assertIn("requires authentication", told[0])
                    self.assertRegex(told[0], r"not sent again before \S+Z unless they change "
                                              r"\(to try at once, remove \S+/failure.json\)$")
                    self.assertGreater(lines.count(FINAL[method]), 1, run.stderr)
                    self.assertNotIn(credentials(method, right=False)[-1].split("=", 1)[1],
                                     run.stderr)
                self.assertEqual([r["status"] for r in self.token_requests()], [401])

                # The right secret is tried at once.
                generate(right=True)
                run = self.box.run_command(
                    [kubectl, "--certificate-authority=" + self.api.cert, "get", "--raw",
                     "/api/v1/namespaces/default/pods"], env=env, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([r["status"] for r in self.token_requests()], [401, 201])
                self.assertFalse(os.path.exists(os.path.join(
                    self.box.home, ".zeb", "cache",
                    "dom_r1" if method == "password" else AK + "__r1", "failure.json")))

    def test_without_the_cache_nothing_is_remembered(self):
        for _ in range(2):
            run = self.box.run(["token", "--iam-endpoint=" + self.iam.endpoint,
                                "--project-name=r1", "--cache=false"]
                               + credentials("password", right=False),
                               env={"SSL_CERT_FILE": self.iam.cert})
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr.splitlines(),
                             ["IAM: The request you have made requires authentication.",
                              FINAL["password"]])
        self.assertEqual(len(self.token_requests()), 2)
        self.assertFalse(os.path.exists(os.path.join(self.box.home, ".zeb")))


class SharedFailureTest(fakes.FakeIAMTestCase):
    """Runs waiting on one fetch share its failure; IAM's answers follow the queued ones, and any
    request beyond the first would get a token."""

    iam_args = ("--user", "dom/dom=" + PASSWORD, "--aksk", AK + "=" + SK)
    RUNS = 20

    def start(self, method="password"):
        return self.box.start(["token", "--iam-endpoint=" + self.iam.endpoint,
                               "--project-name=r1"] + credentials(method, right=True),
                              env={"SSL_CERT_FILE": self.iam.cert})

    def token_requests(self):
        return [r for r in self.iam.requests() if r["path"].endswith("/v3/auth/tokens")]

    def run_all(self, method, runs):
        started = time.monotonic()
        procs = [self.start(method) for _ in range(runs)]
        results = []
        for proc in procs:
            out, err = proc.communicate(timeout=300)
            results.append((proc.returncode, out, err, time.monotonic() - started))
        return results

    def test_waiters_share_an_overloaded_iams_answer(self):
        # Long enough for every run to start during the fetch on a busy machine; a run that
        # starts after it fails rightly asks again.
        delay = 4
        self.iam.control("POST", "/__control/next",
                         {"status": 503, "delay_seconds": delay, "body": "busy"})
        results = self.run_all("password", self.RUNS)
        slowest = max(r[3] for r in results)
        for returncode, out, err, _ in results:
            self.assertEqual(returncode, 1, out)
            self.assertEqual(harness.last_line(err), "Get token failed: The service is currently "
                             "unable to handle the request due to a temporary overloading or "
                             "maintenance. This is a temporary condition. Try again later.")
        self.assertEqual(len(self.token_requests()), 1)
        self.assertLess(slowest, delay + 10, "a waiter waited for more than the one fetch")

        # Not a rejection: a run that comes later asks again.
        (returncode, _, err), = wait_all([self.start()])
        self.assertEqual(returncode, 0, err)
        self.assertEqual(len(self.token_requests()), 2)

    def test_waiters_on_a_silent_iam_wait_for_one_bounded_fetch(self):
        # The access-key method waits 15 s for the response headers.
        self.iam.control("POST", "/__control/next", {"hang": True})
        results = self.run_all("access key", 4)
        slowest = max(r[3] for r in results)
        for returncode, out, err, _ in results:
            self.assertEqual(returncode, 1, out)
            self.assertIn("Get token failed: ", harness.last_line(err))
        self.assertEqual(len(self.token_requests()), 1)
        self.assertLess(slowest, 15 + 10)


if __name__ == "__main__":
    unittest.main()
