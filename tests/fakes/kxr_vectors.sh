#!/bin/sh
# Known answers for the KXR-HMAC-SHA256 signer, computed with the openssl CLI only.
#
# Each canonical request below is written out by hand from the signing rules, so the figures do
# not depend on any code of ours. signature_test.cpp holds the same canonical requests and the
# printed string to sign and signature; re-run this script when a case there changes:
#   sh tests/fakes/kxr_vectors.sh
set -eu

hex() { od -An -v -tx1 | tr -d ' \n'; }
sha256() { openssl dgst -sha256 | awk '{print $NF}'; }
# hmac HEXKEY: HMAC-SHA-256 of standard input under the key, as hex.
hmac() { openssl dgst -sha256 -mac HMAC -macopt "hexkey:$1" | awk '{print $NF}'; }

# vector NAME SECRET DATETIME REGION SERVICE CANONICAL_REQUEST
vector() {
  name=$1 secret=$2 datetime=$3 region=$4 service=$5 canonical=$6
  date=$(printf '%s' "$datetime" | cut -c1-8)
  scope="$date/$region/$service/kxr_request"
  string_to_sign=$(printf 'KXR-HMAC-SHA256\n%s\n%s\n%s' "$datetime" "$scope" \
    "$(printf '%s' "$canonical" | sha256)")
  k=$(printf 'KXR%s' "$secret" | hex)
  k=$(printf '%s' "$date" | hmac "$k")
  k=$(printf '%s' "$region" | hmac "$k")
  k=$(printf '%s' "$service" | hmac "$k")
  k=$(printf '%s' "kxr_request" | hmac "$k")
  signature=$(printf '%s' "$string_to_sign" | hmac "$k")
  echo "== $name"
  echo "canonical request sha256: $(printf '%s' "$canonical" | sha256)"
  echo "string to sign:"
  printf '%s\n' "$string_to_sign"
  echo "signature: $signature"
}

TOKEN_BODY='{"auth":{"identity":{"methods":["kx_access_key"],"kx_access_key":{"access":{"key":"AKEXAMPLE0001"}}},"scope":{"project":{"name":"region-x1"}}}}'
EMPTY_SHA=$(printf '' | sha256)
NL='
'

# The token request: POST to /v3/auth/tokens with Content-Type and the date header.
vector token_request "secret/Key+0001" 20240131T235959Z region-x1 ZEB \
"POST
/v3/auth/tokens/

content-type:application/json
x-kxr-date:20240131T235959Z

content-type;x-kxr-date
$(printf '%s' "$TOKEN_BODY" | sha256)"

# No body, empty path, unsorted query, empty region.
vector empty_region_no_body "s3cr3t" 20240131T235959Z "" ZEB \
"GET
/
b=2&a=1
x-kxr-date:20240131T235959Z

x-kxr-date
$EMPTY_SHA"

# Path ending in "/" (with an escape), an older date value, several values, a line feed in a
# value, and a name with white space around it (trimmed and then found under no value).
vector header_edges "secret/Key+0001" 20240131T235959Z region-x1 ZEB \
"PUT
/a b/c//
x=1
content-type:application/json
x-kxr-date:20000101T000000Z
x-multi:first
x-note: one two  three${NL}x-trim:

 x-trim ;content-type;x-kxr-date;x-multi;x-note
$(printf 'hello' | sha256)"
