#include "pkg/token/signer/signature.h"

#include <algorithm>
#include <vector>

#include "platform/base/strings.h"

namespace zeb::pkg::token::signer {

Signer::Signer(std::string access_key, std::string secret_key, std::string region,
               std::string service, const platform::timeutil::Clock& clock)
    : access_key_(std::move(access_key)),
      secret_key_(std::move(secret_key)),
      region_(std::move(region)),
      service_(std::move(service)),
      clock_(clock) {}

platform::base::Status Signer::Sign(platform::http::Request& req) {
  const std::string date_time = SignDateTime(clock_.Now());
  req.header.Add(kHeaderDate, date_time);

  auto payload = RequestPayload(req);
  if (!payload.ok()) return payload.error();

  const std::string canonical_request = BuildCanonicalRequest(req, *payload);
  const std::string string_to_sign = BuildStringToSign(canonical_request, date_time);
  const std::string signature = BuildSignature(secret_key_, string_to_sign, date_time);

  std::string auth = std::string(kSignAlgorithm) + " Credential=" + access_key_ + "/" +
                     BuildCredentialString(date_time) +
                     ", SignedHeaders=" + BuildSignedHeadersString(req) +
                     ", Signature=" + signature;
  req.header.Add(kHeaderSign, std::move(auth));
  return platform::base::OkStatus();
}

// No body counts as an empty payload. After a failed read, the request keeps the bytes that were
// read up to then.
platform::base::Result<std::string> Signer::RequestPayload(platform::http::Request& req) {
  if (!req.body) return std::string();
  std::string partial;
  auto data = platform::http::ReadAll(*req.body, &partial);
  // The client sends whatever is left in the body, so it must be exactly the bytes hashed.
  req.body = std::make_unique<platform::http::BytesBody>(data.ok() ? *data : partial);
  return data;
}

// The header block ends in a line break of its own, so a blank line separates it from the signed
// names. GET of "/a" with query "b=1" starts "GET", "/a/", "b=1", one per line.
std::string Signer::BuildCanonicalRequest(const platform::http::Request& req,
                                          const std::string& payload) {
  // The path always gets one more "/", also when it already ends in one.
  return req.method + "\n" + req.url.path + "/\n" + req.url.raw_query + "\n" +
         BuildCanonicalHeaders(req) + "\n" + BuildSignedHeadersString(req) + "\n" +
         platform::crypto::HexLower(MakeSha256(payload));
}

std::string Signer::BuildCanonicalHeaders(const platform::http::Request& req) {
  std::vector<std::string> names;
  names.reserve(req.header.size());
  for (const auto& [name, values] : req.header) {
    names.push_back(platform::base::ToLowerAscii(platform::base::TrimSpace(name)));
  }
  // Sorted after lower-casing, because in ASCII upper-case letters come before lower-case ones and
  // would change the order.
  std::sort(names.begin(), names.end());

  std::string out;
  for (const auto& name : names) {
    std::string value = req.header.Get(name);
    // Each header takes one line of the canonical text, so a line break inside a value must not
    // start another.
    std::replace(value.begin(), value.end(), '\n', ' ');
    out += name + ":" + value + "\n";
  }
  return out;
}

// Sign uses this list twice, inside the canonical request and in the signature header. Both calls
// come before that header is added, so they agree.
std::string Signer::BuildSignedHeadersString(const platform::http::Request& req) {
  std::vector<std::string> names;
  names.reserve(req.header.size());
  for (const auto& [name, values] : req.header) names.push_back(platform::base::ToLowerAscii(name));
  std::sort(names.begin(), names.end());
  return platform::base::Join(names, ";");
}

std::string Signer::BuildStringToSign(const std::string& canonical_request,
                                      const std::string& date_time) const {
  return std::string(kSignAlgorithm) + "\n" + date_time + "\n" + BuildCredentialString(date_time) +
         "\n" + platform::crypto::HexLower(MakeSha256(canonical_request));
}

std::string Signer::BuildCredentialString(const std::string& date_time) const {
  return date_time.substr(0, 8) + "/" + region_ + "/" + service_ + "/" + kTerminator;
}

std::string Signer::BuildSignature(const std::string& secret_key, const std::string& string_to_sign,
                                   const std::string& date_time) const {
  auto key = MakeHmac("KXR" + secret_key, date_time.substr(0, 8));
  key = MakeHmac(platform::crypto::AsText(key), region_);
  key = MakeHmac(platform::crypto::AsText(key), service_);
  key = MakeHmac(platform::crypto::AsText(key), kTerminator);
  return platform::crypto::HexLower(MakeHmac(platform::crypto::AsText(key), string_to_sign));
}

platform::crypto::Sha256Digest Signer::MakeHmac(std::string_view key, std::string_view message) {
  return platform::crypto::HmacSha256(key, message);
}

platform::crypto::Sha256Digest Signer::MakeSha256(std::string_view data) {
  return platform::crypto::Sha256(data);
}

std::string Signer::SignDateTime(platform::timeutil::Instant t) {
  const platform::timeutil::Civil c = platform::timeutil::ToCivil(t.UTC());
  return platform::base::Format("%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year),
                                c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace zeb::pkg::token::signer
