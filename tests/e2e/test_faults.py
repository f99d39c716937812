"""Faults around the binary: a failing IAM service, a damaged token cache, a missing home
directory. Each ends with its documented message and exit status, leaves the files that were
there as they were, and never shows a secret."""

import json
import os
import shutil
import time
import unittest

import fakes
import harness
from harness import last_line, unused_port

PASSWORD = "pa55-w0rd-faults"
AK = "AKFAULTS0001"
SK = "sk/faults+secret-0001"
BIG_BODY = "x" * (2 * 1024 * 1024)

METHODS = fakes.methods(PASSWORD, AK, SK)

EXISTING_KUBECONFIG = """apiVersion: v1
kind: Config
clusters:
- name: other
  cluster:
    server: https://other.example:6443
users:
- name: other
  user:
    token: kept-as-it-is
contexts:
- name: other
  context:
    cluster: other
    user: other
current-context: other
"""

iam = None


def setUpModule():
    global iam
    if not harness.BINARY:
        raise unittest.SkipTest("ZEB_BINARY is not set")
    iam = fakes.FakeIAM(*fakes.iam_accounts(PASSWORD, AK, SK))


def tearDownModule():
    if iam is not None:
        iam.stop()


class FaultTestCase(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        iam.control("POST", "/__control/reset", {})
        self.cache_root = os.path.join(self.box.home, ".zeb", "cache")

    def token(self, method, *extra, endpoint=None, trust=True, env=None):
        args, secret_env, _ = METHODS[method]
        return self.box.token(iam, *args, *extra, env=dict(secret_env, **(env or {})),
                              trust=trust, endpoint=endpoint)

    def identity_dir(self, method):
        return os.path.join(self.cache_root, METHODS[method][2])

    def assertNoSecret(self, *texts):
        for text in texts:
            self.assertNotIn(PASSWORD, text)
            self.assertNotIn(SK, text)

    def assertValidCredential(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        doc = json.loads(result.stdout)
        self.assertEqual(doc["kind"], "ExecCredential")
        self.assertTrue(doc["status"]["token"])


class IAMFaultTest(FaultTestCase):
    """IAM fails in the middle of a cache miss: the stale token file stays as it was."""

    def seed_stale_cache(self, method):
        """A token file whose hash does not match, so that the run asks IAM."""
        directory = self.identity_dir(method)
        os.makedirs(directory, mode=0o700)
        path = os.path.join(directory, "token.json")
        with open(path, "w") as f:
            f.write('{"Token":"old-token","ExpiredAt":"2030-01-01T00:00:00Z",'
                    '"updateTime":"2024-01-01T00:00:00Z","versionHash":"stale"}')
        for p in (os.path.dirname(directory), directory, path):
            os.chown(p, harness.NOBODY_UID, harness.NOBODY_UID)
        with open(path, "rb") as f:
            return path, f.read()

    def check_fault(self, method, expected, answer=None, endpoint=None, trust=True):
        if answer is not None:
            iam.control("POST", "/__control/next", answer)
        path, before = self.seed_stale_cache(method)
        result = self.token(method, "--v=10", endpoint=endpoint, trust=trust)
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertEqual(result.stdout, "")
        message = last_line(result.stderr)
        self.assertTrue(message.startswith("Get token failed: " + expected), message[:2000])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before, "the token file changed")
        # failure.json: what the failed fetch leaves for the runs that waited for it.
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))),
                         ["failure.json", "token.json", "token.lock"])
        self.assertNoSecret(result.stdout, result.stderr)
        iam.control("POST", "/__control/reset", {})
        return message

    def test_connection_refused(self):
        port = unused_port()
        endpoint = "https://127.0.0.1:%d" % port
        for method in METHODS:
            with self.subTest(method):
                message = self.check_fault(
                    method, 'Post "%s/v3/auth/tokens": ' % endpoint, endpoint=endpoint)
                self.assertIn("onnect", message)

    def test_connection_reset_in_the_middle_of_the_answer(self):
        answer = {"status": 201, "token": True,
                  "body": {"token": {"expires_at": "2030-01-01T00:00:00Z"}},
                  "reset_after_bytes": 30}
        for method in METHODS:
            with self.subTest(method):
                self.check_fault(method, 'Post "%s/v3/auth/tokens": ' % iam.endpoint, answer)

    def test_certificate_that_fails_verification(self):
        for method in METHODS:
            with self.subTest(method):
                self.check_fault(method, 'Post "%s/v3/auth/tokens": SSL certificate problem'
                                 % iam.endpoint, trust=False)

    def test_two_megabyte_error_body(self):
        answer = {"status": 500, "body": BIG_BODY}
        expected = {"password": "Internal Server Error",
                    "aksk": "error statusCode from PaaS-IAM: 500"}
        for method in METHODS:
            with self.subTest(method):
                message = self.check_fault(method, expected[method], answer)
                self.assertEqual(message, "Get token failed: " + expected[method])

    def test_kubeconfig_stays_as_it_was_when_validation_fails(self):
        path = os.path.join(self.box.home, ".kube", "config")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write(EXISTING_KUBECONFIG)
        os.chown(path, harness.NOBODY_UID, harness.NOBODY_UID)
        port = unused_port()
        faults = [
            ("connection refused", None, "https://127.0.0.1:%d" % port, True),
            ("reset", {"status": 201, "token": True, "body": {}, "reset_after_bytes": 30},
             None, True),
            ("certificate", None, None, False),
            ("2 MB body", {"status": 500, "body": BIG_BODY}, None, True),
        ]
        for method in METHODS:
            for name, answer, endpoint, trust in faults:
                with self.subTest(method=method, fault=name):
                    if answer is not None:
                        iam.control("POST", "/__control/next", answer)
                    args, secret_env, _ = METHODS[method]
                    env = dict(secret_env)
                    if trust:
                        env["SSL_CERT_FILE"] = iam.cert
                    result = self.box.run(
                        ["generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
                         "--iam-endpoint=" + (endpoint or iam.endpoint), "--v=10"] + args,
                        env=env)
                    self.assertEqual(result.returncode, 1, result.stderr[-2000:])
                    self.assertEqual(result.stdout, "")
                    self.assertTrue(last_line(result.stderr).startswith(
                        "Validation: Get token failed: "), result.stderr[-2000:])
                    with open(path) as f:
                        self.assertEqual(f.read(), EXISTING_KUBECONFIG)
                    self.assertEqual(os.listdir(os.path.dirname(path)), ["config"])
                    self.assertNoSecret(result.stdout, result.stderr)
                    iam.control("POST", "/__control/reset", {})

    def test_no_response_headers_on_the_access_key_path(self):
        # The access-key transport gives up 15 seconds after the request was written.
        start = time.monotonic()
        self.check_fault("aksk", 'Post "%s/v3/auth/tokens": timeout awaiting response headers'
                         % iam.endpoint, {"hang": True})
        self.assertLess(time.monotonic() - start, 40)


class CacheFaultTest(FaultTestCase):
    """A cache that cannot be used as it is: the documented result for each damage."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root to hand directories to another user")

    def test_home_directory_not_writable(self):
        os.chown(self.box.home, 0, 0)
        os.chmod(self.box.home, 0o755)
        result = self.token("password")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "create cache dir failed: mkdir %s/.zeb: permission denied\n"
                         % self.box.home)
        self.assertEqual(iam.requests(), [])

    def test_cache_root_of_another_user_still_gives_tokens(self):
        os.makedirs(self.cache_root)
        os.chown(os.path.dirname(self.cache_root), harness.NOBODY_UID, harness.NOBODY_UID)
        os.chmod(self.cache_root, 0o755)  # owned by root
        for run in range(2):
            result = self.token("password")
            self.assertValidCredential(result)
            self.assertIn("Not using the token cache: %s is not a directory of this user"
                          % self.cache_root, result.stderr)
        self.assertEqual(len(iam.requests()), 2, "every run has to ask IAM again")
        self.assertEqual(os.listdir(self.cache_root), [])

    def test_damaged_cache_is_passed_by(self):
        identity_dir = self.identity_dir("password")
        token_file = os.path.join(identity_dir, "token.json")
        cases = [
            ("identity directory is a file", lambda: open(identity_dir, "w").close(),
             "Not using the token cache: %s is not a directory" % identity_dir),
            ("token file is a directory", lambda: os.makedirs(token_file),
             "Token cache file %s is not a regular file" % token_file),
        ]
        for name, damage, expected in cases:
            with self.subTest(name):
                os.makedirs(self.cache_root, exist_ok=True)
                damage()
                for p in (os.path.dirname(self.cache_root), self.cache_root, identity_dir):
                    os.chown(p, harness.NOBODY_UID, harness.NOBODY_UID)
                result = self.token("password")
                self.assertValidCredential(result)
                self.assertIn(expected, result.stderr)
                self.assertEqual(len(iam.requests()), 1)
                iam.control("POST", "/__control/reset", {})
                shutil.rmtree(os.path.join(self.box.home, ".zeb"))

    def test_no_home_directory(self):
        # The binary's user has no entry in the user database; HOME and USER are the fallback.
        for name, env in [("HOME unset", {"HOME": None}), ("USER unset", {"USER": None}),
                          ("HOME empty", {"HOME": ""})]:
            with self.subTest(name):
                result = self.token("password", env=env)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "user: unknown userid %d\n" % harness.NOBODY_UID)
        self.assertEqual(iam.requests(), [])
        # Without the cache the home directory is never looked up.
        self.assertValidCredential(self.token("password", "--cache=false", env={"HOME": None}))


class KubeconfigFaultTest(FaultTestCase):
    """A kubeconfig that cannot be read or written: a clear error, status 1, files as they were."""

    def setUp(self):
        super().setUp()
        self.kube_dir = os.path.join(self.box.home, ".kube")
        self.path = os.path.join(self.kube_dir, "config")
        os.makedirs(self.kube_dir)
        os.chown(self.kube_dir, harness.NOBODY_UID, harness.NOBODY_UID)

    def write_kubeconfig(self, text, mode=0o600, owner=harness.NOBODY_UID):
        with open(self.path, "w", errors="surrogateescape") as f:
            f.write(text)
        os.chown(self.path, owner, owner)
        os.chmod(self.path, mode)

    def generate(self):
        return self.box.run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
                             "--domain-name=dom", "--validation=false"],
                            env={"PASSWORD": PASSWORD})

    def assertFailsUntouched(self, expected_prefix, text):
        result = self.generate()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith(expected_prefix), result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        with open(self.path, errors="surrogateescape") as f:
            self.assertEqual(f.read(), text)
        self.assertNoSecret(result.stdout, result.stderr)
        return result

    def test_unreadable_content(self):
        loading = 'error loading config file "%s": ' % self.path
        cases = [
            ("malformed YAML", "clusters: [unclosed\n", loading),
            ("tab indentation", "clusters:\n\t- name: x\n", loading),
            ("not a mapping", "- a\n- b\n", loading + "expected a mapping at the top level"),
            ("list of the wrong type", "users: {}\n", loading + "users: expected a list"),
            ("entry of the wrong type", "clusters:\n- just-a-name\n",
             loading + "clusters[0]: expected a mapping"),
            ("field of the wrong type",
             "clusters:\n- name: c\n  cluster:\n    server: [1, 2]\n",
             loading + "clusters[0].cluster.server: expected a string"),
            ("boolean of the wrong type",
             "clusters:\n- name: c\n  cluster:\n    insecure-skip-tls-verify: maybe\n",
             loading + "clusters[0].cluster.insecure-skip-tls-verify: expected a boolean"),
            ("exec arguments of the wrong type",
             "users:\n- name: u\n  user:\n    exec:\n      args: token\n",
             loading + "users[0].user.exec.args: expected a list"),
            ("current context of the wrong type", "current-context: [a]\n",
             loading + "current-context: expected a string"),
            ("alias inside its own anchor", EXISTING_KUBECONFIG + "extra: &x [1, *x]\n",
             loading + "an alias inside its own anchor"),
            ("not UTF-8", EXISTING_KUBECONFIG.replace("other.example", "\udcc9t\udce9.example"),
             loading + "not UTF-8 text: invalid byte at offset "),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.write_kubeconfig(text)
                self.assertFailsUntouched(expected, text)

    def test_lock_file_left_behind(self):
        self.write_kubeconfig(EXISTING_KUBECONFIG)
        lock = self.path + ".lock"
        open(lock, "w").close()
        self.assertFailsUntouched('kubeconfig lock file "%s" exists' % lock, EXISTING_KUBECONFIG)
        self.assertTrue(os.path.exists(lock), "a lock file of another process stays")

    def test_read_only_destination(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to hand files to another user")
        cases = [
            # The user's own file, made read-only; its directory stays writable.
            ("read-only file", 0o444, harness.NOBODY_UID, 0o755, harness.NOBODY_UID,
             "open %s: permission denied" % self.path),
            # Another user's file in another user's directory.
            ("read-only directory", 0o644, 0, 0o755, 0,
             "create lock file %s.lock: permission denied" % self.path),
        ]
        for name, file_mode, file_owner, dir_mode, dir_owner, expected in cases:
            with self.subTest(name):
                self.write_kubeconfig(EXISTING_KUBECONFIG, file_mode, file_owner)
                os.chown(self.kube_dir, dir_owner, dir_owner)
                os.chmod(self.kube_dir, dir_mode)
                self.assertFailsUntouched(expected, EXISTING_KUBECONFIG)
                self.assertEqual(os.stat(self.path).st_mode & 0o777, file_mode)
                self.assertEqual(os.listdir(self.kube_dir), ["config"])


class SecretTest(FaultTestCase):
    """The password and the secret key at the highest verbosity, in files and in errors."""

    def test_secrets_stay_out_of_output_logs_and_cache(self):
        log_file = os.path.join(self.box.dir, "zeb.log")
        for method in METHODS:
            with self.subTest(method):
                runs = [
                    self.token(method, "--v=10"),  # a miss that fills the cache
                    self.token(method, "-v", "10"),  # a hit
                    self.token(method, "--v=10", "--cache=false", "--logtostderr=false",
                               "--log_file=" + log_file, "--alsologtostderr"),
                ]
                for result in runs:
                    self.assertValidCredential(result)
                    self.assertNoSecret(result.stdout, result.stderr)
                with open(os.path.join(self.identity_dir(method), "token.json")) as f:
                    cached = f.read()
                self.assertEqual(list(json.loads(cached)),
                                 ["Token", "ExpiredAt", "updateTime", "versionHash"])
                with open(log_file) as f:
                    logged = f.read()
                self.assertIn("Fetch token from IAM", logged)
                self.assertNoSecret(cached, logged)

    def test_kubeconfig_holds_the_secret_only_in_a_private_file(self):
        path = os.path.join(self.box.home, ".kube", "config")
        for method in METHODS:
            with self.subTest(method):
                args, secret_env, _ = METHODS[method]
                result = self.box.run(
                    ["generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
                     "--iam-endpoint=" + iam.endpoint, "--v=10"] + args,
                    env=dict(secret_env, SSL_CERT_FILE=iam.cert))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNoSecret(result.stdout, result.stderr)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
                with open(path) as f:
                    self.assertIn(list(secret_env.values())[0], f.read())
                # The proof of the credentials filled the cache, without the secret.
                with open(os.path.join(self.identity_dir(method), "token.json")) as f:
                    self.assertNoSecret(f.read())
                os.remove(path)

    def test_secrets_stay_out_of_errors(self):
        wrong = {"password": {"PASSWORD": PASSWORD + "-wrong"},
                 "aksk": {"SECRET_ACCESS_KEY": SK + "-wrong"}}
        answers = [("refused", {"status": 401, "body": {"error": {"code": 401}}}),
                   ("bad request", {"status": 400, "body": "bad request"}),
                   ("garbage", {"status": 201, "token": True, "body": "\x00not json"})]
        for method in METHODS:
            for name, answer in answers:
                with self.subTest(method=method, answer=name):
                    iam.control("POST", "/__control/next", answer)
                    result = self.token(method, "--v=10", "--cache=false", env=wrong[method])
                    self.assertNoSecret(result.stdout, result.stderr)
                    self.assertNotIn("-wrong", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
