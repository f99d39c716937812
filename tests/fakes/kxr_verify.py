"""Server-side check of KXR-HMAC-SHA256 signed requests, for the fake IAM server.

An implementation of its own (hashlib and hmac only), so that the end-to-end tests compare the
signer of the binary against an independent reading of the signing rules.

    ok, reason = verify("POST", "/v3/auth/tokens", "", list(handler.headers.items()), body,
                        {"AKEXAMPLE": "secret"})

`path` is the decoded path of the request target (percent escapes resolved by the caller),
`raw_query` the text after "?" without the "?", `headers` the (name, value) pairs in arrival
order, `body` the bytes received and `secrets` maps access key IDs to secret keys. `reason`
names what failed and never holds a secret.
"""

import hashlib
import hmac
import re

ALGORITHM = "KXR-HMAC-SHA256"
TERMINATOR = "kxr_request"
DATE_HEADER = "x-kxr-date"
SIGN_HEADER = "x-identity-sign"

_SIGN_RE = re.compile(
    r"^KXR-HMAC-SHA256 Credential=(?P<credential>.*), SignedHeaders=(?P<signed>.*), "
    r"Signature=(?P<signature>[0-9a-f]{64})$")
_DATE_TIME_RE = re.compile(r"^\d{8}T\d{6}Z$")
_SPACE = " \t\r\n\v\f"


def _first(headers, name):
    """The first value of a header (names compared without regard to case), or None."""
    for key, value in headers:
        if key.lower() == name:
            return value
    return None


def _last(headers, name):
    value = None
    for key, candidate in headers:
        if key.lower() == name:
            value = candidate
    return value


def _sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def _hmac(key, message):
    return hmac.new(key, message.encode("utf-8"), hashlib.sha256).digest()


def signing_key(secret, date, region, service):
    key = _hmac(("KXR" + secret).encode("utf-8"), date)
    key = _hmac(key, region)
    key = _hmac(key, service)
    return _hmac(key, TERMINATOR)


def canonical_request(method, path, raw_query, headers, signed_headers, body):
    lines = []
    for name in signed_headers.split(";") if signed_headers else []:
        trimmed = name.strip(_SPACE).lower()
        value = _first(headers, trimmed)
        lines.append((trimmed, "" if value is None else value.replace("\n", " ")))
    lines.sort(key=lambda item: item[0].encode("utf-8"))
    canonical_headers = "".join("%s:%s\n" % item for item in lines)
    return "\n".join([
        method,
        path + "/",
        raw_query,
        canonical_headers,
        signed_headers,
        _sha256_hex(body),
    ])


def string_to_sign(date_time, scope, canonical):
    return "\n".join([ALGORITHM, date_time, scope, _sha256_hex(canonical.encode("utf-8"))])


def verify(method, path, raw_query, headers, body, secrets):
    """Returns (True, "") for a request signed with a known key pair, else (False, reason)."""
    if isinstance(body, str):
        body = body.encode("utf-8")
    body = body or b""

    sign = _first(headers, SIGN_HEADER)
    if sign is None:
        return False, "missing X-Identity-Sign header"
    match = _SIGN_RE.match(sign)
    if not match:
        return False, "malformed X-Identity-Sign header"

    # Credential: access key, then the scope date/region/service/kxr_request. The region is
    # whatever lies between the date and the service, so it may be empty.
    access_key, _, scope = match.group("credential").partition("/")
    parts = scope.split("/")
    if len(parts) < 4 or parts[-1] != TERMINATOR or not re.fullmatch(r"\d{8}", parts[0]):
        return False, "malformed credential scope"
    date, service = parts[0], parts[-2]
    region = "/".join(parts[1:-2])
    if access_key not in secrets:
        return False, "unknown access key"

    signed_headers = match.group("signed")
    if DATE_HEADER not in signed_headers.split(";"):
        return False, "X-Kxr-Date is not signed"
    # The signer appends its date to any value already present: the canonical header line shows
    # the first value, while the scope and the string to sign use the signer's own, the last one.
    date_time = _last(headers, DATE_HEADER)
    if date_time is None or not _DATE_TIME_RE.match(date_time):
        return False, "missing or malformed X-Kxr-Date header"
    if date_time[:8] != date:
        return False, "credential date does not match X-Kxr-Date"

    canonical = canonical_request(method, path, raw_query, headers, signed_headers, body)
    key = signing_key(secrets[access_key], date, region, service)
    expected = hmac.new(key, string_to_sign(date_time, scope, canonical).encode("utf-8"),
                        hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, match.group("signature")):
        return False, "signature mismatch"
    return True, ""
