#include "pkg/token/signer/signature.h"

#include <algorithm>
#include <vector>

#include "platform/base/strings.h"

namespace zeb::pkg::token::signer {

Signer::Signer(std::string accessKey, std::string secretKey, std::string region,
               std::string service, platform::timeutil::Instant signTime)
    : AccessKey(std::move(accessKey)),
      SecretKey(std::move(secretKey)),
      Region(std::move(region)),
      Service(std::move(service)),
      signTime(signTime) {}

platform::base::Status Signer::Sign(platform::http::Request& req) {
  std::lock_guard<std::mutex> guard(lock);
  const std::string dateTime = signDateTime();
  req.header.Add(kHeaderDate, dateTime);

  auto payload = requestPayload(req);
  if (!payload.ok()) return payload.error();

  const std::string canonicalRequest = buildCanonicalRequest(req, *payload);
  const std::string stringToSign = buildStringtoSign(canonicalRequest);
  const std::string signature = buildSignature(SecretKey, stringToSign);

  std::string auth = std::string(kSignAlgorithm) + " Credential=" + AccessKey + "/" +
                     buildCredentialString() + ", SignedHeaders=" + buildsignedHeadersString(req) +
                     ", Signature=" + signature;
  req.header.Add(kHeaderSign, std::move(auth));
  return platform::base::OkStatus();
}

void Signer::RewriteAKSK(const std::string& accessKey, const std::string& secretKey) {
  std::lock_guard<std::mutex> guard(lock);
  AccessKey = accessKey;
  SecretKey = secretKey;
}

std::string Signer::GetAccessKey() {
  std::lock_guard<std::mutex> guard(lock);
  return AccessKey;
}

platform::base::Result<std::string> Signer::requestPayload(platform::http::Request& req) {
  if (!req.body) return std::string();
  std::string partial;
  auto data = platform::http::ReadAll(*req.body, &partial);
  // The client sends whatever is left in the body, so it must be exactly the bytes hashed.
  req.body = std::make_unique<platform::http::BytesBody>(data.ok() ? *data : partial);
  return data;
}

std::string Signer::buildCanonicalRequest(const platform::http::Request& req,
                                          const std::string& payload) {
  // The path always gets one more "/", also when it already ends in one.
  return req.method + "\n" + req.url.path + "/\n" + req.url.rawQuery + "\n" +
         buildcanonicalHeaders(req) + "\n" + buildsignedHeadersString(req) + "\n" +
         platform::crypto::HexLower(makeSha256(payload));
}

std::string Signer::buildcanonicalHeaders(const platform::http::Request& req) {
  std::vector<std::string> names;
  names.reserve(req.header.map().size());
  for (const auto& [name, values] : req.header.map()) {
    names.push_back(platform::base::ToLowerAscii(platform::base::TrimSpace(name)));
  }
  std::sort(names.begin(), names.end());

  std::string out;
  for (const auto& name : names) {
    std::string value = req.header.Get(name);
    std::replace(value.begin(), value.end(), '\n', ' ');
    out += name + ":" + value + "\n";
  }
  return out;
}

std::string Signer::buildsignedHeadersString(const platform::http::Request& req) {
  std::vector<std::string> names;
  names.reserve(req.header.map().size());
  for (const auto& [name, values] : req.header.map())
    names.push_back(platform::base::ToLowerAscii(name));
  std::sort(names.begin(), names.end());
  return platform::base::Join(names, ";");
}

std::string Signer::buildStringtoSign(const std::string& canonicalRequest) const {
  return std::string(kSignAlgorithm) + "\n" + signDateTime() + "\n" + buildCredentialString() +
         "\n" + platform::crypto::HexLower(makeSha256(canonicalRequest));
}

std::string Signer::buildCredentialString() const {
  return signDate() + "/" + Region + "/" + Service + "/" + kTerminator;
}

std::string Signer::buildSignature(const std::string& secretKey,
                                   const std::string& stringToSign) const {
  auto key = makeHmac("KXR" + secretKey, signDate());
  key = makeHmac(platform::crypto::AsText(key), Region);
  key = makeHmac(platform::crypto::AsText(key), Service);
  key = makeHmac(platform::crypto::AsText(key), kTerminator);
  return platform::crypto::HexLower(makeHmac(platform::crypto::AsText(key), stringToSign));
}

platform::crypto::Sha256Digest Signer::makeHmac(std::string_view key, std::string_view message) {
  return platform::crypto::HmacSha256(key, message);
}

platform::crypto::Sha256Digest Signer::makeSha256(std::string_view data) {
  return platform::crypto::Sha256(data);
}

std::string Signer::signDateTime() const {
  const platform::timeutil::Civil c = platform::timeutil::ToCivil(signTime.UTC());
  return platform::base::Format("%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year),
                                c.month, c.day, c.hour, c.minute, c.second);
}

std::string Signer::signDate() const { return signDateTime().substr(0, 8); }

}  // namespace zeb::pkg::token::signer
