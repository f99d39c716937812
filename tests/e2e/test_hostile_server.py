"""A hostile IAM service and hostile proxy or trust store settings: the token request fails in
bounded memory and time with a clear, bounded message, exit status 1, and never shows a password
of a URL.

The time limits (60 s for the password method's response headers, 120 s for a whole exchange)
are too long for these tests; the transport's unit tests check them with shortened limits."""

import os
import subprocess
import tempfile
import time
import unittest

import datetime
import json

import fakes
import harness
from harness import last_line, unused_port
from fakes import FakeIAM, FakeIAMTestCase

PASSWORD = "pa55-w0rd-hostile"
AK = "AKHOSTILE0001"
SK = "sk/hostile+secret-0001"

METHODS = fakes.methods(PASSWORD, AK, SK)

# Far above what the process needs for a token, also under AddressSanitizer (doc/performance.md),
# far below the size of the bodies sent.
MAX_RSS_KIB = 128 * 1024
# The body limit of the transport: the largest body a server can make us read.
MAX_BODY = 4 * 1024 * 1024
# What a message shows of a server's text at most, and room for the words around it.
MAX_LINE = 4096 + 1024


class HostileServerTest(FakeIAMTestCase):
    iam_args = fakes.iam_accounts(PASSWORD, AK, SK)

    def token(self, method, *extra, env=None):
        """Runs `token` without the cache; returns (returncode, stdout, stderr, peak RSS in KiB)."""
        args, full_env, _ = METHODS[method]
        full_env = dict(full_env, **dict({"SSL_CERT_FILE": self.iam.cert}, **(env or {})))
        argv = [self.box.binary, "token", "--iam-endpoint=" + self.iam.endpoint, "--cache=false"]
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            proc = subprocess.Popen(argv + args + list(extra), env=self.box.env(full_env),
                                    cwd=self.box.dir, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, preexec_fn=harness._drop_privileges)
            deadline = time.monotonic() + 60
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    proc.kill()
                    proc.wait()
                    self.fail("token did not end within 60 s")
                time.sleep(0.05)
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return proc.returncode, out.read(), err.read(), usage.ru_maxrss

    def assertNoSecret(self, *texts):
        for text in texts:
            self.assertNotIn(PASSWORD, text)
            self.assertNotIn(SK, text)

    def test_huge_or_endless_bodies_fail_in_bounded_memory(self):
        cases = [
            ("200 MB body", {"status": 201, "token": True, "body_bytes": 200 * 1024 * 1024}),
            ("endless chunked body", {"status": 201, "token": True, "chunked_forever": True}),
            ("200 MB error body", {"status": 500, "body_bytes": 200 * 1024 * 1024}),
        ]
        for name, answer in cases:
            for method in METHODS:
                with self.subTest(name, method=method):
                    self.iam.control("POST", "/__control/next", answer)
                    start = time.monotonic()
                    code, out, err, rss = self.token(method)
                    self.assertEqual(code, 1, err[-2000:])
                    self.assertEqual(out, "")
                    self.assertEqual(
                        last_line(err),
                        'Get token failed: Post "%s/v3/auth/tokens": response body larger than '
                        '4194304 bytes' % self.iam.endpoint)
                    self.assertLess(rss, MAX_RSS_KIB)
                    self.assertLess(time.monotonic() - start, 30)
                    self.assertNoSecret(out, err)

    def test_server_text_is_read_and_shown_within_bounds(self):
        """A body nested four million deep is refused after a few levels (no document is built);
        a 4 MiB error body reaches standard error cut, with a mark."""
        deep = "[" * MAX_BODY
        cases = [
            ("password", {"status": 201, "token": True, "body": deep}, 1,
             "Get token failed: the response body nests deeper than 128 levels"),
            # The body is not JSON, so the expiry falls back to 23 hours: no error.
            ("aksk", {"status": 201, "token": True, "body": deep}, 0, None),
            ("password", {"status": 400, "body_bytes": MAX_BODY}, 1,
             'Get token failed: Bad request with: [POST %s/v3/auth/tokens], error message: '
             % self.iam.endpoint + "x" * 4096 + "... (4194304 bytes, cut)"),
            ("password", {"status": 502, "body_bytes": MAX_BODY}, 1,
             "x" * 4096 + "... (4194304 bytes, cut)"),
            ("aksk", {"status": 403, "body_bytes": MAX_BODY}, 1,
             "Get token failed: error statusCode from PaaS-IAM: 403"),
        ]
        for method, answer, want_code, want_last in cases:
            with self.subTest(method=method, status=answer["status"]):
                self.iam.control("POST", "/__control/next", answer)
                code, out, err, rss = self.token(method)
                self.assertEqual(code, want_code, err[-2000:])
                self.assertLess(rss, MAX_RSS_KIB)
                if want_last is not None:
                    self.assertEqual(last_line(err), want_last)
                self.assertLess(max(len(line) for line in err.splitlines() or [""]), MAX_LINE)
                if "body_bytes" in answer:
                    self.assertIn("... (4194304 bytes, cut)", err)
                if want_code == 0:
                    expiry = json.loads(out)["status"]["expirationTimestamp"]
                    left = datetime.datetime.fromisoformat(expiry.replace("Z", "+00:00")) - \
                        datetime.datetime.now(datetime.timezone.utc)
                    self.assertGreater(left, datetime.timedelta(hours=22))

    def test_tokens_too_long_say_so_with_the_limit(self):
        body = {"token": {"expires_at": "2099-01-01T00:00:00Z"}}
        cases = [
            # Past what the HTTP library reads in one header line: it said "Out of memory".
            (150 * 1024, "IAM returned a token longer than the 102400 bytes that the HTTP library "
                         "reads in one header; tokens longer than 32768 bytes are refused"),
            (50 * 1024, "IAM returned a token of 51200 bytes; tokens longer than 32768 bytes are "
                        "refused"),
        ]
        for size, said in cases:
            for method in METHODS:
                with self.subTest(size=size, method=method):
                    self.iam.control("POST", "/__control/next", {
                        "status": 201, "headers": {"X-Subject-Token": "t" * size}, "body": body})
                    code, out, err, _ = self.token(method)
                    self.assertEqual(code, 1, err[-2000:])
                    self.assertEqual(out, "")
                    self.assertEqual(last_line(err), "Get token failed: " + said)

    def test_trust_store_that_is_no_file_fails_at_once(self):
        """SSL_CERT_FILE naming a FIFO would block the open for ever, holding the cache lock."""
        fifo = os.path.join(self.box.dir, "certs.fifo")
        os.mkfifo(fifo, 0o644)
        for method in METHODS:
            for cache in ("true", "false"):
                with self.subTest(method=method, cache=cache):
                    start = time.monotonic()
                    code, out, err, _ = self.token(method, "--cache=" + cache,
                                                   env={"SSL_CERT_FILE": fifo})
                    self.assertEqual(code, 1, err[-2000:])
                    self.assertEqual(out, "")
                    self.assertEqual(last_line(err),
                                     'Get token failed: Post "%s/v3/auth/tokens": SSL_CERT_FILE: '
                                     'read %s: not a regular file' % (self.iam.endpoint, fifo))
                    self.assertLess(time.monotonic() - start, 20)
        self.assertEqual(self.iam.requests(), [])

    def test_plain_http_endpoint_warns_once(self):
        warning = "is not https: the credentials and the token travel unencrypted"
        plain = FakeIAM(*self.iam_args, http=True)
        try:
            for method in METHODS:
                with self.subTest(method=method):
                    code, out, err, _ = self.token(method, "--iam-endpoint=" + plain.endpoint)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(err.count(warning), 1, err)
                    self.assertIn("IAM endpoint %s %s" % (plain.endpoint, warning), err)
                    code, out, err, _ = self.token(method)
                    self.assertEqual(code, 0, err)
                    self.assertNotIn(warning, err)
        finally:
            plain.stop()

    def test_proxy_password_never_shown(self):
        closed = "127.0.0.1:%d" % unused_port()
        proxies = [
            ("syntax libcurl refuses", "http://alice:pr0xy-secret@[bad:3128"),
            ("blank in the host", "http://alice:pr0xy-secret@proxy example:3128"),
            ("unescaped slash in the password", "http://alice:pr0xy/secret@" + closed),
            ("nobody listening", "http://alice:pr0xy-secret@" + closed),
            ("no scheme", "alice:pr0xy-secret@" + closed),
        ]
        for name, proxy in proxies:
            with self.subTest(name):
                code, out, err, _ = self.token("password", "--v=10",
                                               env={"HTTPS_PROXY": proxy, "https_proxy": proxy})
                self.assertEqual(code, 1, err[-2000:])
                self.assertEqual(out, "")
                self.assertTrue(last_line(err).startswith(
                    'Get token failed: Post "%s/v3/auth/tokens": ' % self.iam.endpoint), err)
                self.assertNotIn("pr0xy", err)
                self.assertNoSecret(out, err)
        self.assertEqual(self.iam.requests(), [])

    def test_endpoint_password_never_shown(self):
        endpoint = self.iam.endpoint.replace("https://", "https://alice:end-p0int-secret@")
        for method in METHODS:
            with self.subTest(method):
                self.iam.control("POST", "/__control/next", {"status": 201, "token": True,
                                                             "chunked_forever": True})
                code, out, err, _ = self.token(method, "--v=10", "--iam-endpoint=" + endpoint)
                self.assertEqual(code, 1, err[-2000:])
                self.assertNotIn("end-p0int-secret", err)
                self.assertIn("alice:xxxxx@", err)


if __name__ == "__main__":
    unittest.main()
