"""Logging flags, line header and destinations, seen from outside the binary."""

import glob
import os
import re
import socket
import unittest

from harness import SandboxTestCase

GENERATOR_LINE = "Project Name/ID not configured, extract r1 as project name from iam endpoint"
HEADER = r"I\d{4} \d{2}:\d{2}:\d{2}\.\d{6} (?P<pid>[ \d]{7}) token\.cpp:\d+\] "
PASSWORD = "pa55-w0rd-never-logged"
LOGGING_FLAGS = ["--alsologtostderr", "--log_dir", "--log_file", "--logtostderr", "-v, --v"]


def closed_port():
    """A local port with nothing listening, so that requests fail at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LoggingTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        # A directory for $TMPDIR and one for log files, both writable by the test user.
        self.tmp = os.path.join(self.box.dir, "tmp")
        self.logs = os.path.join(self.box.dir, "logs")
        for d in (self.tmp, self.logs):
            os.mkdir(d)
            os.chmod(d, 0o777)
        proxy = "http://127.0.0.1:%d" % closed_port()
        self.env = {"TMPDIR": self.tmp, "HTTPS_PROXY": proxy, "https_proxy": proxy}

    def token(self, *flags):
        """Runs token with a password login that fails after the generator has logged. The
        shell prints its process ID and then becomes the binary, which keeps it."""
        argv = ["/bin/sh", "-c", 'echo "pid=$$" >&2; exec "$0" "$@"', self.box.binary, "token",
                "--iam-endpoint=https://iam.r1.cloud.example", "--domain-name=d",
                "--password=" + PASSWORD, "--cache=false", *flags]
        proc = self.box.run_command(argv, env=self.env, timeout=60)
        first, _, rest = proc.stderr.partition("\n")
        self.assertTrue(first.startswith("pid="), proc.stderr)
        for out in (proc.stdout, rest):
            self.assertNotIn(PASSWORD, out)
        return proc, int(first[4:]), rest

    def test_verbosity_gates_the_generator_line(self):
        cases = [([], False), (["--v=1"], False), (["-v", "2"], True), (["--v=2"], True)]
        for flags, shown in cases:
            with self.subTest(flags=flags):
                proc, pid, stderr = self.token(*flags)
                self.assertEqual(proc.returncode, 1, stderr)
                lines = [l for l in stderr.splitlines() if l.endswith(GENERATOR_LINE)]
                self.assertEqual(len(lines), 1 if shown else 0, stderr)
                if shown:
                    m = re.fullmatch(HEADER + re.escape(GENERATOR_LINE), lines[0])
                    self.assertIsNotNone(m, lines[0])
                    self.assertEqual(m.group("pid"), "%7d" % pid)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_log_file_takes_the_lines(self):
        path = os.path.join(self.logs, "zeb.log")
        with open(path, "w") as f:
            f.write("earlier\n")
        os.chmod(path, 0o666)
        proc, _, stderr = self.token("-v", "2", "--logtostderr=false", "--log_file=" + path)
        self.assertEqual(proc.returncode, 1, stderr)
        self.assertNotIn(GENERATOR_LINE, stderr)
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "earlier")
        self.assertRegex(lines[1], "^" + HEADER + re.escape(GENERATOR_LINE) + "$")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_also_log_to_stderr(self):
        path = os.path.join(self.logs, "zeb.log")
        proc, _, stderr = self.token("-v", "2", "--logtostderr=false", "--alsologtostderr",
                                     "--log_file=" + path)
        self.assertIn(GENERATOR_LINE, stderr)
        with open(path) as f:
            self.assertIn(GENERATOR_LINE, f.read())

    def test_log_dir_and_its_fallback(self):
        cases = [("usable", self.logs, self.logs), ("missing", "/nonexistent/logs", self.tmp)]
        for name, log_dir, where in cases:
            with self.subTest(name):
                proc, _, stderr = self.token("-v", "2", "--logtostderr=false",
                                             "--log_dir=" + log_dir)
                self.assertNotIn(GENERATOR_LINE, stderr)
                files = glob.glob(os.path.join(where, "zeb-iam-authenticator.*.log.INFO.*"))
                self.assertEqual(len(files), 1, os.listdir(where))
                with open(files[0]) as f:
                    self.assertIn(GENERATOR_LINE, f.read())
                os.remove(files[0])

    def test_log_file_that_cannot_be_created(self):
        proc, _, stderr = self.token("-v", "2", "--logtostderr=false",
                                     "--log_file=/nonexistent/zeb.log")
        self.assertEqual(proc.returncode, 2, stderr)
        self.assertRegex(stderr, re.escape(GENERATOR_LINE) +
                         "\nlog: exiting because of error: .*/nonexistent/zeb.log.*\n$")

    def test_every_command_takes_the_logging_flags(self):
        given = ["--alsologtostderr", "--log_dir=" + self.logs, "--log_file=", "--logtostderr",
                 "-v", "3"]
        for command in ([], ["token"], ["generate-kubeconfig"]):
            with self.subTest(command=command):
                proc = self.box.run(command + ["--help"], env=self.env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                for flag in LOGGING_FLAGS:
                    self.assertIn(flag, proc.stdout)
                proc = self.box.run(command + given + ["--help"], env=self.env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                proc = self.box.run(command + ["-v", "x"], env=self.env)
                self.assertEqual(proc.returncode, 1)
                self.assertTrue(proc.stderr.startswith("Error: "), proc.stderr)


if __name__ == "__main__":
    unittest.main()
