"""Tests of install-deps.sh waiting for a package manager's locks, with stand-ins for dpkg-query,
apt-get and sudo on PATH and lock files of its own."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "install-deps.sh")

# Every package is installed but those named absent-*; apt-get and sudo note their calls.
STAND_INS = {
    "dpkg-query": """\
        #!/bin/sh
        for p; do :; done
        case $p in absent-*) exit 1 ;; esac
        printf 'install ok installed'
        """,
    "apt-get": """\
        #!/bin/sh
        echo "$*" >>"$CALLS"
        """,
    "sudo": """\
        #!/bin/sh
        exec "$@"
        """,
}

# Holds an fcntl lock on a file, as apt and dpkg take theirs, until its standard input closes.
HOLDER = textwrap.dedent("""\
    import fcntl, sys
    f = open(sys.argv[1], "w")
    fcntl.lockf(f, fcntl.LOCK_EX)
    print("locked", flush=True)
    sys.stdin.read()
    """)


class InstallDepsLockTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="zeb-install-deps-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        for name, text in STAND_INS.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text))
            os.chmod(path, 0o755)
        self.locks = [os.path.join(self.dir, name) for name in ("lock-frontend", "lock", "lists")]
        for path in self.locks[:2]:  # the third does not exist, as before a first apt-get update
            open(path, "w").close()
        self.calls = os.path.join(self.dir, "calls")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        CALLS=self.calls, ZEB_APT_LOCKS=" ".join(self.locks))

    def hold(self, path):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.release, holder)
        self.assertEqual(holder.stdout.readline(), "locked\n")
        return holder

    @staticmethod
    def release(holder):
        holder.stdin.close()
        holder.wait()
        holder.stdout.close()

    def install(self, packages, wait_seconds):
        started = time.monotonic()
        proc = subprocess.Popen(["bash", SCRIPT] + packages, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                env=dict(self.env, ZEB_APT_LOCK_WAIT=str(wait_seconds)))
        return proc, started

    def finish(self, proc, started):
        out, err = proc.communicate(timeout=60)
        try:
            with open(self.calls) as f:
                calls = f.read().splitlines()
        except FileNotFoundError:
            calls = []
        return proc.returncode, out, err, calls, time.monotonic() - started

    def test_nothing_to_install_waits_for_no_lock(self):
        self.hold(self.locks[0])
        rc, out, err, calls, _ = self.finish(*self.install([], 30))
        self.assertEqual((rc, out, err, calls), (0, "", "", []))

    def test_waits_for_each_held_lock_then_installs(self):
        for held in self.locks[:2]:
            with self.subTest(os.path.basename(held)):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                holder = self.hold(held)
                proc, started = self.install(["absent-one"], 60)
                # Said once the script waits; an empty line if it ends instead.
                self.assertEqual(proc.stderr.readline(),
                                 "Waiting for %s, held by process %d (python3) (at most 60 s in "
                                 "all)...\n" % (held, holder.pid))
                self.assertIsNone(proc.poll())
                self.release(holder)
                rc, out, err, calls, _ = self.finish(proc, started)
                self.assertEqual((rc, out, err), (0, "Installing: absent-one\n", ""))
                self.assertEqual(len(calls), 2, calls)
                # apt itself waits for what is left of the bound.
                for call, rest in zip(calls, ["update -qq", "install -y -qq "
                                              "--no-install-recommends absent-one"]):
                    match = re.fullmatch(r"-o DPkg::Lock::Timeout=(\d+) " + rest, call)
                    self.assertTrue(match, call)
                    self.assertLessEqual(int(match.group(1)), 60)

    def test_gives_up_after_the_bound(self):
        holder = self.hold(self.locks[1])
        rc, out, err, calls, seconds = self.finish(*self.install(["absent-one"], 2))
        self.assertEqual(rc, 1)
        self.assertEqual(calls, [])
        self.assertEqual(err.splitlines()[-1],
                         "install-deps: %s is still held by process %d (python3) after waiting 2 "
                         "s; run this again when that package manager has finished"
                         % (self.locks[1], holder.pid))
        self.assertGreaterEqual(seconds, 2)
        self.assertLess(seconds, 30)

    def test_rejects_a_bound_that_is_no_number(self):
        rc, _, err, calls, _ = self.finish(*self.install(["absent-one"], "10m"))
        self.assertEqual((rc, calls), (1, []))
        self.assertEqual(err, "install-deps: ZEB_APT_LOCK_WAIT must be a number of seconds: "
                         "'10m'\n")


if __name__ == "__main__":
    unittest.main()
