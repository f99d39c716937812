// Access-key authentication: a token request signed with the access-key pair.
#pragma once

#include <string>

#include "pkg/token/signer/signature.h"
#include "pkg/token/token.h"
#include "platform/http/client.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// The URL of the token request: the endpoint exactly as configured, then "/v3/auth/tokens".
std::string AccessKeyTokenURL(const std::string& endpoint);

// Posts the signed token request to the endpoint + "/v3/auth/tokens" and takes the token from
// the "X-Subject-Token" response header. Each GetToken sends one request, signed with the time it
// is sent at (a run may wait for another's fetch before it asks); nothing is kept between calls.
class AccessKeyTokenSource : public TokenSource {
 public:
  // The IAM endpoint is used exactly as configured. `clock` and `transport` must outlive the
  // source. The clock is read in each GetToken, for the sign time and the fallback expiry.
  AccessKeyTokenSource(Options opts, const platform::timeutil::Clock& clock,
                       platform::http::Transport& transport);

  platform::base::Result<Token> GetToken() override;

 private:
  Options opts_;
  signer::Signer signer_;
  const platform::timeutil::Clock& clock_;
  platform::http::Transport& transport_;
};

}  // namespace zeb::pkg::token
