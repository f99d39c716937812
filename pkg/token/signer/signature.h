// The KXR-HMAC-SHA256 request signer.
//
// Sign stamps a request with "X-Kxr-Date" and adds "X-Identity-Sign", which carries the access
// key ID, the credential scope (date/region/service/kxr_request), the signed header names and an
// HMAC-SHA-256 signature over the method, path, query, headers and body. The secret key is only
// key material; it never enters the request.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/error.h"
#include "platform/crypto/digest.h"
#include "platform/http/request.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token::signer {

inline constexpr char kSignAlgorithm[] = "KXR-HMAC-SHA256";
inline constexpr char kHeaderDate[] = "X-Kxr-Date";
inline constexpr char kHeaderSign[] = "X-Identity-Sign";
inline constexpr char kTerminator[] = "kxr_request";

class Signer {
 public:
  // The sign time is fixed here: every request this signer signs carries that moment.
  Signer(std::string accessKey, std::string secretKey, std::string region, std::string service,
         platform::timeutil::Instant signTime);

  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Adds "X-Kxr-Date" and "X-Identity-Sign" (appended to any existing values) and replaces the
  // body with an in-memory copy of the bytes that were hashed. The only failure is a body that
  // cannot be read; the date header then stays and no signature is added.
  platform::base::Status Sign(platform::http::Request& req);
  // Replaces both keys at once.
  void RewriteAKSK(const std::string& accessKey, const std::string& secretKey);
  std::string GetAccessKey();

 private:
  friend class SignerPeer;  // reaches the steps below from the tests

  // The steps of Sign; those that read the fields run with `lock` held.
  static platform::base::Result<std::string> requestPayload(platform::http::Request& req);
  static std::string buildCanonicalRequest(const platform::http::Request& req,
                                           const std::string& payload);
  static std::string buildcanonicalHeaders(const platform::http::Request& req);
  static std::string buildsignedHeadersString(const platform::http::Request& req);
  std::string buildStringtoSign(const std::string& canonicalRequest) const;
  std::string buildCredentialString() const;
  std::string buildSignature(const std::string& secretKey, const std::string& stringToSign) const;
  static platform::crypto::Sha256Digest makeHmac(std::string_view key, std::string_view message);
  static platform::crypto::Sha256Digest makeSha256(std::string_view data);

  // "20240131T235959Z" and "20240131", in UTC.
  std::string signDateTime() const;
  std::string signDate() const;

  std::mutex lock;
  std::string AccessKey;
  std::string SecretKey;
  std::string Region;
  std::string Service;
  platform::timeutil::Instant signTime;
};

}  // namespace zeb::pkg::token::signer
