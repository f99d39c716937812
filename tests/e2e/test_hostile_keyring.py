"""A Secret Service that stalls or answers oddly (tests/fakes/fake_secret_service.py on a private
session bus): only "there is no such item" reads as nothing stored; anything else fails within the
keyring's bound of 5 s and says what went wrong, and no request reaches IAM."""

import contextlib
import os
import shutil
import time
import unittest

import fakes
import harness
import peers
from test_secret_stores import AKSK_ARGS, SECRET, WAIT_SECONDS, KeyringTestCase, fake_iam

NOT_STORED = "no secret access key stored for"

# (what the service does when asked for the secret, what the error must say)
ODD_ANSWERS = [
    ("stall", "did not answer within 5.0 s (read the secret)"),
    ("wrong-type", "failed to read the secret"),
    ("other-item", "sent no secret for the item it found"),
    ("large", "more than the 64 KiB a secret may have"),
    ("huge", "failed to read the secret: Message recipient disconnected"),
]


class HostileSecretServiceTest(KeyringTestCase):
    @contextlib.contextmanager
    def service(self, mode):
        """The fake, once the last one has left the name; killed afterwards."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline and self.user.send(
                "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner",
                "string:org.freedesktop.secrets").stdout.strip().endswith("true"):
            time.sleep(0.1)
        # A copy where the throw-away user may read it: the checkout may be in a folder that
        # only its owner can enter (a `mktemp -d` clone).
        script = os.path.join(self.user.bin, "fake_secret_service.py")
        if not os.path.exists(script):
            shutil.copy2(os.path.join(fakes.FAKES_DIR, "fake_secret_service.py"), script)
            os.chmod(script, 0o644)
        service = self.user.start([peers.SYSTEM_PYTHON, script, mode,
                                   "--secret=" + SECRET,
                                   "--max-seconds=%d" % (4 * WAIT_SECONDS)])
        if service.stdout.readline().strip() != b"ready":
            raise RuntimeError("fake_secret_service.py did not start")
        try:
            yield
        finally:
            service.kill()
            service.wait()

    def token(self, iam):
        return self.run(["token", "--iam-endpoint=" + iam.endpoint, "--project-name=proj",
                         "--secret-store=keyring", "--cache=false"] + AKSK_ARGS[:1], env={"SSL_CERT_FILE": iam.cert},
                        timeout=2 * WAIT_SECONDS)

    def test_only_a_missing_item_reads_as_not_stored(self):
        self.user.start_bus()
        iam = fake_iam()
        self.addCleanup(iam.stop)

        # The fake is one a client can use: its secret logs in, its empty search is "not stored".
        with self.service("answer"):
            token = self.token(iam)
            self.assertEqual(token.returncode, 0, token.stderr)
        with self.service("no-item"):
            token = self.token(iam)
            self.assertEqual(token.returncode, 1)
            self.assertIn(NOT_STORED, token.stderr)

        for mode, said in ODD_ANSWERS:
            with self.subTest(mode=mode), self.service(mode):
                before = len(iam.requests())
                started = time.monotonic()
                token = self.token(iam)
                took = time.monotonic() - started
                self.assertEqual(token.returncode, 1, token.stderr)
                self.assertIn(said, harness.last_line(token.stderr))
                self.assertNotIn(NOT_STORED, token.stderr)
                self.assertNotIn("xxxxxxxx", token.stderr)
                self.assertLess(took, 10)
                self.assertEqual(len(iam.requests()), before, "no request without the secret")

if __name__ == "__main__":
    unittest.main()
