"""The manual pages and the bash completion made at build time: they follow --help."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BINARY

DOC_DIR = os.environ.get("ZEB_DOC_DIR", "")
ROOT = "zeb-iam-authenticator"
COMMANDS = ["", "token", "generate-kubeconfig", "logout"]


def help_text(command):
    args = [BINARY] + ([command] if command else []) + ["--help"]
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def help_flags(text):
    """The long names in the Flags and Global Flags tables of a help text."""
    return re.findall(r"^(?:  -\w, |      )--([\w-]+)", text, re.M)


def page_path(command):
    return os.path.join(DOC_DIR, "man", ROOT + ("-" + command if command else "") + ".1")


def roff(text):
    return text.replace("-", "\\-")


class DocsTestCase(unittest.TestCase):

    def setUp(self):
        if not BINARY or not DOC_DIR:
            self.skipTest("ZEB_BINARY or ZEB_DOC_DIR is not set")


class ManPageTest(DocsTestCase):

    def test_each_page_lists_every_flag_of_help(self):
        for command in COMMANDS:
            with self.subTest(command=command or ROOT):
                flags = help_flags(help_text(command))
                self.assertIn("help", flags)
                with open(page_path(command)) as f:
                    options = f.read().split(".SH OPTIONS\n")[1].split(".SH ENVIRONMENT\n")[0]
                listed = re.findall(r"^(?:\\fB\\-\w\\fR, )?\\fB\\-\\-([\w\\-]+)\\fR", options,
                                    re.M)
                self.assertEqual(sorted(f.replace("\\-", "-") for f in listed), sorted(flags))

    def test_root_page_lists_every_command_of_help(self):
        text = help_text("")
        commands = re.findall(r"^  (\S+) +\S", text.split("Available Commands:\n")[1]
                              .split("\n\n")[0], re.M)
        with open(page_path("")) as f:
            section = f.read().split(".SH COMMANDS\n")[1].split(".SH ")[0]
        self.assertEqual(re.findall(r"^\.TP\n\\fB((?:\w|\\-)+)", section, re.M),
                         [roff(c) for c in commands])

    def test_man_reports_no_warning(self):
        if not shutil.which("man"):
            self.skipTest("man is not installed")
        for command in COMMANDS:
            with self.subTest(command=command or ROOT):
                result = subprocess.run(["man", "--warnings", "-l", page_path(command)],
                                        capture_output=True, text=True,
                                        env=dict(os.environ, MANWIDTH="80", MANPAGER="cat"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertIn("EXIT STATUS", result.stdout)


    def test_exit_statuses_include_that_of_an_unusable_log_file(self):
        box = harness.Sandbox()
        self.addCleanup(box.cleanup)
        result = box.run(["token", "--logtostderr=false",
                          "--log_file=" + os.path.join(box.dir, "missing", "zeb.log"),
                          "--ak=AK", "--sk=SK", "--project-name=p",
                          "--iam-endpoint=https://127.0.0.1:%d" % harness.unused_port()])
        self.assertEqual(result.returncode, 2, result.stderr)
        for command in COMMANDS:
            with self.subTest(command=command or ROOT), open(page_path(command)) as f:
                section = f.read().split('.SH "EXIT STATUS"\n')[1].split(".SH ")[0]
                self.assertEqual(re.findall(r"^\.TP\n(\d+)\n", section, re.M), ["0", "1", "2"])


class ZshCompletionTest(DocsTestCase):

    def test_script_parses_and_registers_for_the_program(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed")
        folder = os.path.join(DOC_DIR, "completion")
        dump = tempfile.mkdtemp(prefix="zeb-zcomp-")
        self.addCleanup(shutil.rmtree, dump)
        subprocess.run(["zsh", "-n", os.path.join(folder, "_" + ROOT)], check=True)
        result = subprocess.run(
            ["zsh", "-f", "-c", 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -d "$2"; '
             'print -r -- "$_comps[zeb-iam-authenticator]"', "zsh", folder,
             os.path.join(dump, "zcompdump")],
            capture_output=True, text=True, check=True)
        self.assertEqual(result.stdout, "_" + ROOT + "\n", result.stderr)


class BashCompletionTest(DocsTestCase):
    """The completion script in bash itself, with the words that bash would hand it (bash splits
    "--flag=value" into "--flag", "=" and "value")."""

    def complete(self, words):
        script = os.path.join(DOC_DIR, "completion", ROOT + ".bash")
        program = (
            'source "$1"; shift\n'
            'complete -p zeb-iam-authenticator\n'
            'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
            '_zeb_iam_authenticator\n'
            'printf "%s\\n" "${COMPREPLY[@]}"\n')
        result = subprocess.run(["bash", "--norc", "-c", program, "bash", script, ROOT] + words,
                                capture_output=True, text=True, check=True)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "complete -F _zeb_iam_authenticator zeb-iam-authenticator")
        return sorted(line for line in lines[1:] if line)

    def test_commands_flags_and_file_names(self):
        tmp = tempfile.mkdtemp(prefix="zeb-completion-")
        self.addCleanup(shutil.rmtree, tmp)
        os.mkdir(os.path.join(tmp, "logs"))
        open(os.path.join(tmp, "config.yaml"), "w").close()
        open(os.path.join(tmp, "log.txt"), "w").close()
        cases = [
            ("a command", ["to"], ["token"]),
            ("every command", [""], ["generate-kubeconfig", "help", "logout", "token"]),
            ("a flag of token", ["token", "--to"], ["--token-only"]),
            ("no flag of another command", ["token", "--zeb"], []),
            ("a flag of generate-kubeconfig", ["generate-kubeconfig", "--zeb"],
             ["--zeb-endpoint"]),
            ("a logging flag on a command", ["token", "--log_f"], ["--log_file"]),
            ("the root's flags", ["--vers"], ["--version"]),
            ("a flag's value is not a command", ["--log_file", "token", "gen"],
             ["generate-kubeconfig"]),
            ("a value after '=' is not a command", ["--log_file", "=", "token", "gen"],
             ["generate-kubeconfig"]),
            ("help takes commands", ["help", "to"], ["token"]),
            ("a file for --kubeconfig", ["generate-kubeconfig", "--kubeconfig", tmp + "/co"],
             [tmp + "/config.yaml"]),
            ("a file after --kubeconfig=", ["generate-kubeconfig", "--kubeconfig", "=",
                                            tmp + "/co"], [tmp + "/config.yaml"]),
            ("a file for --log_file", ["token", "--log_file", tmp + "/lo"],
             [tmp + "/log.txt", tmp + "/logs"]),
            ("a directory for --log_dir", ["token", "--log_dir", tmp + "/lo"], [tmp + "/logs"]),
            ("nothing for another value", ["token", "--password", ""], []),
            ("the stores for --secret-store", ["token", "--secret-store", ""],
             ["file", "keyring", "kubeconfig", "prompt"]),
            ("a store begun after '='", ["generate-kubeconfig", "--secret-store", "=", "k"],
             ["keyring", "kubeconfig"]),
            # "--cache=" + Tab: the word is "=" until a letter follows it.
            ("true or false just after a boolean flag's '='", ["token", "--cache", "="],
             ["false", "true"]),
            ("true or false after a boolean flag's '='", ["token", "--cache", "=", ""],
             ["false", "true"]),
            ("the boolean value begun", ["token", "--insecure-skip-tls-verify", "=", "f"],
             ["false"]),
            ("a logging flag's boolean value", ["--logtostderr", "=", "t"], ["true"]),
            ("no flags after a text flag's '='", ["token", "--password", "="], []),
            ("no flags after an unknown flag's '='", ["token", "--color", "="], []),
            ("a bare boolean flag takes no value", ["token", "--cache", "--to"],
             ["--token-only"]),
            ("a boolean value is not a command", ["--logtostderr", "=", "false", "to"],
             ["token"]),
        ]
        for name, words, want in cases:
            with self.subTest(name):
                self.assertEqual(self.complete(words), want)


if __name__ == "__main__":
    unittest.main()
