"""Many runs of the binary at once on the same files: the token cache and the kubeconfig stay
whole, and every run either succeeds or fails with its documented message."""

import json
import os
import sys
import unittest

import fakes
import harness
import peers

PASSWORD = "pa55-w0rd-concurrent"
AK = "AKCONCURRENT01"
SK = "sk/concurrent+secret-01"

METHODS = fakes.methods(PASSWORD, AK, SK)


def wait_all(procs, timeout=120):
    """Waits for every process; returns (returncode, stdout, stderr) per process."""
    results = []
    for proc in procs:
        out, err = proc.communicate(timeout=timeout)
        results.append((proc.returncode, out, err))
    return results


class ConcurrentTokenTest(fakes.FakeIAMTestCase):
    RUNS = 50
    iam_args = fakes.iam_accounts(PASSWORD, AK, SK)

    def start_token(self, method):
        args, env, _ = METHODS[method]
        env = dict(env, SSL_CERT_FILE=self.iam.cert)
        return self.box.start(["token", "--iam-endpoint=" + self.iam.endpoint] + args, env=env)

    def check_cold_start(self, method, slow_iam):
        if slow_iam:
            # Every miss waits for IAM long enough that all runs are fetching at the same time.
            self.iam.control("POST", "/__control/next", [
                {"status": 201, "token": True, "delay_seconds": 0.5,
                 "body": {"token": {"expires_at": "2030-01-01T00:00:00Z"}}}] * self.RUNS)
        procs = [self.start_token(method) for _ in range(self.RUNS)]
        results = wait_all(procs)

        issued = {r["token"] for r in self.iam.requests()}
        for returncode, out, err in results:
            self.assertEqual(returncode, 0, err)
            doc = json.loads(out)
            self.assertEqual(doc["kind"], "ExecCredential")
            self.assertIn(doc["status"]["token"], issued)
        requests = len(self.iam.requests())
        print("\n%d concurrent `token` runs (%s, %s IAM) made %d IAM requests"
              % (self.RUNS, method, "slow" if slow_iam else "fast", requests), file=sys.stderr)
        self.assertGreaterEqual(requests, 1)
        self.assertLessEqual(requests, self.RUNS)

        # The last writer's token is in the file, whole; no temporary file is left behind.
        identity_dir = os.path.join(self.box.home, ".zeb", "cache", METHODS[method][2])
        self.assertEqual(sorted(os.listdir(identity_dir)), ["token.json", "token.lock"])
        with open(os.path.join(identity_dir, "token.json")) as f:
            cached = json.load(f)
        self.assertEqual(list(cached), ["Token", "ExpiredAt", "updateTime", "versionHash"])
        self.assertIn(cached["Token"], issued)

        # The next run is a hit.
        proc = self.start_token(method)
        ((returncode, out, err),) = wait_all([proc])
        self.assertEqual(returncode, 0, err)
        self.assertEqual(json.loads(out)["status"]["token"], cached["Token"])
        self.assertEqual(len(self.iam.requests()), requests, "the cache was not used")

    def test_cold_cache(self):
        for method in METHODS:
            with self.subTest(method):
                self.check_cold_start(method, slow_iam=False)

    def test_cold_cache_with_slow_iam(self):
        self.check_cold_start("password", slow_iam=True)


class ConcurrentKubeconfigTest(harness.SandboxTestCase):
    RUNS = 10
    LOCK_ERROR = "kubeconfig lock file "

    def test_runs_for_different_regions(self):
        path = os.path.join(self.box.home, ".kube", "config")
        # An existing file with an entry of its own, which every run has to keep.
        first = self.box.run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.base.cloud.example",
                              "--domain-name=dom", "--validation=false", "--kubeconfig=" + path],
                             env={"PASSWORD": PASSWORD})
        self.assertEqual(first.returncode, 0, first.stderr)

        regions = ["region-%d" % i for i in range(self.RUNS)]
        procs = [self.box.start(["generate-kubeconfig",
                                 "--zeb-endpoint=https://zeb.%s.cloud.example" % region,
                                 "--domain-name=dom", "--validation=false",
                                 "--kubeconfig=" + path], env={"PASSWORD": PASSWORD})
                 for region in regions]
        results = wait_all(procs)

        succeeded = []
        for region, (returncode, out, err) in zip(regions, results):
            if returncode == 0:
                self.assertEqual(out, 'Switched to context "zeb-context-%s-dom".\n' % region)
                succeeded.append(region)
            else:
                self.assertEqual(returncode, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(self.LOCK_ERROR + '"%s.lock" exists' % path), err)
        print("\n%d concurrent `generate-kubeconfig` runs: %d succeeded, %d met the lock file"
              % (self.RUNS, len(succeeded), self.RUNS - len(succeeded)), file=sys.stderr)
        self.assertTrue(succeeded)

        view = self.box.run_command([peers.kubectl(), "config", "view", "--raw", "-o", "json",
                                     "--kubeconfig", path])
        self.assertEqual(view.returncode, 0, view.stderr)
        config = json.loads(view.stdout)
        clusters = {c["name"] for c in config["clusters"]}
        users = {u["name"] for u in config["users"]}
        contexts = {c["name"] for c in config["contexts"]}
        for region in succeeded + ["base"]:
            self.assertIn("zeb-cluster-" + region, clusters)
            self.assertIn("zeb-user-%s-dom" % region, users)
            self.assertIn("zeb-context-%s-dom" % region, contexts)
        self.assertIn(config["current-context"],
                      ["zeb-context-%s-dom" % region for region in succeeded])
        self.assertFalse(os.path.exists(path + ".lock"))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
