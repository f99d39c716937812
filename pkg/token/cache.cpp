#include "pkg/token/cache.h"

namespace token {

namespace {
class cachedTokenImp : public TokenGetter {
 public:
  cachedTokenImp(std::unique_ptr<RemoteTokenGetter> remote, std::string cacheDir)
      : remoteGetter_(std::move(remote)), cacheDir_(std::move(cacheDir)) {}
  base::Result<TokenPtr> GetToken() override { return remoteGetter_->GetToken(); }

 private:
  std::unique_ptr<RemoteTokenGetter> remoteGetter_;
  std::string cacheDir_;
};
}  // namespace

std::unique_ptr<TokenGetter> NewCachedTokenGetter(std::unique_ptr<RemoteTokenGetter> remote,
                                                  std::string cacheDir) {
  return std::make_unique<cachedTokenImp>(std::move(remote), std::move(cacheDir));
}

}  // namespace token
