"""The Windows program as the exec plugin of kubectl, run under Wine: the installed kubectl and
Debian's kubectl 1.20 run a wrapper named like the program, which starts it under Wine. Both
methods against the fake IAM, the secret in the Windows Credential Manager, a cache hit (one IAM
request for two kubectl commands), a credential document byte for byte as on Linux, logout."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import fakes
import harness
import peers
import wine

PASSWORD = "alice-pw #;\""
SECRET = "sk/wine+secret"
# (method, credentials, the identity as the program names it, its token cache's folder, whose
# capitals are escaped: Windows file names ignore case)
METHODS = [
    ("password", ["--domain-name=dom", "--user-name=alice", "--password=" + PASSWORD],
     "dom/alice/proj", "dom_alice_proj"),
    ("access key", ["--ak=AKID", "--sk=" + SECRET], "AKID/proj", "%41%4B%49%44__proj"),
]


def kubectls():
    """(name, path) of the installed kubectl, when there is one, and of Debian's kubectl 1.20."""
    found = []
    installed = shutil.which("kubectl")
    if installed:
        found.append(("installed kubectl", installed))
    found.append(("Debian's kubectl 1.20", peers.debian_kubectl()))
    return found


class WineKubectlTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        wine.require()
        cls.iam = fakes.FakeIAM("--user", "dom/alice=" + PASSWORD, "--aksk", "AKID=" + SECRET)
        cls.api = fakes.FakeAPIServer()
        cls.home = wine.profile()

    @classmethod
    def tearDownClass(cls):
        cls.iam.stop()
        cls.api.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zeb-wine-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.kubeconfig = os.path.join(self.dir, "kubeconfig")
        self.forget_profile()
        self.addCleanup(self.forget_profile)

    def forget_profile(self):
        shutil.rmtree(os.path.join(self.home, ".zeb"), ignore_errors=True)

    def wrap(self, command):
        """Puts on PATH a program named `command` that runs the Windows program under Wine."""
        wrapper = os.path.join(self.bin, command)
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (wine.WINE_RUN, harness.BINARY))
        os.chmod(wrapper, 0o755)

    def env(self, extra=None):
        values = {"PATH": self.bin + ":" + harness.SYSTEM_PATH, "WINEPREFIX": wine.WINEPREFIX,
                  "SSL_CERT_FILE": wine.windows_path(self.iam.cert)}
        values.update(extra or {})
        return values

    def program(self, args, **kw):
        return wine.run([harness.BINARY] + args, extra_env=self.env(), cwd=self.dir, **kw)

    def kubectl(self, path, args):
        return subprocess.run([path, "--kubeconfig=" + self.kubeconfig] + args,
                              env=wine.env(self.env()), capture_output=True, text=True,
                              timeout=180, cwd=self.dir)

    def issued(self):
        return [r["token"] for r in self.iam.requests() if r.get("token")]

    def each_case(self):
        """(kubectl name, kubectl path, method, credentials, identity, cache folder) for each
        kubectl and method, with the profile's files, the kubeconfig and the fake's record made
        anew."""
        for kubectl_name, kubectl_path in kubectls():
            for method, credentials, identity, cache_dir in METHODS:
                self.forget_profile()
                if os.path.exists(self.kubeconfig):
                    os.remove(self.kubeconfig)
                self.iam.control("POST", "/__control/reset", {})
                yield kubectl_name, kubectl_path, method, credentials, identity, cache_dir

    def generate(self, kubectl_path, credentials):
        """generate-kubeconfig with the secret in the Credential Manager, then the cluster moved
        to the fake API server and the wrapper put on PATH under the entry's command."""
        made = self.program(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                             "--iam-endpoint=" + self.iam.endpoint, "--project-name=proj",
                             "--secret-store=keyring",
                             "--kubeconfig=" + wine.windows_path(self.kubeconfig)] + credentials)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(self.kubeconfig, "rb") as f:
            text = f.read().decode()
        self.assertNotIn(credentials[-1].split("=", 1)[1], text)
        self.assertNotIn("\r", text)
        self.assertIn("--secret-store=keyring", text)
        # The entry names the program as Windows started it; the wrapper takes that name.
        entry = self.kubectl(kubectl_path, ["config", "view", "-o",
                                            "jsonpath={.users[0].user.exec.command}"])
        self.assertEqual(entry.returncode, 0, entry.stderr)
        self.assertIn(entry.stdout, ("zeb-iam-authenticator", "zeb-iam-authenticator.exe"))
        self.wrap(entry.stdout)
        moved = self.kubectl(kubectl_path, ["config", "set-cluster", "zeb-cluster-",
                                            "--server=" + self.api.endpoint,
                                            "--certificate-authority=" + self.api.cert])
        self.assertEqual(moved.returncode, 0, moved.stderr)

    def get_pods(self, kubectl_path, times):
        for _ in range(times):
            got = self.kubectl(kubectl_path, ["get", "--raw", "/api/v1/namespaces/default/pods"])
            self.assertEqual(got.returncode, 0, got.stderr)

    def stored_token_args(self, credentials):
        """The token options of the entry: the secret given empty, so the stored one is read."""
        return (["token", "--iam-endpoint=" + self.iam.endpoint, "--project-name=proj",
                 "--secret-store=keyring"] + credentials[:-1] +
                [credentials[-1].split("=", 1)[0] + "="])

    def test_both_methods_through_kubectl_with_the_credential_manager(self):
        for kubectl_name, kubectl_path, method, credentials, identity, cache_dir in self.each_case():
            with self.subTest(kubectl=kubectl_name, method=method):
                self.generate(kubectl_path, credentials)
                self.get_pods(kubectl_path, 1)
                self.assertEqual(self.api.requests()[-1]["authorization"],
                                 "Bearer " + self.issued()[-1])

                # The document as kubectl reads it: bytes as on Linux, no carriage return.
                args = self.stored_token_args(credentials)
                doc = self.program(args, text=False)
                self.assertEqual(doc.returncode, 0, doc.stderr)
                self.assertNotIn(b"\r", doc.stdout)
                self.assertTrue(doc.stdout.endswith(b"}\n"), doc.stdout)
                self.assertIn(json.loads(doc.stdout)["status"]["token"], self.issued())

    def test_cache_hit_one_request_for_two_kubectl_commands(self):
        for kubectl_name, kubectl_path, method, credentials, identity, cache_dir in self.each_case():
            with self.subTest(kubectl=kubectl_name, method=method):
                self.generate(kubectl_path, credentials)
                # Without the validation's token: the first command fetches one, the second is
                # served from the cache, and so is a run by hand.
                shutil.rmtree(os.path.join(self.home, ".zeb", "cache"))
                before = len(self.issued())
                self.get_pods(kubectl_path, 2)
                issued = self.issued()
                self.assertEqual(len(issued), before + 1,
                                 "one IAM request for two kubectl commands")
                self.assertEqual([r["authorization"] for r in self.api.requests()[-2:]],
                                 ["Bearer " + issued[-1]] * 2)
                self.assertTrue(os.path.isfile(os.path.join(self.home, ".zeb", "cache", cache_dir,
                                                            "token.json")))
                hit = self.program(self.stored_token_args(credentials), text=False)
                self.assertEqual(hit.returncode, 0, hit.stderr)
                self.assertEqual(json.loads(hit.stdout)["status"]["token"], issued[-1])
                self.assertEqual(len(self.issued()), before + 1)

    def test_logout_removes_the_cache_and_the_stored_secret(self):
        for kubectl_name, kubectl_path, method, credentials, identity, cache_dir in self.each_case():
            with self.subTest(kubectl=kubectl_name, method=method):
                self.generate(kubectl_path, credentials)
                args = self.stored_token_args(credentials)
                # A cached token, in the folder that logout must find.
                self.assertEqual(self.program(args).returncode, 0)
                folder = os.path.join(self.home, ".zeb", "cache", cache_dir)
                self.assertTrue(os.path.isfile(os.path.join(folder, "token.json")))
                out = self.program(["logout", "--iam-endpoint=" + self.iam.endpoint,
                                    "--project-name=proj"] + credentials[:-1])
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn('of "%s" from' % identity, out.stdout)
                self.assertFalse(os.path.exists(folder))
                self.assertNotIn(credentials[-1].split("=", 1)[1], out.stdout + out.stderr)
                before = len(self.iam.requests())
                gone = self.program(args)
                self.assertEqual(gone.returncode, 1)
                self.assertIn('stored for "%s"' % identity, gone.stderr)
                self.assertEqual(len(self.iam.requests()), before, "no request without the secret")

    def test_folders_whose_names_are_not_ascii(self):
        """A kubeconfig folder and cache folders named in other scripts keep their names: the
        program's UTF-8 reaches Windows as UTF-16, not through the ANSI code page."""
        folder = os.path.join(self.dir, "Zo\u00eb \u20ac \u65e5\u672c")
        kubeconfig = os.path.join(folder, "config")
        made = self.program(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                             "--iam-endpoint=" + self.iam.endpoint, "--project-name=proj",
                             "--secret-store=keyring",
                             "--kubeconfig=" + wine.windows_path(kubeconfig),
                             "--ak=AKID", "--sk=" + SECRET])
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(kubeconfig, encoding="utf-8") as f:
            self.assertIn("--secret-store=keyring", f.read())
        # Folders that an earlier version named with the identity's own letters.
        cache = os.path.join(self.home, ".zeb", "cache")
        old = ["Jos\u00e9", "\u0401\u20ac", "\u65e5\u672c"]
        for name in old:
            os.makedirs(os.path.join(cache, name, "deep"))
            with open(os.path.join(cache, name, "token.json"), "w") as f:
                f.write("{}")
        out = self.program(["logout", "--all"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(os.listdir(cache) if os.path.isdir(cache) else [], [])


if __name__ == "__main__":
    unittest.main()
