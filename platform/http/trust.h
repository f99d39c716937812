// The Windows transport's own check of a server's certificate, for a trust store that
// SSL_CERT_FILE names: only its certificates are trusted, in place of the system's.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace zeb::platform::http {

// The certificates of a PEM file, each a trust anchor.
class TrustAnchors {
 public:
  // Refuses text that holds no certificate, or one that does not decode.
  static platform::base::Result<TrustAnchors> FromPem(std::string_view pem);

  TrustAnchors(TrustAnchors&&) noexcept;
  TrustAnchors& operator=(TrustAnchors&&) noexcept;
  ~TrustAnchors();

  struct Store;
  const Store& store() const { return *store_; }

 private:
  explicit TrustAnchors(std::unique_ptr<Store> store);
  std::unique_ptr<Store> store_;
};

// Checks the chain that a server sent (DER, its own certificate first) for `host`: the chain
// that the system builds from it must reach one of `anchors` with every certificate up to that
// one in date, correctly signed and fit for its use, the server's own for server
// authentication; and the server's certificate must name `host` (CertificateMatchesHost).
platform::base::Status VerifyServerChain(const std::vector<std::string>& chain,
                                         const TrustAnchors& anchors, std::string_view host);

}  // namespace zeb::platform::http
