// The KXR-HMAC-SHA256 request signer.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/timeutil/instant.h"

namespace signer {

class Signer {
 public:
  Signer(std::string accessKey, std::string secretKey, std::string region, std::string service,
         timeutil::Instant signTime);

  // Adds "X-Kxr-Date" and "X-Identity-Sign" and makes the body re-readable.
  base::Status Sign(http::Request& req);
  void RewriteAKSK(const std::string& accessKey, const std::string& secretKey);
  std::string GetAccessKey();

 private:
  std::mutex lock;
  std::string AccessKey;
  std::string SecretKey;
  std::string Region;
  std::string Service;
  timeutil::Instant signTime;
};

}  // namespace signer
