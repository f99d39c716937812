// Token acquisition: the token record, the options record and the getter interfaces.
#pragma once

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/os/os.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// One token as issued by IAM. (C++ forbids a member named like its class, so the token text is
// `Text`; it is stored under the key "Token".)
struct Token {
  std::string Text;                       // the bearer token, exactly as issued
  platform::timeutil::Instant ExpiredAt;  // in the offset in which it was received; never converted
};
using TokenPtr = std::unique_ptr<Token>;

struct TokenGeneratorOptions {
  std::string IAMEndpoint;
  bool InsecureSkipTLSVerify = false;
  bool CacheToken = false;
  std::string DomainName;
  std::string UserName;
  std::string Password;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string ProjectID;
  std::string ProjectName;
};

class TokenGetter {
 public:
  virtual ~TokenGetter() = default;
  // A token, or an error; a null token without an error is a faulty getter.
  virtual platform::base::Result<TokenPtr> GetToken() = 0;
};

class RemoteTokenGetter {
 public:
  virtual ~RemoteTokenGetter() = default;
  // Differs whenever the secret credentials differ. Never written or logged.
  virtual std::string CredentialID() const = 0;
  // Asks IAM for a new token on every call.
  virtual platform::base::Result<TokenPtr> GetToken() = 0;
  // Names the identity and the project, as one path element.
  virtual std::string UserID() const = 0;
};

class TokenGenerator {
 public:
  virtual ~TokenGenerator() = default;
  virtual platform::base::Result<std::string> FormatJSON(const Token* token) const = 0;
  virtual platform::base::Result<TokenPtr> GetToken() = 0;
};

// Checks the options; may set ProjectName from the region of the IAM endpoint.
platform::base::Status ValidateTokenOptions(TokenGeneratorOptions& opts);

// What the generator takes from its surroundings; tests replace it.
struct GeneratorEnv {
  platform::os::HomeDirFunc homeDir = platform::os::HomeDir;
};

// Validates, chooses the method, and wraps the getter in the on-disk cache when caching is on
// (creating the cache root). May set ProjectName and UserName in the caller's record.
platform::base::Result<std::unique_ptr<TokenGenerator>> NewTokenGenerator(
    TokenGeneratorOptions& opts, const GeneratorEnv& env = {});

// The ExecCredential document of a token.
platform::base::Result<std::string> FormatExecCredential(const Token* token);

inline constexpr char kExecCredentialAPIVersion[] = "client.authentication.k8s.io/v1beta1";

}  // namespace zeb::pkg::token
