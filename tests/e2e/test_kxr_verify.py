"""The fake IAM server's signature check, against the known answers of kxr_vectors.sh.

The end-to-end tests trust kxr_verify to tell a good signature from a bad one; here it must
accept the openssl-derived answers and refuse each kind of tampering.
"""

import sys
import unittest

import harness

sys.path.insert(0, harness.FAKES_DIR)
import kxr_verify  # noqa: E402

SECRETS = {"AKEXAMPLE0001": "secret/Key+0001", "AKOTHER": "s3cr3t"}
TOKEN_BODY = (b'{"auth":{"identity":{"methods":["kx_access_key"],"kx_access_key":{"access":'
              b'{"key":"AKEXAMPLE0001"}}},"scope":{"project":{"name":"region-x1"}}}}')
SCOPE = "AKEXAMPLE0001/20240131/region-x1/ZEB/kxr_request"


def token_request():
    """The token request as it arrives, with the headers the HTTP client adds unsigned."""
    return {
        "method": "POST",
        "path": "/v3/auth/tokens",
        "raw_query": "",
        "headers": [
            ("Host", "127.0.0.1:8443"),
            ("User-Agent", "zeb-iam-authenticator"),
            ("Accept", "*/*"),
            ("Connection", "close"),
            ("content-type", "application/json"),
            ("X-Kxr-Date", "20240131T235959Z"),
            ("X-Identity-Sign",
             "KXR-HMAC-SHA256 Credential=" + SCOPE + ", SignedHeaders=content-type;x-kxr-date, "
             "Signature=e50ed57c08bb12a3f6a50a5df386909390540c3fea5b6590e8bd3c2958dd9bf8"),
            ("Content-Length", str(len(TOKEN_BODY))),
        ],
        "body": TOKEN_BODY,
        "secrets": SECRETS,
    }


def header_edges_request():
    return {
        "method": "PUT",
        "path": "/a b/c/",
        "raw_query": "x=1",
        "headers": [
            ("Content-Type", "application/json"),
            ("X-Kxr-Date", "20000101T000000Z"),
            ("X-Multi", "first"),
            ("X-Multi", "second"),
            ("X-Note", " one\ntwo  three"),
            (" X-Trim ", "v"),
            ("X-Kxr-Date", "20240131T235959Z"),
            ("X-Identity-Sign",
             "KXR-HMAC-SHA256 Credential=" + SCOPE + ", "
             "SignedHeaders= x-trim ;content-type;x-kxr-date;x-multi;x-note, "
             "Signature=5740e38e4cc8e35871b19c91990fe877f569b897dcdab99314e108f937e04fed"),
        ],
        "body": b"hello",
        "secrets": SECRETS,
    }


def empty_region_request():
    return {
        "method": "GET",
        "path": "",
        "raw_query": "b=2&a=1",
        "headers": [
            ("X-Kxr-Date", "20240131T235959Z"),
            ("X-Identity-Sign",
             "KXR-HMAC-SHA256 Credential=AKOTHER/20240131//ZEB/kxr_request, "
             "SignedHeaders=x-kxr-date, "
             "Signature=dce198c26f1806ebfef626ad4077bf4af2668c7bbd32141d1ed322cf597220fb"),
        ],
        "body": b"",
        "secrets": SECRETS,
    }


def replace_header(headers, name, value):
    return [(k, value if k.lower() == name.lower() else v) for k, v in headers]


class VerifyTest(unittest.TestCase):

    def test_accepts_known_answers(self):
        for make in (token_request, header_edges_request, empty_region_request):
            with self.subTest(make.__name__):
                self.assertEqual(kxr_verify.verify(**make()), (True, ""))

    def test_refuses_tampering(self):
        sign = dict(token_request()["headers"])["X-Identity-Sign"]
        cases = [
            ("body", {"body": TOKEN_BODY + b" "}, "signature mismatch"),
            ("path", {"path": "/v3/auth/tokens/"}, "signature mismatch"),
            ("query", {"raw_query": "a=1"}, "signature mismatch"),
            ("method", {"method": "PUT"}, "signature mismatch"),
            ("secret", {"secrets": {"AKEXAMPLE0001": "wrong"}}, "signature mismatch"),
            ("unknown key", {"secrets": {"AKOTHER": "s3cr3t"}}, "unknown access key"),
            ("signed header value",
             {"headers": replace_header(token_request()["headers"], "content-type", "text/plain")},
             "signature mismatch"),
            ("date",
             {"headers": replace_header(token_request()["headers"], "X-Kxr-Date",
                                        "20240201T000000Z")},
             "credential date does not match X-Kxr-Date"),
            ("no signature",
             {"headers": [h for h in token_request()["headers"] if h[0] != "X-Identity-Sign"]},
             "missing X-Identity-Sign header"),
            ("date not signed",
             {"headers": replace_header(token_request()["headers"], "X-Identity-Sign",
                                        sign.replace(";x-kxr-date", ""))},
             "X-Kxr-Date is not signed"),
            ("other scheme",
             {"headers": replace_header(token_request()["headers"], "X-Identity-Sign",
                                        sign.replace("KXR-HMAC-SHA256", "KXR-HMAC-SHA1"))},
             "malformed X-Identity-Sign header"),
        ]
        for name, change, reason in cases:
            with self.subTest(name):
                request = token_request()
                request.update(change)
                self.assertEqual(kxr_verify.verify(**request), (False, reason))


if __name__ == "__main__":
    unittest.main()
