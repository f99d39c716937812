"""The program kubectl runs serves cached tokens and hands every other run over to the complete
program in ../libexec/zeb-iam-authenticator/ (POSIX builds): generate-kubeconfig, logout and a
token that must be fetched give the same answers as the complete program's own, the entries name
the program as it was started, a cached token is served without the complete program, and one
clear line says when the complete program cannot be started."""

import os
import re
import unittest

import fakes

ENTRY_ARGS = ["--zeb-endpoint=https://127.0.0.1:1", "--iam-endpoint=https://127.0.0.1:1",
              "--ak=AKHANDOVER01", "--sk=sk-hand-over", "--project-name=r1",
              "--validation=false"]

# Every way a command line reaches a command that is handed over: its run, its help, a wrong
# flag, a global flag before it; and a token that no cache serves (none, or one not asked for).
COMMAND_LINES = [
    ("generate-kubeconfig", ["generate-kubeconfig"]),
    ("generate-kubeconfig", ["generate-kubeconfig", "--help"]),
    ("generate-kubeconfig", ["help", "generate-kubeconfig"]),
    ("generate-kubeconfig", ["generate-kubeconfig", "--no-such-flag"]),
    ("generate-kubeconfig", ["--v=3", "generate-kubeconfig", "-h"]),
    ("generate-kubeconfig", ["generate-kubeconfig", "extra", "--zeb-endpoint=not a url"]),
    ("logout", ["logout", "--all"]),
    ("logout", ["help", "logout"]),
    ("logout", ["logout", "--ak=AKHANDOVER01", "--iam-endpoint=https://127.0.0.1:1"]),
    ("token", ["token", "--ak=AKHANDOVER01", "--sk=sk-hand-over", "--project-name=r1",
               "--iam-endpoint=https://127.0.0.1:1"]),
    ("token", ["token", "--ak=AKHANDOVER01", "--sk=sk-hand-over", "--project-name=r1",
               "--iam-endpoint=https://127.0.0.1:1", "--cache=false"]),
    ("token", ["token", "--ak=AKHANDOVER01", "--secret-store=file", "--project-name=r1",
               "--iam-endpoint=https://127.0.0.1:1", "--sk="]),
]



def without_log_headers(text):
    """Log lines with the time and process ID of their header left out, and the time the
    transport took to fail."""
    text = re.sub(r"(?m)^([IWE]\d{4}) \d\d:\d\d:\d\d\.\d{6} +\d+ ", r"\1 ", text)
    return re.sub(r"after \d+ ms", "after N ms", text)


class CompleteProgramTest(fakes.FakeIAMTestCase):

    def setUp(self):
        super().setUp()
        if not os.path.exists(self.box.complete):
            self.skipTest("this build has one program")

    def test_answers_are_the_complete_programs(self):
        for _, args in COMMAND_LINES:
            with self.subTest(args=args):
                ours = self.box.run(args)
                complete = self.box.run_command([self.box.complete] + args)
                self.assertEqual(
                    (ours.returncode, ours.stdout, without_log_headers(ours.stderr)),
                    (complete.returncode, complete.stdout, without_log_headers(complete.stderr)))
        # The root's help lists the command as the complete program does.
        self.assertEqual(self.box.run(["--help"]).stdout,
                         self.box.run_command([self.box.complete, "--help"]).stdout)

    def test_entry_names_the_program_as_started(self):
        config = os.path.join(self.box.home, ".kube", "config")
        for argv0, absolute, command in (
                ("zeb-iam-authenticator", [], "zeb-iam-authenticator"),
                ("zeb-iam-authenticator", ["--exec-absolute-path"], self.box.binary),
                (self.box.binary, ["--exec-absolute-path"], self.box.binary)):
            with self.subTest(argv0=argv0, absolute=absolute):
                result = self.box.run_command([argv0, "generate-kubeconfig"] + ENTRY_ARGS +
                                              absolute)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(config) as f:
                    self.assertIn("      command: " + command + "\n", f.read())
        # The environment reaches the complete program: KUBECONFIG names the file written.
        listed = os.path.join(self.box.dir, "listed.yaml")
        result = self.box.run(["generate-kubeconfig"] + ENTRY_ARGS, env={"KUBECONFIG": listed})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(listed))

    def test_complete_program_that_cannot_start(self):
        # A token fetched while the complete program is there is served without it.
        fetched = self.box.token(self.iam, "--ak=AKHANDOVER02", "--sk=sk-hand-over-2",
                                 "--project-name=r1")
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        for fault, reason in (("not executable", "permission denied"),
                              ("missing", "no such file or directory")):
            if fault == "not executable":
                os.chmod(self.box.complete, 0o644)
            else:
                os.remove(self.box.complete)
            for command, args in COMMAND_LINES:
                with self.subTest(fault=fault, args=args):
                    result = self.box.run(args)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(
                        result.stderr,
                        "Error: %s: execute %s: %s (that program, installed with this one, runs "
                        "the command; reinstall zeb-iam-authenticator)\n"
                        % (command, self.box.complete, reason))
            with self.subTest(fault=fault, run="cached"):
                served = self.box.token(self.iam, "--ak=AKHANDOVER02", "--sk=sk-hand-over-2",
                                        "--project-name=r1")
                self.assertEqual((served.returncode, served.stdout), (0, fetched.stdout),
                                 served.stderr)
        self.assertEqual(len(self.iam.requests()), 1)

    def test_streams_reach_the_complete_program_as_given(self):
        # Without a standard output, writing the result fails there as it would here.
        for args in (["token", "--ak=AKHANDOVER03", "--sk=sk-hand-over-3", "--project-name=r1"],):
            with self.subTest(args=args):
                result = self.box.run_command(
                    ["sh", "-c", 'exec "$@" >&-', "sh", self.box.binary] + args +
                    ["--iam-endpoint=" + self.iam.endpoint], env={"SSL_CERT_FILE": self.iam.cert})
                self.assertEqual(result.returncode, 1)
                self.assertIn("standard output", result.stderr)


if __name__ == "__main__":
    unittest.main()
