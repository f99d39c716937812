"""--secret-store=prompt keeps no secret at rest: the entry holds none, and token asks for it on
the terminal, through a pseudo-terminal here, only when kubectl says it may (KUBERNETES_EXEC_INFO
asks for an interactive run) and standard input is a terminal. The answer is not echoed, is used for one
fetch and is written nowhere; without a terminal the run fails at once, and end of input or
Ctrl-C leaves the terminal as it was and nothing behind."""

import errno
import json
import os
import select
import shutil
import signal
import subprocess
import termios
import time
import fcntl
import unittest

import fakes
import harness
import peers

PASSWORD = "typed-pa55 w0rd"
SECRET_KEY = "typed/secret+key"
INTERACTIVE = json.dumps({"kind": "ExecCredential",
                          "apiVersion": "client.authentication.k8s.io/v1beta1",
                          harness.EXEC_INFO_REQUEST: {"interactive": True}})
METHODS = [
    ("password", ["--domain-name=dom", "--user-name=alice"], PASSWORD,
     "zeb-iam-authenticator: password for dom/alice/proj: "),
    ("access key", ["--ak=AKPROMPT"], SECRET_KEY,
     "zeb-iam-authenticator: secret access key for AKPROMPT/proj: "),
]


class Terminal:
    """A pseudo-terminal that a process runs in as its controlling terminal, with its standard
    streams on it."""

    def __init__(self, box, argv, env):
        self.master, self.slave = os.openpty()
        self.output = b""

        def child():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            harness._drop_privileges()

        self.proc = subprocess.Popen(argv, env=box.env(env), cwd=box.dir, stdin=self.slave,
                                     stdout=self.slave, stderr=self.slave,
                                     start_new_session=True, preexec_fn=child)

    def read_until(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output and time.monotonic() < deadline:
            if not self._read(0.1) and self.proc.poll() is not None:
                break
        return text.encode() in self.output

    def _read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError as e:
            if e.errno == errno.EIO:
                return False
            raise
        self.output += data
        return bool(data)

    def type(self, data):
        os.write(self.master, data)

    def finish(self, timeout=60):
        """Waits for the process; gives (exit status, everything shown, whether echo is on)."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read(0.1)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        while self._read(0):
            pass
        echo = bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)
        os.close(self.master)
        os.close(self.slave)
        return self.proc.returncode, self.output.decode(errors="replace"), echo


class PromptStoreTest(fakes.FakeIAMTestCase):
    iam_args = ("--user", "dom/alice=" + PASSWORD, "--aksk", "AKPROMPT=" + SECRET_KEY)

    def token_argv(self, credentials, own_parent=False):
        # A run from a parent of its own, as each kubectl command is: runs of one parent that get
        # the same cached token again are a client's retry after a refusal, which fetches anew.
        shell = ["/bin/sh", "-c", '"$@"; exit $?', "sh"] if own_parent else []
        return shell + [self.box.binary, "token", "--iam-endpoint=" + self.iam.endpoint,
                "--project-name=proj", "--secret-store=prompt", "--password=", "--sk="] + \
            credentials

    def assertNothingAtRest(self, secret):
        for folder, _, files in os.walk(self.box.home):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(secret.encode(), f.read(), os.path.join(folder, name))
        self.assertFalse(os.path.exists(os.path.join(self.box.home, ".zeb", "credentials")))

    def test_asks_on_the_terminal_once_for_a_fetch(self):
        env = {"SSL_CERT_FILE": self.iam.cert, "KUBERNETES_EXEC_INFO": INTERACTIVE}
        for name, credentials, secret, question in METHODS:
            with self.subTest(name):
                terminal = Terminal(self.box, self.token_argv(credentials), env)
                self.assertTrue(terminal.read_until(question), terminal.output)
                terminal.type(secret.encode() + b"\n")
                code, shown, echo = terminal.finish()
                self.assertEqual(code, 0, shown)
                self.assertIn('"kind": "ExecCredential"', shown)
                self.assertNotIn(secret, shown, "the answer is not echoed")
                self.assertTrue(echo)
                issued = [r for r in self.iam.requests() if r.get("token")]
                self.assertIn(issued[-1]["token"], shown)
                self.assertNothingAtRest(secret)

                # A cached token is served without a question to the next client command.
                terminal = Terminal(self.box, self.token_argv(credentials, own_parent=True), env)
                code, shown, echo = terminal.finish()
                self.assertEqual(code, 0, shown)
                self.assertNotIn(question, shown)
                self.assertIn(issued[-1]["token"], shown)
                shutil.rmtree(os.path.join(self.box.home, ".zeb", "cache"))

    def test_end_of_input_and_ctrl_c_leave_nothing_behind(self):
        env = {"SSL_CERT_FILE": self.iam.cert, "KUBERNETES_EXEC_INFO": INTERACTIVE}
        _, credentials, secret, question = METHODS[0]
        for keys, status, said in [(b"\x04", 1, "no answer was typed (end of input)"),
                                   (b"half-typed\x03", -signal.SIGINT, None)]:
            with self.subTest(keys=keys):
                before = len(self.iam.requests())
                terminal = Terminal(self.box, self.token_argv(credentials), env)
                self.assertTrue(terminal.read_until(question), terminal.output)
                terminal.type(keys)
                code, shown, echo = terminal.finish()
                self.assertEqual(code, status, shown)
                if said:
                    self.assertIn(said, shown)
                self.assertTrue(echo, "the terminal echoes again")
                self.assertEqual(len(self.iam.requests()), before)
                self.assertNothingAtRest("half-typed")
                cache = os.path.join(self.box.home, ".zeb", "cache")
                tokens = [f for _, _, files in os.walk(cache) for f in files
                          if f != "token.lock"]
                self.assertEqual(tokens, [])

    def test_without_a_terminal_or_leave_fails_at_once(self):
        _, credentials, _, question = METHODS[1]
        cases = [
            ("kubectl may ask, but no terminal", {"KUBERNETES_EXEC_INFO": INTERACTIVE}, False),
            ("a terminal, but kubectl did not say it may ask", {}, True),
            ("a terminal, kubectl says no",
             {"KUBERNETES_EXEC_INFO": INTERACTIVE.replace("true", "false")}, True),
        ]
        for name, env, in_terminal in cases:
            with self.subTest(name):
                started = time.monotonic()
                if in_terminal:
                    code, shown, _ = Terminal(self.box, self.token_argv(credentials),
                                              env).finish(timeout=20)
                else:
                    run = self.box.run(self.token_argv(credentials)[1:], env=env, timeout=20)
                    code, shown = run.returncode, run.stderr
                self.assertEqual(code, 1, shown)
                self.assertNotIn(question, shown)
                self.assertIn("there is no one to ask", shown)
                self.assertIn("Run kubectl in a terminal, or keep the secret access key with "
                              "generate-kubeconfig --secret-store=file or --secret-store=keyring",
                              shown)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(self.iam.requests(), [])


class PromptThroughKubectlTest(fakes.KubectlTestCase):
    iam_args = ("--user", "dom/alice=" + PASSWORD)

    def test_kubectl_in_a_terminal_asks_and_without_one_fails(self):
        env = {"SSL_CERT_FILE": self.iam.cert}
        # The ZEB endpoint's host 127.0.0.1 makes "0" the region, and so the project.
        question = "zeb-iam-authenticator: password for dom/alice/0: "
        for name, kubectl in self.kubectls:
            with self.subTest(name):
                self.iam.control("POST", "/__control/reset", {})
                self.box = harness.Sandbox()
                self.addCleanup(self.box.cleanup)
                made = self.box.run(
                    ["generate-kubeconfig", "--zeb-endpoint=https://127.0.0.1:%d" % self.api.port,
                     "--iam-endpoint=" + self.iam.endpoint,
                     "--domain-name=dom", "--user-name=alice", "--password=" + PASSWORD,
                     "--secret-store=prompt", "--cache=false"], env=env)
                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertEqual(len(self.iam.requests()), 1, "the secret was proven")
                with open(os.path.join(self.box.home, ".kube", "config")) as f:
                    entry = f.read()
                self.assertNotIn(PASSWORD, entry)
                self.assertIn("--secret-store=prompt", entry)
                self.assertNotIn("env:", entry)
                argv = [kubectl, "--certificate-authority=" + self.api.cert, "get", "--raw",
                        "/api/v1/namespaces/default/pods"]

                quiet = self.box.run_command(argv, env=env, timeout=60)
                self.assertNotEqual(quiet.returncode, 0)
                self.assertIn("there is no one to ask", quiet.stderr)
                self.assertEqual(len(self.iam.requests()), 1)

                terminal = Terminal(self.box, argv, env)
                if peers.kubectl_version(kubectl) < (1, 22):
                    # Its KUBERNETES_EXEC_INFO says nothing of a terminal: no one may be asked.
                    code, shown, echo = terminal.finish(timeout=60)
                    self.assertNotEqual(code, 0)
                    self.assertNotIn(question, shown)
                    self.assertIn("there is no one to ask: kubectl (1.22 and later)", shown)
                    self.assertEqual(len(self.iam.requests()), 1)
                    continue
                self.assertTrue(terminal.read_until(question), terminal.output)
                terminal.type(PASSWORD.encode() + b"\n")
                code, shown, echo = terminal.finish(timeout=120)
                self.assertEqual(code, 0, shown)
                self.assertIn('"kind":"PodList"', shown.replace(" ", ""))
                self.assertNotIn(PASSWORD, shown)
                self.assertTrue(echo)
                self.assertNothingAtRest()

    def assertNothingAtRest(self):
        for folder, _, files in os.walk(self.box.home):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read())


if __name__ == "__main__":
    unittest.main()
