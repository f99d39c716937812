"""The credential document follows the API version that the client announces in
KUBERNETES_EXEC_INFO, as kubectl and the Python client announce it through an exec entry."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

import harness
import fakes
import peers

SECRET = "pa55-w0rd-exec-info"
V1 = "client.authentication.k8s.io/v1"
V1BETA1 = "client.authentication.k8s.io/v1beta1"


def exec_info(version):
    return json.dumps({"kind": "ExecCredential", "apiVersion": version})


class ExecInfoTest(fakes.FakeIAMTestCase):
    iam_args = ("--user", "dom/dom=" + SECRET)

    def token(self, exec_info_value, *extra):
        return self.box.token(self.iam, "--domain-name=dom", "--project-name=r1", *extra,
                              env={"PASSWORD": SECRET, "KUBERNETES_EXEC_INFO": exec_info_value})

    def test_document_version_follows_the_client(self):
        cases = [
            ("v1", exec_info(V1), V1),
            ("v1beta1", exec_info(V1BETA1), V1BETA1),
            ("absent", None, V1BETA1),
            ("empty", "", V1BETA1),
            ("unparsable", "{kind", V1BETA1),
            ("another version", exec_info("client.authentication.k8s.io/v2"), V1BETA1),
        ]
        for name, value, want in cases:
            with self.subTest(name):
                result = self.token(value)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.split("\n")
                self.assertEqual(len(lines), 9)  # eight lines and the final newline
                self.assertEqual(lines[1], '\t"apiVersion": "%s",' % want)
                self.assertEqual(json.loads(result.stdout)["apiVersion"], want)

    def test_token_only_is_unaffected(self):
        result = self.token(exec_info(V1), "--token-only")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("fake-"), result.stdout)
        self.assertEqual(result.stdout.count("\n"), 1)


class ClientsThroughAnExecEntryTest(harness.SandboxTestCase):
    """kubectl and the Python client against a fake API server, with an exec entry of each API
    version: the client accepts the document and sends the token IAM issued."""

    def setUp(self):
        super().setUp()
        self.iam = fakes.FakeIAM("--user", "dom/dom=" + SECRET)
        self.addCleanup(self.iam.stop)
        self.api = fakes.FakeAPIServer()
        self.addCleanup(self.api.stop)

    def write_kubeconfig(self, version):
        path = os.path.join(self.box.dir, "config-" + version.rsplit("/", 1)[1])
        with open(path, "w") as f:
            f.write(textwrap.dedent("""\
                apiVersion: v1
                kind: Config
                clusters:
                - name: c
                  cluster:
                    server: https://localhost:%d
                    certificate-authority: %s
                contexts:
                - name: x
                  context:
                    cluster: c
                    user: u
                current-context: x
                users:
                - name: u
                  user:
                    exec:
                      apiVersion: %s
                      command: %s
                      args: [token, --iam-endpoint=%s, --domain-name=dom, --project-name=r1]
                      env:
                      - name: PASSWORD
                        value: %s
                      interactiveMode: Never
                """ % (self.api.port, self.api.cert, version, self.box.binary, self.iam.endpoint,
                       SECRET)))
        os.chmod(path, 0o644)
        return path

    def check_bearer(self, before):
        issued = [r["token"] for r in self.iam.requests() if r.get("token")]
        self.assertTrue(issued)
        seen = [r for r in self.api.requests() if r["path"] == "/api/v1/namespaces/default/pods"]
        self.assertEqual(len(seen), before + 1)
        self.assertEqual(seen[-1]["authorization"], "Bearer " + issued[-1])

    def test_kubectl(self):
        kubectl = peers.kubectl()
        for version in (V1, V1BETA1):
            with self.subTest(version):
                if version == V1 and peers.kubectl_version(kubectl) < (1, 22):
                    self.skipTest("kubectl before 1.22 knows no exec entry of " + V1)
                before = len([r for r in self.api.requests()
                              if r["path"] == "/api/v1/namespaces/default/pods"])
                result = self.box.run_command(
                    [kubectl, "--kubeconfig", self.write_kubeconfig(version), "get", "--raw",
                     "/api/v1/namespaces/default/pods"],
                    env={"SSL_CERT_FILE": self.iam.cert}, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)["kind"], "PodList")
                self.check_bearer(before)

    def test_python_client(self):
        # Debian's python3-kubernetes belongs to the system's interpreter, which need not be the
        # one running the tests.
        python = None
        for candidate in (sys.executable, "/usr/bin/python3"):
            if candidate and subprocess.run([candidate, "-c", "import kubernetes"],
                                            capture_output=True).returncode == 0:
                python = candidate
                break
        if python is None:
            self.skipTest("the Python kubernetes client (python3-kubernetes) is not installed")
        script = textwrap.dedent("""\
            import sys
            from kubernetes import client, config
            config.load_kube_config(config_file=sys.argv[1])
            pods = client.CoreV1Api().list_namespaced_pod("default")
            print(type(pods).__name__)
            """)
        for version in (V1, V1BETA1):
            with self.subTest(version):
                before = len([r for r in self.api.requests()
                              if r["path"] == "/api/v1/namespaces/default/pods"])
                result = self.box.run_command(
                    [python, "-c", script, self.write_kubeconfig(version)],
                    env={"SSL_CERT_FILE": self.iam.cert}, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "V1PodList\n")
                self.check_bearer(before)


if __name__ == "__main__":
    unittest.main()
