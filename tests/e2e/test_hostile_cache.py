"""Hostile files, neighbours and servers around the token cache: nothing is written through a
link or left readable by others, nothing from another user's directory is served, no entry
blocks, and what a server sends reaches neither the cache nor the terminal unchecked."""

import json
import os
import stat
import unittest

import harness
from fakes import FakeIAMTestCase

PASSWORD = "pa55-w0rd-hostile"
AK = "AKHOSTILE01"
SK = "sk/hostile+secret"
LONG_DOMAIN = "d" * 300  # more than a file system takes as one name


class HostileCacheTest(FakeIAMTestCase):
    iam_args = ("--user", "dom/dom=" + PASSWORD, "--aksk", AK + "=" + SK,
                "--user", "%s/%s=%s" % (LONG_DOMAIN, LONG_DOMAIN, PASSWORD))

    def setUp(self):
        super().setUp()
        self.cache = os.path.join(self.box.home, ".zeb", "cache")
        self.identity_dir = os.path.join(self.cache, "dom_r1")
        self.token_file = os.path.join(self.identity_dir, "token.json")

    def token(self, domain="dom", method="password", extra=(), home=None):
        if method == "password":
            args, env = ["--domain-name=" + domain], {"PASSWORD": PASSWORD}
        else:
            args, env = ["--ak=" + AK], {"SECRET_ACCESS_KEY": SK}
        if home is not None:
            env["HOME"] = home
        return self.box.token(self.iam, "--project-name=r1", *args, *extra, env=env)

    def own(self, path):
        """Gives a file the test made to the user the binary runs as."""
        if os.geteuid() == 0:
            os.lchown(path, harness.NOBODY_UID, harness.NOBODY_UID)

    def requests(self):
        return len([r for r in self.iam.requests() if r["path"].endswith("/v3/auth/tokens")])

    def served(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)["status"]["token"]

    def prime(self):
        """A first run, which makes the cache directories and stores a token."""
        return self.served(self.token())

    def test_hostile_entries_in_the_token_file_place(self):
        notes = os.path.join(self.box.home, "notes.txt")

        def link_to_notes():
            with open(notes, "w") as f:
                f.write("my notes\n")
            self.own(notes)
            os.symlink(notes, self.token_file)

        def fifo():
            os.mkfifo(self.token_file, 0o600)

        def huge():
            with open(self.token_file, "w") as f:
                f.write("{" + " " * (70 * 1024) + "}")

        def world_readable():
            with open(self.token_file, "w") as f:
                f.write("{}")
            os.chmod(self.token_file, 0o666)

        for name, arrange in [("a link to the user's notes", link_to_notes),
                              ("a FIFO, which would block a reader", fifo),
                              ("a file past the size limit", huge),
                              ("a file others may read", world_readable)]:
            with self.subTest(name):
                first = self.prime()
                os.unlink(self.token_file)
                arrange()
                if os.path.lexists(self.token_file):
                    self.own(self.token_file)
                before = self.requests()
                second = self.served(self.token())
                self.assertNotEqual(second, first)
                self.assertEqual(self.requests(), before + 1)
                st = os.lstat(self.token_file)
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(st.st_mode & 0o777, 0o600)
                self.assertEqual(self.served(self.token()), second)  # served from the new file
                if os.path.exists(notes):
                    with open(notes) as f:
                        self.assertEqual(f.read(), "my notes\n")
                    os.unlink(notes)

    def test_directories_others_control_are_not_used(self):
        cases = [("identity directory others may write", self.identity_dir, 0o777, None),
                 ("cache root others may write", self.cache, 0o777, None)]
        if os.geteuid() == 0:
            cases.append(("identity directory of another user", self.identity_dir, 0o700, 0))
        for name, directory, mode, owner in cases:
            with self.subTest(name):
                self.prime()
                os.chmod(directory, mode)
                if owner is not None:
                    os.chown(directory, owner, owner)
                with open(self.token_file) as f:
                    stored = f.read()
                before = self.requests()
                result = self.token()
                served = self.served(result)
                self.assertEqual(self.requests(), before + 1, "a planted token could be served")
                self.assertIn("Not using the token cache: " + directory, result.stderr)
                with open(self.token_file) as f:
                    self.assertEqual(f.read(), stored, "stored where others may read it")
                self.assertNotIn(served, stored)
                os.chmod(directory, 0o700 if directory == self.identity_dir else 0o750)
                self.own(directory)

    def test_permission_faults_of_the_users_own_files(self):
        # The binary runs without privileges (the unit tests of these faults skip as root).
        self.prime()
        os.chmod(self.token_file, 0)
        before = self.requests()
        result = self.token()
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("open %s: permission denied" % self.token_file, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(self.requests(), before, "asked IAM past a file it could not read")
        os.chmod(self.token_file, 0o600)

        # No identity directory can be made: the token is still printed, every time.
        os.chmod(self.cache, 0o550)
        try:
            identity_dir = os.path.join(self.cache, AK + "__r1")
            for _ in range(2):
                before = self.requests()
                result = self.token(method="aksk")
                self.served(result)
                self.assertEqual(self.requests(), before + 1)
                self.assertIn("Create token cache dir failed: mkdir %s: permission denied"
                              % identity_dir, result.stderr)
                self.assertFalse(os.path.exists(identity_dir))
        finally:
            os.chmod(self.cache, 0o750)

    def test_identity_too_long_for_one_name(self):
        first = self.served(self.token(domain=LONG_DOMAIN))
        self.assertEqual(self.served(self.token(domain=LONG_DOMAIN)), first)
        self.assertEqual(self.requests(), 1)
        names = os.listdir(self.cache)
        self.assertEqual(len(names), 1)
        self.assertLessEqual(len(names[0]), 255)
        self.assertTrue(os.path.isfile(os.path.join(self.cache, names[0], "token.json")))

    def test_unusable_tokens_fail_and_are_not_cached(self):
        def raw(text):
            """The header value whose bytes on the wire are `text` in UTF-8."""
            return text.encode("utf-8").decode("latin-1")

        unusable = "IAM returned a token that an HTTP header cannot carry"
        for method in ("password", "aksk"):
            for name, headers, message in [
                    ("no token", [], "IAM returned an empty token"),
                    ("empty token", [["X-Subject-Token", ""]], "IAM returned an empty token"),
                    ("terminal control", [["X-Subject-Token", "tok\x1b]0;owned\x07"]], unusable),
                    ("C1 control", [["X-Subject-Token", raw("tok\u009b31m")]], unusable),
                    ("right-to-left override", [["X-Subject-Token", raw("tok\u202enekot")]],
                     unusable),
                    ("longer than the limit", [["X-Subject-Token", "t" * 40960]],
                     "IAM returned a token of 40960 bytes; tokens longer than 32768 bytes are "
                     "refused")]:
                if method == "aksk" and name == "no token":
                    message = "token list empty"
                with self.subTest(method=method, case=name):
                    self.iam.control("POST", "/__control/next",
                                     {"status": 201, "headers": headers, "body": {}})
                    result = self.token(method=method)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertTrue(result.stderr.splitlines()[-1].startswith(
                        "Get token failed: " + message), result.stderr)
                    for control in ("\x1b", "\u009b", "\u202e"):
                        self.assertNotIn(control, result.stderr)
                    for root, _, files in os.walk(self.box.home):
                        self.assertNotIn("token.json", files, root)

    def test_token_at_the_limit_is_stored_and_read_back(self):
        # Quotes and backslashes take two bytes each in the file: the largest record there is.
        token = ('"\\' * 16384)[:32768]
        for method in ("password", "aksk"):
            with self.subTest(method):
                self.iam.control("POST", "/__control/next",
                                 {"status": 201, "headers": [["X-Subject-Token", token]],
                                  "body": {}})
                before = self.requests()
                self.assertEqual(self.served(self.token(method=method)), token)
                result = self.token(method=method)
                self.assertEqual(self.served(result), token)
                self.assertEqual(self.requests(), before + 1, "not served from the cache")
                self.assertNotIn("not a regular file", result.stderr)

    def test_paths_are_escaped_on_the_terminal(self):
        home = os.path.join(self.box.dir, "home\x1b]0;owned\x07")
        os.mkdir(home)
        self.own(home)
        self.served(self.token(home=home))
        token_file = os.path.join(home, ".zeb", "cache", "dom_r1", "token.json")
        os.chmod(token_file, 0)
        result = self.token(home=home)
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("\x1b", result.stderr)
        self.assertNotIn("\x07", result.stderr)
        self.assertIn(r"open %s/home\x1b]0;owned\a/.zeb/cache/dom_r1/token.json: permission denied"
                      % self.box.dir, result.stderr)

    def test_server_text_is_escaped_on_the_terminal(self):
        hostile = "denied\x1b]0;owned\x07\r\nE0101 forged line\u202eenil"
        for method, status in (("password", 400), ("aksk", 403)):
            with self.subTest(method):
                self.iam.control("POST", "/__control/next", {"status": status, "body": hostile})
                result = self.token(method=method)
                self.assertEqual(result.returncode, 1)
                for raw in ("\x1b", "\x07", "\r", "\u202e"):
                    self.assertNotIn(raw, result.stderr)
                self.assertIn(r"denied\x1b]0;owned\a\r\nE0101 forged line\u202eenil",
                              result.stderr)


if __name__ == "__main__":
    unittest.main()
