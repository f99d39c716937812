"""What the binary leaves on disk around the files it replaces: owners and modes kept, temporary
files of a killed run removed, log files private."""

import glob
import os
import subprocess
import unittest

import harness

SECRET = "sk-files-on-disk-0001"
# The temporary file that a run killed while writing `config` leaves beside it (nothing holds its
# lock any more), and files that only look like one.
STALE = ".config.zeb-tmp.k1ll3dwr1t3r"
LOOK_ALIKES = ["config.tmp.4242", ".config.zeb-tmp.short", ".other.zeb-tmp.k1ll3dwr1t3r"]


class FilesOnDiskTest(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.kube = os.path.join(self.box.dir, "kube")
        os.mkdir(self.kube)
        os.chmod(self.kube, 0o777)
        self.path = os.path.join(self.kube, "config")

    def generate(self, as_root=False):
        args = ["generate-kubeconfig", "--zeb-endpoint=https://zeb.r1.cloud.example", "--ak=AKID",
                "--validation=false", "--kubeconfig=" + self.path]
        env = {"SECRET_ACCESS_KEY": SECRET}
        if not as_root:
            return self.box.run(args, env=env)
        return subprocess.run([self.box.binary] + args, env=self.box.env(env), cwd=self.box.dir,
                              capture_output=True, text=True, timeout=60)

    @unittest.skipUnless(os.geteuid() == 0, "only root can write another user's file")
    def test_root_keeps_the_users_kubeconfig_theirs(self):
        with open(self.path, "w") as f:
            f.write("apiVersion: v1\nkind: Config\n")
        os.chown(self.path, harness.NOBODY_UID, harness.NOBODY_UID)
        os.chmod(self.path, 0o600)
        result = self.generate(as_root=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        st = os.stat(self.path)
        self.assertEqual((st.st_uid, st.st_gid), (harness.NOBODY_UID, harness.NOBODY_UID))
        self.assertEqual(st.st_mode & 0o7777, 0o600)
        self.assertEqual(sorted(os.listdir(self.kube)), ["config"])

    def test_temporary_file_of_a_killed_run_is_removed(self):
        for name in [STALE] + LOOK_ALIKES:
            with open(os.path.join(self.kube, name), "w") as f:
                f.write("users:\n- name: x\n  user:\n    token: " + SECRET + "\n")
            os.chmod(os.path.join(self.kube, name), 0o600)
            if os.geteuid() == 0:
                os.chown(os.path.join(self.kube, name), harness.NOBODY_UID, harness.NOBODY_UID)
        result = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.kube)), sorted(["config"] + LOOK_ALIKES))

    def test_log_files_it_creates_are_private(self):
        logs = os.path.join(self.box.dir, "logs")
        os.mkdir(logs)
        os.chmod(logs, 0o777)
        log_file = os.path.join(logs, "zeb.log")
        cases = [("per-severity files", ["--log_dir=" + logs]), ("log file", ["--log_file=" + log_file])]
        for name, flags in cases:
            with self.subTest(name):
                result = self.box.run_command(
                    ["sh", "-c", 'umask 0 && exec "$@"', "sh", self.box.binary, "token",
                     "--ak=AKID", "--project-name=r1", "--iam-endpoint=https://127.0.0.1:1",
                     "--logtostderr=false", "-v", "6"] + flags,
                    env={"SECRET_ACCESS_KEY": SECRET})
                self.assertEqual(result.returncode, 1, result.stderr)
                files = glob.glob(os.path.join(logs, "*"))
                self.assertTrue(files)
                for path in files:
                    self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, path)
                    os.remove(path)


if __name__ == "__main__":
    unittest.main()
