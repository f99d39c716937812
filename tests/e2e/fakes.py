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

FAKES_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "fakes"))


class FakeIAM:
    """fake_iam.py on a free port, with its certificate where the unprivileged binary can read it."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="zeb-fake-iam-")
        os.chmod(self.dir, 0o755)
        self.cert = os.path.join(self.dir, "cert.pem")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(FAKES_DIR, "fake_iam.py"), "--cert-out",
             self.cert, "--max-seconds", "600"] + list(args),
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("fake_iam.py did not start: %r" % line)
        self.port = int(line.split()[1])
        self.endpoint = "https://127.0.0.1:%d" % self.port
        self.context = ssl.create_default_context(cafile=self.cert)

    def control(self, method, path, value=None):
        data = None if value is None else json.dumps(value).encode()
        req = urllib.request.Request(self.endpoint + path, data=data, method=method)
        with urllib.request.urlopen(req, context=self.context, timeout=30) as resp:
            return json.loads(resp.read())

    def requests(self):
        return self.control("GET", "/__control/requests")

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FakeAPIServer:
    """fake_apiserver.py on a free port, with its certificate readable by every user; the
    certificate names 127.0.0.1, localhost and `dns_names`."""

    def __init__(self, *dns_names):
        self.dir = tempfile.mkdtemp(prefix="zeb-fake-apiserver-")
        os.chmod(self.dir, 0o755)
        self.cert = os.path.join(self.dir, "cert.pem")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(FAKES_DIR, "fake_apiserver.py"), "--cert-out",
             self.cert, "--max-seconds", "600"] + ["--dns-name=" + n for n in dns_names],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("fake_apiserver.py did not start: %r" % line)
        self.port = int(line.split()[1])
        self.endpoint = "https://127.0.0.1:%d" % self.port

    def requests(self):
        context = ssl.create_default_context(cafile=self.cert)
        with urllib.request.urlopen(self.endpoint + "/__control/requests", context=context,
                                    timeout=30) as resp:
            return json.loads(resp.read())

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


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
