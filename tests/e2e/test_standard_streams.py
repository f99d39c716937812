"""What the program does with its standard streams: a result that cannot be written is a failure,
not a success, and a stream that the program was started without is never taken by a file it
opens (the token cache's lock, the cache file)."""

import json
import os

from fakes import FakeIAMTestCase

AK = "AKSTREAMS1"
SK = "streams-s3cret"


class StandardStreamsTest(FakeIAMTestCase):
    iam_args = ("--aksk", AK + "=" + SK)

    def run_shell(self, redirect, args):
        """Runs the binary from a shell with `redirect` applied (such as ">&-")."""
        env = {"SSL_CERT_FILE": self.iam.cert}
        return self.box.run_command(
            ["/bin/sh", "-c", 'exec "$0" "$@" ' + redirect, self.box.binary] + args, env=env)

    def identity_dir(self):
        return os.path.join(self.box.home, ".zeb", "cache", AK + "__r1")

    def test_token_by_state_of_the_streams(self):
        token = ["token", "--ak=" + AK, "--sk=" + SK, "--project-name=r1",
                 "--iam-endpoint=" + self.iam.endpoint]
        failed_write = "write standard output: %s\n"
        cases = [
            # name, redirection, from the cache, extra flags, exit status, standard error (None:
            # not read), whether standard output holds the credential
            ("standard output full", ">/dev/full", False, [], 1,
             failed_write % "no space left on device", False),
            ("standard output full, from the cache", ">/dev/full", True, [], 1,
             failed_write % "no space left on device", False),
            ("standard output closed", ">&-", False, [], 1,
             failed_write % "bad file descriptor", False),
            ("standard output closed, from the cache", ">&-", True, [], 1,
             failed_write % "bad file descriptor", False),
            ("standard error closed, logging", "2>&-", False, ["-v", "6"], 0, None, True),
            ("standard input closed", "<&-", False, [], 0, "", True),
        ]
        for name, redirect, cached, extra, status, stderr, printed in cases:
            with self.subTest(name):
                self.box.cleanup()
                self.setUp()
                if cached:
                    filled = self.box.run(token, env={"SSL_CERT_FILE": self.iam.cert})
                    self.assertEqual(filled.returncode, 0, filled.stderr)
                result = self.run_shell(redirect, token + extra)
                self.assertEqual(result.returncode, status, result.stderr)
                if stderr is not None:
                    self.assertEqual(result.stderr, stderr)
                if printed:
                    self.assertEqual(json.loads(result.stdout)["kind"], "ExecCredential")
                # Neither log lines nor the credential went into a file of the cache.
                lock = os.path.join(self.identity_dir(), "token.lock")
                if os.path.exists(lock):
                    with open(lock, "rb") as f:
                        self.assertEqual(f.read(), b"")
                with open(os.path.join(self.identity_dir(), "token.json")) as f:
                    self.assertIn("Token", json.load(f))

    def test_generate_kubeconfig_switch_line_that_cannot_be_written_fails(self):
        path = os.path.join(self.box.dir, "config")
        result = self.run_shell(">/dev/full", [
            "generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
            "--ak=" + AK, "--sk=" + SK, "--validation=false", "--kubeconfig=" + path])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "write standard output: no space left on device\n")
        self.assertTrue(os.path.exists(path), "the kubeconfig was written before the line")
