"""generate-kubeconfig through the program kubectl runs, which hands every command line that
reaches the command over to the complete program in ../libexec/zeb-iam-authenticator/ (POSIX
builds): the same answers as the complete program's own, the entries naming the program as it
was started, one clear line when the complete program cannot be started."""

import os
import unittest

import harness

ENTRY_ARGS = ["--zeb-endpoint=https://127.0.0.1:1", "--iam-endpoint=https://127.0.0.1:1",
              "--ak=AKHANDOVER01", "--sk=sk-hand-over", "--project-name=r1",
              "--validation=false"]

# Every way a command line reaches the command: its run, its help, a wrong flag, a global flag
# before it.
COMMAND_LINES = [
    ["generate-kubeconfig"],
    ["generate-kubeconfig", "--help"],
    ["help", "generate-kubeconfig"],
    ["generate-kubeconfig", "--no-such-flag"],
    ["--v=3", "generate-kubeconfig", "-h"],
    ["generate-kubeconfig", "extra", "--zeb-endpoint=not a url"],
]


class CompleteProgramTest(harness.SandboxTestCase):

    def setUp(self):
        super().setUp()
        if not os.path.exists(self.box.complete):
            self.skipTest("this build has one program")

    def test_answers_are_the_complete_programs(self):
        for args in COMMAND_LINES:
            with self.subTest(args=args):
                ours = self.box.run(args)
                complete = self.box.run_command([self.box.complete] + args)
                self.assertEqual((ours.returncode, ours.stdout, ours.stderr),
                                 (complete.returncode, complete.stdout, complete.stderr))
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
        for fault, reason in (("not executable", "permission denied"),
                              ("missing", "no such file or directory")):
            if fault == "not executable":
                os.chmod(self.box.complete, 0o644)
            else:
                os.remove(self.box.complete)
            for args in COMMAND_LINES:
                with self.subTest(fault=fault, args=args):
                    result = self.box.run(args)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(
                        result.stderr,
                        "Error: generate-kubeconfig: execute %s: %s (that program, installed "
                        "with this one, runs the command; reinstall zeb-iam-authenticator)\n"
                        % (self.box.complete, reason))
        # The other commands do without it.
        self.assertEqual(self.box.run(["logout", "--all"]).returncode, 0)


if __name__ == "__main__":
    unittest.main()
