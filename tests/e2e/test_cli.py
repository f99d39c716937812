"""The command line of the binary: exit statuses and what goes to standard output and error."""

import re
import unittest

from harness import SandboxTestCase

ROOT = "zeb-iam-authenticator"


class CommandLineTest(SandboxTestCase):

    def assertFails(self, result, stderr_prefix, message):
        """A framework error: "Error: " line and usage, then the bare message; status 1."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith(stderr_prefix), result.stderr)
        self.assertTrue(result.stderr.endswith("\n\n" + message + "\n"), result.stderr)

    def test_root_alone_shows_help(self):
        result = self.box.run([])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertTrue(result.stdout.startswith(
            "A tool to authenticate to ZEB using Orvane IAM credentials\n\n"
            "Usage:\n  zeb-iam-authenticator [command]\n\nAvailable Commands:\n"), result.stdout)
        commands = re.findall(r"^  (\S+) +\S", result.stdout.split("Available Commands:\n")[1]
                              .split("\n\n")[0], re.M)
        self.assertEqual(commands, ["generate-kubeconfig", "help", "logout", "token"])
        self.assertTrue(result.stdout.endswith(
            'Use "zeb-iam-authenticator [command] --help" for more information about a command.\n'))

    def test_version(self):
        result = self.box.run(["--version"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.split("\n")
        self.assertEqual(lines[0], ROOT + " version ")
        self.assertEqual(lines[1], "")
        self.assertEqual(lines[-1], "", "the text ends with a newline")
        names = [line.split(": ", 1)[0] for line in lines[2:-1]]
        self.assertIn(names, (["Version", "GitCommit", "BuildDate"], ["Version", "BuildDate"]))
        for line in lines[2:-1]:
            self.assertRegex(line, r"^\w+: \S+$")

    def test_version_flag_only_on_root(self):
        result = self.box.run(["token", "--version"])
        self.assertFails(result, "Error: unknown flag: --version\nUsage:\n  " + ROOT +
                         " token [flags]\n", "unknown flag: --version")

    def test_unknown_command_suggests_and_hints(self):
        result = self.box.run(["tokn"])
        message = ('unknown command "tokn" for "zeb-iam-authenticator"\n\n'
                   "Did you mean this?\n\ttoken\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "Error: " + message + "\n"
                         "Run 'zeb-iam-authenticator --help' for usage.\n" + message + "\n")

    def test_help_for_token(self):
        result = self.box.run(["help", "token"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertTrue(result.stdout.startswith(
            "Authenticate using Orvane IAM and get token for ZEB\n\n"
            "Usage:\n  zeb-iam-authenticator token [flags]\n\nFlags:\n"), result.stdout)
        self.assertIn("  -h, --help ", result.stdout)
        self.assertIn(" (default true)", result.stdout)
        self.assertEqual(self.box.run(["token", "-h"]).stdout, result.stdout)

    def test_zeb_endpoint_flag_is_required_even_with_the_variable(self):
        result = self.box.run(["generate-kubeconfig"],
                              env={"ZEB_ENDPOINT": "https://zeb.region-1.cloud.example"})
        message = 'required flag(s) "zeb-endpoint" not set'
        self.assertFails(result, "Error: " + message + "\nUsage:\n  " + ROOT +
                         " generate-kubeconfig [flags]\n", message)

    def test_token_option_error_is_printed_bare(self):
        for args in (["token", "--iam-endpoint="],
                     ["token", "extra", "--iam-endpoint=", "words"]):
            with self.subTest(args=args):
                result = self.box.run(args, env={"PASSWORD": "hunter2", "DOMAIN_NAME": "d"})
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "IAM endpoint should not be empty\n")


if __name__ == "__main__":
    unittest.main()
