#include "pkg/token/aksk.h"

namespace token {

namespace {
class akskTokenImp : public RemoteTokenGetter {
 public:
  std::string CredentialID() const override { return ""; }
  base::Result<TokenPtr> GetToken() override { return base::Error("access-key method not built yet"); }
  std::string UserID() const override { return ""; }
};
}  // namespace

std::unique_ptr<RemoteTokenGetter> NewAKSKTokenGetter(const std::string&, const std::string&,
                                                      const std::string&, const std::string&,
                                                      const std::string&, bool) {
  return std::make_unique<akskTokenImp>();
}

}  // namespace token
