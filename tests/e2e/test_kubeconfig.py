"""generate-kubeconfig end to end: the files it writes, as kubectl reads them and uses them."""

import json
import os
import unittest
import urllib.request

import fakes
import harness
import peers

SECRET = "pa55-w0rd-kube"


class GenerateKubeconfigTest(harness.SandboxTestCase):
    def generate(self, *args, env=None):
        return self.box.run(["generate-kubeconfig"] + list(args), env=env)

    def kubectl(self, *args, env=None):
        return self.box.run_command([peers.kubectl()] + list(args), env=env)

    def view(self, kubeconfig_args, env=None):
        result = self.kubectl("config", "view", "--raw", "-o", "json", *kubeconfig_args, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def assertNoSecret(self, result):
        self.assertNotIn(SECRET, result.stdout)
        self.assertNotIn(SECRET, result.stderr)

    def test_new_explicit_file_reads_back_in_kubectl(self):
        path = os.path.join(self.box.home, "kube", "config")
        result = self.generate("--zeb-endpoint=https://zeb.r1.cloud.example:8443/some/path",
                               "--domain-name=dom", "--password=" + SECRET, "--validation=false",
                               "--kubeconfig=" + path, "--v=6", "--logtostderr=false")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, 'Switched to context "zeb-context-r1-dom".\n')
        self.assertNoSecret(result)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o600)

        view = self.view(["--kubeconfig", path])
        self.assertEqual(view["current-context"], "zeb-context-r1-dom")
        self.assertEqual(view["clusters"], [{"name": "zeb-cluster-r1", "cluster": {
            "server": "https://zeb.r1.cloud.example:8443"}}])
        self.assertEqual(view["contexts"], [{"name": "zeb-context-r1-dom", "context": {
            "cluster": "zeb-cluster-r1", "user": "zeb-user-r1-dom"}}])
        self.assertEqual(len(view["users"]), 1)
        self.assertEqual(view["users"][0]["name"], "zeb-user-r1-dom")
        execution = view["users"][0]["user"]["exec"]
        self.assertEqual(execution["apiVersion"], "client.authentication.k8s.io/v1beta1")
        self.assertEqual(execution["command"], "zeb-iam-authenticator")
        self.assertEqual(execution["args"], [
            "token", "--iam-endpoint=https://iam.cloud.example",
            "--insecure-skip-tls-verify=false", "--cache=true", "--token-only=false",
            "--project-id=", "--project-name=r1", "--user-name=dom", "--domain-name=dom",
            "--ak=", "--logtostderr=false", "--v=6"])
        self.assertEqual(execution["env"], [{"name": "PASSWORD", "value": SECRET}])

    def test_kubeconfig_list_keeps_the_other_entries(self):
        first = os.path.join(self.box.dir, "first")
        second = os.path.join(self.box.dir, "second")
        with open(second, "w") as f:
            f.write("apiVersion: v1\nkind: Config\npreferences: {}\n"
                    "clusters:\n- name: theirs\n  cluster:\n    server: https://theirs.example\n"
                    "    certificate-authority-data: Zm9v\n"
                    "current-context: theirs-ctx\n")
        os.chmod(second, 0o644)
        if os.geteuid() == 0:
            os.chown(second, harness.NOBODY_UID, harness.NOBODY_UID)
        env = {"KUBECONFIG": first + ":" + second}
        result = self.generate("--zeb-endpoint=https://zeb.r2.cloud.example", "--ak=AKID",
                               "--sk=" + SECRET, "--validation=false", "-v", "4", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, 'Switched to context "zeb-context-r2-AKID".\n')
        self.assertFalse(os.path.exists(first))
        # The file that now holds the secret is no longer readable by others.
        self.assertEqual(os.stat(second).st_mode & 0o7777, 0o600)
        self.assertIn("restricted it to 0600", result.stderr)
        self.assertNoSecret(result)

        view = self.view([], env=env)
        self.assertEqual(view["current-context"], "zeb-context-r2-AKID")
        clusters = {c["name"]: c["cluster"] for c in view["clusters"]}
        self.assertEqual(clusters["theirs"]["certificate-authority-data"], "Zm9v")
        self.assertEqual(clusters["zeb-cluster-r2"]["server"], "https://zeb.r2.cloud.example")
        users = {u["name"]: u["user"] for u in view["users"]}
        execution = users["zeb-user-r2-AKID"]["exec"]
        self.assertEqual(execution["args"][-2:], ["--ak=AKID", "--v=4"])
        self.assertEqual(execution["env"], [{"name": "SECRET_ACCESS_KEY", "value": SECRET}])

    def test_failures_end_with_status_1_and_write_nothing(self):
        path = os.path.join(self.box.dir, "config")
        lock = path + ".lock"
        region_message = ("Guessing region name with zeb endpoint failed, please specify project "
                          "id or name\n")
        duplicate = ("apiVersion: v1\nclusters:\n- name: theirs\n  cluster: {server: https://a}\n"
                     "- name: theirs\n  cluster: {server: https://b}\n")
        # (name, arguments, existing file content, lock file present, check of standard error)
        cases = [
            ("no region and no project", ["--zeb-endpoint=https://zeb.cloud.example"], None,
             False, lambda err: self.assertEqual(err, region_message)),
            ("no host", ["--zeb-endpoint=zeb.r1.cloud.example", "--project-name=p"], None, False,
             lambda err: self.assertEqual(
                 err, 'Error: ZEB endpoint "zeb.r1.cloud.example" names no host; expected the '
                 "form https://zeb.REGION.cloud.example\n")),
            ("lock file present", ["--zeb-endpoint=https://zeb.r1.cloud.example"], None, True,
             lambda err: self.assertIn(lock, err)),
            ("IAM cannot be reached",
             ["--zeb-endpoint=https://zeb.r1.cloud.example", "--validation=true",
              "--iam-endpoint=https://127.0.0.1:1", "--cache=false"], None, False,
             lambda err: self.assertTrue(err.startswith("Validation: Get token failed: "), err)),
            ("entry name twice", ["--zeb-endpoint=https://zeb.r1.cloud.example"], duplicate, False,
             lambda err: self.assertEqual(
                 err, 'error loading config file "%s": clusters[1]: duplicate name "theirs"\n'
                 % path)),
        ]
        for name, args, content, make_lock, check_stderr in cases:
            with self.subTest(name):
                if content is not None:
                    with open(path, "w") as f:
                        f.write(content)
                if make_lock:
                    open(lock, "w").close()
                result = self.generate("--domain-name=dom", "--password=" + SECRET,
                                       "--validation=false", "--kubeconfig=" + path, *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertNoSecret(result)
                check_stderr(result.stderr)
                if content is None:
                    self.assertFalse(os.path.exists(path))
                else:
                    with open(path) as f:
                        self.assertEqual(f.read(), content)
                    os.remove(path)
                self.assertEqual(os.path.exists(lock), make_lock, "another process's lock stays")
                if make_lock:
                    os.remove(lock)


class KubectlUsesTheContextTest(harness.SandboxTestCase):
    """generate-kubeconfig against the fake IAM service, then `kubectl get pods` against a fake
    API server through the new context, trusting the server through the CA written into the
    cluster entry: the API server sees the token that IAM issued."""

    def setUp(self):
        super().setUp()
        self.iam = fakes.FakeIAM("--user", "dom/dom=" + SECRET, "--aksk", "AKID=" + SECRET)
        self.addCleanup(self.iam.stop)
        self.api = fakes.FakeAPIServer()
        self.addCleanup(self.api.stop)

    def check_flow(self, credentials, context):
        # The token command trusts the fake IAM through SSL_CERT_FILE, here and under kubectl.
        env = {"SSL_CERT_FILE": self.iam.cert}
        result = self.box.run(
            ["generate-kubeconfig", "--zeb-endpoint=https://localhost:%d" % self.api.port,
             "--project-name=proj", "--iam-endpoint=" + self.iam.endpoint,
             "--certificate-authority=" + self.api.cert] + credentials,
            env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, 'Switched to context "%s".\n' % context)
        self.assertNotIn(SECRET, result.stderr)
        issued = [r for r in self.iam.requests() if r.get("token")]
        self.assertEqual(len(issued), 1, "the credentials are proved once")
        token = issued[0]["token"]

        kubectl = self.box.run_command([peers.kubectl(), "get", "pods", "-o", "json"], env=env,
                                       timeout=120)
        self.assertEqual(kubectl.returncode, 0, kubectl.stderr)
        self.assertEqual(json.loads(kubectl.stdout)["items"], [])
        seen = [r for r in self.api.requests()
                if r["path"].split("?")[0] == "/api/v1/namespaces/default/pods"]
        self.assertEqual(len(seen), 1)
        self.assertEqual(seen[0]["authorization"], "Bearer " + token)
        # The token came from the cache that the proof filled.
        self.assertEqual(len([r for r in self.iam.requests() if r.get("token")]), 1)

    def test_password(self):
        self.check_flow(["--domain-name=dom", "--password=" + SECRET], "zeb-context--dom")

    def test_access_key(self):
        self.check_flow(["--ak=AKID", "--sk=" + SECRET], "zeb-context--AKID")


if __name__ == "__main__":
    unittest.main()
