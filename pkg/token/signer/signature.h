// The KXR-HMAC-SHA256 request signer.
//
// Sign stamps a request with "X-Kxr-Date" and adds "X-Identity-Sign", which carries the access
// key ID, the credential scope (date/region/service/kxr_request), the signed header names and an
// HMAC-SHA-256 signature over the method, path, query, headers and body. The secret key is only
// key material; it never enters the request.
#pragma once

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
  // `clock` is read once per Sign, for the moment that request carries; it must outlive the
  // signer.
  Signer(std::string access_key, std::string secret_key, std::string region, std::string service,
         const platform::timeutil::Clock& clock);

  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Adds "X-Kxr-Date" and "X-Identity-Sign" (appended to any existing values) and replaces the
  // body with an in-memory copy of the bytes that were hashed. The only failure is a body that
  // cannot be read; the date header then stays and no signature is added.
  platform::base::Status Sign(platform::http::Request& req);

 private:
  friend class SignerPeer;  // reaches the steps below from the tests

  // The steps of Sign.
  static platform::base::Result<std::string> RequestPayload(platform::http::Request& req);
  static std::string BuildCanonicalRequest(const platform::http::Request& req,
                                           const std::string& payload);
  static std::string BuildCanonicalHeaders(const platform::http::Request& req);
  static std::string BuildSignedHeadersString(const platform::http::Request& req);
  // `date_time` is the sign date-time of the request ("20240131T235959Z").
  std::string BuildStringToSign(const std::string& canonical_request,
                                const std::string& date_time) const;
  std::string BuildCredentialString(const std::string& date_time) const;
  std::string BuildSignature(const std::string& secret_key, const std::string& string_to_sign,
                             const std::string& date_time) const;
  static platform::crypto::Sha256Digest MakeHmac(std::string_view key, std::string_view message);
  static platform::crypto::Sha256Digest MakeSha256(std::string_view data);

  // "20240131T235959Z", in UTC; its first eight characters are the sign date.
  static std::string SignDateTime(platform::timeutil::Instant t);

  std::string access_key_;
  std::string secret_key_;
  std::string region_;
  std::string service_;
  const platform::timeutil::Clock& clock_;
};

}  // namespace zeb::pkg::token::signer
