#include "pkg/token/password.h"

namespace token {

namespace {
class passwordTokenImp : public RemoteTokenGetter {
 public:
  std::string CredentialID() const override { return ""; }
  base::Result<TokenPtr> GetToken() override { return base::Error("password method not built yet"); }
  std::string UserID() const override { return ""; }
};
}  // namespace

std::unique_ptr<RemoteTokenGetter> NewPasswordTokenGetter(PasswordAuthOptions, bool) {
  return std::make_unique<passwordTokenImp>();
}

}  // namespace token
