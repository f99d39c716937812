"""The written user entry as kubectl meets it, with the installed kubectl and Debian 12's 1.20:
both read the file; a program missing from kubectl's PATH shows the entry's install hint, and an
entry written with --exec-absolute-path runs without it."""

import json
import os
import unittest

import fakes
import harness

AK = "AKEXECENTRY01"
SK = "sk/exec-entry+secret"


class ExecEntryTest(fakes.KubectlTestCase):
    iam_args = ("--aksk", AK + "=" + SK)

    def generate(self, *extra):
        # Run by its bare name, as from a shell that finds it on PATH.
        result = self.box.run_command(
            ["zeb-iam-authenticator", "generate-kubeconfig",
             "--zeb-endpoint=https://127.0.0.1:%d" % self.api.port,
             "--iam-endpoint=" + self.iam.endpoint, "--ak=" + AK, "--sk=" + SK,
             "--validation=false"] + list(extra), env={"SSL_CERT_FILE": self.iam.cert})
        self.assertEqual(result.returncode, 0, result.stderr)

    def kubectl(self, kubectl, path):
        return self.box.run_command(
            [kubectl, "--certificate-authority=" + self.api.cert, "get", "--raw",
             "/api/v1/namespaces/default/pods"],
            env={"SSL_CERT_FILE": self.iam.cert, "PATH": path}, timeout=120)

    def test_both_kubectls_read_the_entry_and_its_hint(self):
        without_program = harness.SYSTEM_PATH
        for name, kubectl in self.kubectls:
            with self.subTest(name):
                self.box = harness.Sandbox()
                self.addCleanup(self.box.cleanup)
                self.generate()
                with_program = self.box.env()["PATH"]
                run = self.kubectl(kubectl, with_program)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(json.loads(run.stdout)["kind"], "PodList")

                missing = self.kubectl(kubectl, without_program)
                self.assertNotEqual(missing.returncode, 0)
                self.assertIn("executable zeb-iam-authenticator not found", missing.stderr)
                self.assertIn("generate-kubeconfig --exec-absolute-path", missing.stderr)
                self.assertIn("/README.md", missing.stderr)

                self.generate("--exec-absolute-path")
                with open(os.path.join(self.box.home, ".kube", "config")) as f:
                    self.assertIn("command: " + self.box.binary + "\n", f.read())
                run = self.kubectl(kubectl, without_program)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(json.loads(run.stdout)["kind"], "PodList")
                self.assertNotIn(SK, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
