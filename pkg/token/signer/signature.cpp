#include "pkg/token/signer/signature.h"

namespace signer {

Signer::Signer(std::string accessKey, std::string secretKey, std::string region,
               std::string service, timeutil::Instant signTime)
    : AccessKey(std::move(accessKey)),
      SecretKey(std::move(secretKey)),
      Region(std::move(region)),
      Service(std::move(service)),
      signTime(signTime) {}

base::Status Signer::Sign(http::Request&) { return base::Error("signer not built yet"); }

void Signer::RewriteAKSK(const std::string& accessKey, const std::string& secretKey) {
  std::lock_guard<std::mutex> guard(lock);
  AccessKey = accessKey;
  SecretKey = secretKey;
}

std::string Signer::GetAccessKey() {
  std::lock_guard<std::mutex> guard(lock);
  return AccessKey;
}

}  // namespace signer
