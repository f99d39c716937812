"""Kubeconfig lock files between runs of the binary: runs that name one file through a link and
through its target exclude each other, a lock file left by a killed run is taken over, and a lock
file of another program is waited for and never removed."""

import os
import random
import signal
import time
import unittest

import harness

PASSWORD = "pa55-w0rd-locks"
ENTRIES = 200


def big_kubeconfig(entries):
    """A kubeconfig holding `entries` clusters, users and contexts of its own."""
    lines = ["apiVersion: v1", "kind: Config", "clusters:"]
    for i in range(entries):
        lines += ["- name: c%d" % i, "  cluster:", "    server: https://c%d.example" % i]
    lines.append("users:")
    for i in range(entries):
        lines += ["- name: u%d" % i, "  user:", "    token: t%d" % i]
    lines.append("contexts:")
    for i in range(entries):
        lines += ["- name: x%d" % i, "  context:", "    cluster: c%d" % i, "    user: u%d" % i]
    lines.append("current-context: x0")
    return "\n".join(lines) + "\n"


class KubeconfigLockTest(harness.SandboxTestCase):

    def setUp(self):
        super().setUp()
        self.real_dir = os.path.join(self.box.home, "real")
        self.kube_dir = os.path.join(self.box.home, ".kube")
        for d in (self.real_dir, self.kube_dir):
            os.mkdir(d)
            os.chown(d, harness.NOBODY_UID, harness.NOBODY_UID)
        self.target = os.path.join(self.real_dir, "config")
        self.link = os.path.join(self.kube_dir, "config")
        os.symlink(self.target, self.link)

    def write(self, text):
        with open(self.target, "w") as f:
            f.write(text)
        os.chown(self.target, harness.NOBODY_UID, harness.NOBODY_UID)
        os.chmod(self.target, 0o600)

    def read(self):
        with open(self.target) as f:
            return f.read()

    def args(self, user, path):
        return ["generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example",
                "--domain-name=dom", "--user-name=" + user, "--validation=false",
                "--kubeconfig=" + path]

    def test_parallel_runs_through_a_link_and_through_the_target(self):
        self.write(big_kubeconfig(ENTRIES))
        users = ["user-%d" % i for i in range(12)]
        procs = [self.box.start(self.args(user, self.link if i % 2 else self.target),
                                env={"PASSWORD": PASSWORD})
                 for i, user in enumerate(users)]
        for user, proc in zip(users, procs):
            out, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(out, 'Switched to context "zeb-context-r1-%s".\n' % user)
        text = self.read()
        for user in users:
            self.assertIn("name: zeb-user-r1-%s\n" % user, text)
            self.assertIn("name: zeb-context-r1-%s\n" % user, text)
        self.assertEqual(text.count("name: x"), ENTRIES, "the file's own entries stay")
        self.assertTrue(os.path.islink(self.link))
        self.assertEqual(sorted(os.listdir(self.kube_dir)), ["config"])
        self.assertEqual(sorted(os.listdir(self.real_dir)), ["config"])

    def test_lock_of_a_killed_run_is_taken_over(self):
        # The run is killed while it holds the lock; a file large enough to keep it there for
        # a while makes that likely, and a few tries make it certain.
        self.write(big_kubeconfig(2000))
        before = self.read()
        lock = self.target + ".lock"
        for _ in range(5):
            proc = self.box.start(self.args("killed", self.target), env={"PASSWORD": PASSWORD})
            deadline = time.monotonic() + 30
            while not os.path.exists(lock) and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.001)
            proc.send_signal(signal.SIGKILL)
            proc.communicate()
            if os.path.exists(lock):
                break
        else:
            self.skipTest("no run was killed while it held the lock")
        with open(lock) as f:
            self.assertIn("pid=%d\n" % proc.pid, f.read())
        text = self.read()
        if text != before:  # killed after the file was replaced: the new one, whole
            self.assertIn("name: zeb-context-r1-killed\n", text)
            self.assertEqual(text.count("name: x"), 2000)

        started = time.monotonic()
        result = self.box.run(self.args("next", self.target), env={"PASSWORD": PASSWORD})
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(elapsed, 8, "the stale lock file was taken over without waiting")
        self.assertIn("name: zeb-context-r1-next\n", self.read())
        self.assertEqual(sorted(os.listdir(self.real_dir)), ["config"], "nothing left behind")

    def test_catchable_signals_leave_no_lock_or_temporary_file(self):
        # Each signal comes a little after the lock file appears, at a different moment of the
        # write each time; the file is then the old one or the new one, whole, and nothing else
        # is left beside it.
        self.write(big_kubeconfig(2000))
        before = self.read()
        lock = self.target + ".lock"
        random.seed(1)
        during_write = 0
        left = []
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP):
            for attempt in range(25):
                self.write(before)
                proc = self.box.start(self.args("killed", self.target), env={"PASSWORD": PASSWORD})
                deadline = time.monotonic() + 30
                while (not os.path.exists(lock) and proc.poll() is None and
                       time.monotonic() < deadline):
                    time.sleep(0.0005)
                time.sleep(random.uniform(0, 0.03))
                held = os.path.exists(lock)
                proc.send_signal(sig)
                proc.communicate(timeout=30)
                during_write += held and proc.returncode == -sig
                for name in os.listdir(self.real_dir):
                    if name != "config":
                        left.append("%s #%d: %s" % (sig.name, attempt, name))
                        os.remove(os.path.join(self.real_dir, name))
                text = self.read()
                if text != before:
                    self.assertIn("name: zeb-context-r1-killed\n", text)
                    self.assertEqual(text.count("name: x"), 2000)
        self.assertEqual(left, [], "%d signals came while the lock was held" % during_write)
        self.assertGreater(during_write, 0, "some signals came while the lock was held")

    def test_lock_file_of_another_program(self):
        self.write(big_kubeconfig(3))
        before = self.read()
        lock = self.link + ".lock"  # kubectl locks the path as it was given
        open(lock, "w").close()

        # Its holder finishes during the wait: the run then goes ahead.
        proc = self.box.start(self.args("waited", self.link), env={"PASSWORD": PASSWORD})
        time.sleep(0.5)
        self.assertIsNone(proc.poll(), "the run waits for the lock")
        os.remove(lock)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("name: zeb-context-r1-waited\n", self.read())

        # It is never released: the run gives up after about ten seconds, names the lock file,
        # leaves it and the kubeconfig alone.
        self.write(before)
        open(lock, "w").close()
        started = time.monotonic()
        result = self.box.run(self.args("refused", self.link), env={"PASSWORD": PASSWORD})
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         'kubeconfig lock file "%s" exists: it was not released within 10s; '
                         'remove it if no other program is writing "%s"\n' % (lock, self.link))
        self.assertGreaterEqual(elapsed, 9.5)
        self.assertLess(elapsed, 20)
        self.assertTrue(os.path.exists(lock))
        self.assertEqual(os.path.getsize(lock), 0)
        self.assertEqual(self.read(), before)


if __name__ == "__main__":
    unittest.main()
