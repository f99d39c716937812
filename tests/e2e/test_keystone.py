"""The password method against a real Identity v3 server (Keystone, tests/peers), and kubectl,
today's and Debian 12's kubectl 1.20, running the exec entry that generate-kubeconfig writes.
One Keystone serves every test of this file; as clouds do, it locks a user after
LOCKOUT_ATTEMPTS failed logins in a row."""

import datetime
import json
import os
import sys
import unittest

import fakes
import harness
import peers

DOMAIN = "orvane-acct"
PASSWORDS = {
    DOMAIN: "Main-acct-pw-1",  # the main account: its user name is the domain name
    "alice": "Alice-pw-2",  # an IAM user of the account with a role on both projects
    "bob": "Bob-pw-3",  # no role on any project
    "carol": "Carol-pw-4",  # disabled
    "dave": "Dave-pw-5",  # password expired: must be changed first
    "erin": "Erin-pw-6",  # mistypes her password under kubectl
    "frank": "Frank-pw-7",  # locked by the lockout test
}
LOCKOUT_ATTEMPTS = 4
KEYSTONE = None
IDS = {}


def setUpModule():
    global KEYSTONE
    if not harness.BINARY:
        raise unittest.SkipTest("ZEB_BINARY is not set")
    KEYSTONE = peers.Keystone.start(lockout_failure_attempts=LOCKOUT_ATTEMPTS)
    unittest.addModuleCleanup(KEYSTONE.stop)
    sys.stderr.write("Keystone answered %.1f s after start\n" % KEYSTONE.start_seconds)
    domain = KEYSTONE.create_domain(DOMAIN)
    for project in ("r1", "r2"):
        IDS[project] = KEYSTONE.create_project(project, domain)
    for name, password in PASSWORDS.items():
        IDS[name] = KEYSTONE.create_user(name, domain, password, enabled=name != "carol",
                                         password_expired=name == "dave")
    member = KEYSTONE.role_id("member")
    for user in (DOMAIN, "alice", "carol", "dave", "erin", "frank"):
        for project in ("r1", "r2"):
            KEYSTONE.grant(IDS[project], IDS[user], member)
    KEYSTONE.settle()


def parse_instant(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


class KeystoneTestCase(harness.SandboxTestCase):
    def token(self, user, *extra, password=None):
        args = ["--domain-name=" + DOMAIN, "--password=" + (password or PASSWORDS[user])]
        if user != DOMAIN:
            args.append("--user-name=" + user)
        return self.box.token(KEYSTONE, *args, *extra)

    def assertNoSecret(self, result):
        for password in PASSWORDS.values():
            self.assertNotIn(password, result.stdout)
            self.assertNotIn(password, result.stderr)

    def assertKeystoneIssued(self, token, user, project):
        """Keystone validates the token as the user's, scoped to the project; returns its expiry."""
        status, info = KEYSTONE.validate(token)
        self.assertEqual(status, 200, "Keystone does not accept the token")
        self.assertEqual(info["user"]["name"], user)
        self.assertEqual(info["project"]["id"], IDS[project])
        return info["expires_at"]


class PasswordLoginTest(KeystoneTestCase):
    def test_logins_give_tokens_that_keystone_validates(self):
        cases = [
            ("main account, project by name", DOMAIN, ["--project-name=r1"], "r1"),
            ("IAM user, project by ID", "alice", ["--project-id=" + IDS["r2"]], "r2"),
            ("the project ID wins over the name", DOMAIN,
             ["--project-id=" + IDS["r2"], "--project-name=r1"], "r2"),
        ]
        for name, user, extra, project in cases:
            with self.subTest(name):
                before = len(KEYSTONE.token_requests())
                result = self.token(user, "--cache=false", *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNoSecret(result)
                status = json.loads(result.stdout)["status"]
                expires_at = self.assertKeystoneIssued(status["token"], user, project)
                # Keystone writes "...T09:48:43.000000Z"; the instant is the same.
                self.assertEqual(parse_instant(status["expirationTimestamp"]),
                                 parse_instant(expires_at))
                self.assertEqual(KEYSTONE.token_requests()[before:],
                                 [("POST", "/v3/auth/tokens", "201")])

    def test_refusals_print_keystones_reason_then_authentication_failed(self):
        generic = "IAM: The request you have made requires authentication."
        cases = [
            ("wrong password", DOMAIN, "Wrong-pw-9", ["--project-name=r1"], generic),
            ("no role on the project", "bob", None, ["--project-name=r1"], generic),
            ("disabled user", "carol", None, ["--project-name=r1"], generic),
            ("expired password", "dave", None, ["--project-name=r1"],
             "IAM: The password is expired and needs to be changed for user: %s." % IDS["dave"]),
            ("unknown project name", DOMAIN, None, ["--project-name=r9"], generic),
            ("unknown project ID", DOMAIN, None, ["--project-id=0123456789abcdef"], generic),
        ]
        for name, user, password, extra, reason in cases:
            with self.subTest(name):
                before = len(KEYSTONE.token_requests())
                result = self.token(user, "--cache=false", *extra, password=password)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.splitlines(),
                                 [reason, "Get token failed: Authentication failed"])
                self.assertEqual(KEYSTONE.token_requests()[before:],
                                 [("POST", "/v3/auth/tokens", "401")])

    def test_cache_serves_the_second_call(self):
        before = len(KEYSTONE.token_requests())
        first = self.token("alice", "--project-name=r1")
        self.assertEqual(first.returncode, 0, first.stderr)
        second = self.token("alice", "--project-name=r1")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, first.stdout)
        self.assertEqual(len(KEYSTONE.token_requests()) - before, 1)
        self.assertKeystoneIssued(json.loads(second.stdout)["status"]["token"], "alice", "r1")


class KubectlExecEntryTest(KeystoneTestCase):
    """generate-kubeconfig with the password method against Keystone, then kubectl against a
    fake API server: each kubectl runs the exec entry, which gets its token from Keystone."""

    @classmethod
    def setUpClass(cls):
        cls.kubectls = peers.kubectls()
        cls.api = fakes.FakeAPIServer()

    @classmethod
    def tearDownClass(cls):
        cls.api.stop()

    def test_exec_entry_presents_a_token_keystone_validates(self):
        for name, kubectl in self.kubectls:
            with self.subTest(name):
                self.box = harness.Sandbox()
                self.addCleanup(self.box.cleanup)
                env = {"SSL_CERT_FILE": KEYSTONE.cert}
                result = self.box.run(
                    ["generate-kubeconfig", "--zeb-endpoint=https://localhost:%d" % self.api.port,
                     "--iam-endpoint=" + KEYSTONE.endpoint, "--domain-name=" + DOMAIN,
                     "--password=" + PASSWORDS[DOMAIN], "--project-name=r1",
                     "--validation=false"], env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout,
                                 'Switched to context "zeb-context--%s".\n' % DOMAIN)

                before = len(KEYSTONE.token_requests())
                seen = []
                for _ in range(2):  # the second call is served from the token cache
                    run = self.box.run_command(
                        [kubectl, "--certificate-authority=" + self.api.cert, "get", "--raw",
                         "/api/v1/namespaces/default/pods"], env=env, timeout=120)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(json.loads(run.stdout)["kind"], "PodList")
                    self.assertNoSecret(run)
                    seen.append(self.api.requests()[-1]["authorization"])
                self.assertEqual(KEYSTONE.token_requests()[before:],
                                 [("POST", "/v3/auth/tokens", "201")])
                self.assertEqual(seen[0], seen[1])
                self.assertTrue(seen[0].startswith("Bearer "), seen[0])
                self.assertKeystoneIssued(seen[0][len("Bearer "):], DOMAIN, "r1")


class LockoutTest(KeystoneTestCase):
    """Keystone locks a user after LOCKOUT_ATTEMPTS failed logins in a row."""

    @classmethod
    def setUpClass(cls):
        cls.api = fakes.FakeAPIServer()

    @classmethod
    def tearDownClass(cls):
        cls.api.stop()

    def test_the_lock_is_live(self):
        for _ in range(LOCKOUT_ATTEMPTS):
            self.token("frank", "--cache=false", "--project-name=r1", password="Frank-typo")
        # Keystone hides the lock behind its general refusal.
        result = self.token("frank", "--cache=false", "--project-name=r1")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         ["IAM: The request you have made requires authentication.",
                          "Get token failed: Authentication failed"])

    def test_kubectl_with_a_mistyped_password_does_not_lock_the_account(self):
        kubectl = peers.kubectl()
        env = {"SSL_CERT_FILE": KEYSTONE.cert}

        def generate(password):
            made = self.box.run(
                ["generate-kubeconfig", "--zeb-endpoint=https://localhost:%d" % self.api.port,
                 "--iam-endpoint=" + KEYSTONE.endpoint, "--domain-name=" + DOMAIN,
                 "--user-name=erin", "--password=" + password, "--project-name=r1",
                 "--validation=false"], env=env)
            self.assertEqual(made.returncode, 0, made.stderr)

        def get_pods():
            return self.box.run_command(
                [kubectl, "--certificate-authority=" + self.api.cert, "get", "--raw",
                 "/api/v1/namespaces/default/pods"], env=env, timeout=120)

        generate("Erin-typo")
        before = len(KEYSTONE.token_requests())
        # The command, then polls by an editor or dashboard, more than the lockout allows.
        for _ in range(LOCKOUT_ATTEMPTS + 1):
            run = get_pods()
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("Get token failed: Authentication failed", run.stderr)
        self.assertEqual(KEYSTONE.token_requests()[before:], [("POST", "/v3/auth/tokens", "401")])

        generate(PASSWORDS["erin"])
        run = get_pods()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(KEYSTONE.token_requests()[before:],
                         [("POST", "/v3/auth/tokens", "401"), ("POST", "/v3/auth/tokens", "201")])
        token = self.api.requests()[-1]["authorization"][len("Bearer "):]
        self.assertKeystoneIssued(token, "erin", "r1")


if __name__ == "__main__":
    unittest.main()
