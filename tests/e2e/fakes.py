"""The fake servers of tests/fakes, started as child processes for the tests and benchmarks."""

import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

import harness
import peers

FAKES_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "fakes"))


class FakeServer:
    """A server script of tests/fakes on a free port (it announces the port on its first line),
    with its certificate, when it makes one, where the unprivileged binary can read it."""

    def __init__(self, script, *args, certificate=True):
        self.dir = tempfile.mkdtemp(prefix="zeb-%s-" % script.replace("_", "-"))
        os.chmod(self.dir, 0o755)
        self.cert = os.path.join(self.dir, "cert.pem")
        if certificate:
            args = ("--cert-out", self.cert) + args
        # The server's own temporary files go into the folder that stop() removes: it is
        # killed, so it cannot remove them itself.
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(FAKES_DIR, script + ".py"), "--max-seconds", "600"] +
            list(args), stdout=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=self.dir))
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("%s.py did not start: %r" % (script, line))
        self.port = int(line.split()[1])
        self.endpoint = "https://127.0.0.1:%d" % self.port

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FakeIAM(FakeServer):
    """fake_iam.py, started with `args`; over plain HTTP when `http`."""

    def __init__(self, *args, http=False):
        if http:
            super().__init__("fake_iam", "--http", *args, certificate=False)
            self.endpoint = "http://127.0.0.1:%d" % self.port
            self.context = None
        else:
            super().__init__("fake_iam", *args)
            self.context = ssl.create_default_context(cafile=self.cert)

    def control(self, method, path, value=None):
        data = None if value is None else json.dumps(value).encode()
        req = urllib.request.Request(self.endpoint + path, data=data, method=method)
        with urllib.request.urlopen(req, context=self.context, timeout=30) as resp:
            return json.loads(resp.read())

    def requests(self):
        return self.control("GET", "/__control/requests")


class FakeAPIServer(FakeServer):
    """fake_apiserver.py; its certificate names 127.0.0.1, localhost and `dns_names`."""

    def __init__(self, *dns_names):
        super().__init__("fake_apiserver", *["--dns-name=" + n for n in dns_names])

    def control(self, method, path, value=None):
        context = ssl.create_default_context(cafile=self.cert)
        data = None if value is None else json.dumps(value).encode()
        req = urllib.request.Request(self.endpoint + path, data=data, method=method)
        with urllib.request.urlopen(req, context=context, timeout=30) as resp:
            return json.loads(resp.read())

    def requests(self):
        return self.control("GET", "/__control/requests")

    def revoke(self, token):
        """From now on, requests with `token` are answered 401."""
        self.control("POST", "/__control/revoke", {"token": token})


class ConnectProxy(FakeServer):
    """connect_proxy.py (plain HTTP), started with `args`."""

    def __init__(self, *args):
        super().__init__("connect_proxy", *args, certificate=False)


def methods(password, ak, sk):
    """The options and the secret's variable of each method for the accounts of iam_accounts()
    in project r1, and the name of its identity directory in the cache."""
    return {
        "password": (["--domain-name=dom", "--project-name=r1"], {"PASSWORD": password}, "dom_r1"),
        "aksk": (["--ak=" + ak, "--project-name=r1"], {"SECRET_ACCESS_KEY": sk}, ak + "__r1"),
    }


def iam_accounts(password, ak, sk):
    """The fake IAM's arguments for the user "dom" of domain "dom" and one key pair."""
    return ("--user", "dom/dom=" + password, "--aksk", ak + "=" + sk)


class FakeIAMTestCase(harness.SandboxTestCase):
    """A test case with one fake IAM for the whole class (started with `iam_args`), whose
    recorded requests and queued answers are reset before each test."""

    iam_args = ()

    @classmethod
    def setUpClass(cls):
        if not harness.BINARY:
            raise unittest.SkipTest("ZEB_BINARY is not set")
        cls.iam = FakeIAM(*cls.iam_args)

    @classmethod
    def tearDownClass(cls):
        cls.iam.stop()

    def setUp(self):
        super().setUp()
        self.iam.control("POST", "/__control/reset", {})


class KubectlTestCase(FakeIAMTestCase):
    """A FakeIAMTestCase with a fake API server for the class and the kubectls that written
    entries must work with (peers.kubectls())."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.kubectls = peers.kubectls()
        cls.api = FakeAPIServer()

    @classmethod
    def tearDownClass(cls):
        cls.api.stop()
        super().tearDownClass()
