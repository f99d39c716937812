/*
 * Builds the token source that a set of options asks for and writes a token as the ExecCredential
 * document that Kubernetes clients read. NewTokenGenerator validates and completes the options,
 * picks a remote getter by the credentials given, and puts either the disk cache or a plain
 * adapter in front of it. Both steps write defaults back into the caller's options. Formatting is
 * separate and needs no generator.
 */
#include "pkg/token/generator.h"

#include <glog/logging.h>

#include <nlohmann/json.hpp>

#include "pkg/token/aksk.h"
#include "pkg/token/cache.h"
#include "pkg/token/password.h"
#include "pkg/cloud/region.h"
#include "platform/os/os.h"

namespace zeb::pkg::token {

// Checks endpoint, project and credentials in that order and reports the first failure. A project
// name derived on the way stays in opts even when the credentials check then fails.
platform::base::Status ValidateTokenOptions(TokenGeneratorOptions& opts) {
  if (opts.IAMEndpoint.empty()) return platform::base::Error("IAM endpoint should not be empty");
  if (opts.ProjectName.empty() && opts.ProjectID.empty()) {
    std::string region = pkg::cloud::GetRegionNameFromEndpoint(opts.IAMEndpoint);
    if (region.empty()) {
      return platform::base::Error(
          "project name and project ID should not be empty at the same time");
    }
    VLOG(2) << "Project Name/ID not configured, extract " << region
            << " as project name from iam endpoint";
    opts.ProjectName = region;
  }
  // One complete pair is enough. A user name does not stand in for the domain name: user name and
  // password alone are refused.
  if ((!opts.AccessKeyID.empty() && !opts.SecretAccessKey.empty()) ||
      (!opts.DomainName.empty() && !opts.Password.empty())) {
    return platform::base::OkStatus();
  }
  return platform::base::Error(
      "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM");
}

platform::base::Result<std::unique_ptr<TokenGenerator>> NewTokenGenerator(
    TokenGeneratorOptions& opts, const GeneratorEnv& env) {
  platform::base::Status valid = ValidateTokenOptions(opts);
  if (!valid.ok()) return valid.error();

  std::unique_ptr<RemoteTokenGetter> remote;
  // With both pairs complete the access key wins, and UserName is left untouched. This has to
  // agree with MethodOf, which names the identity by the same rule.
  if (!opts.AccessKeyID.empty() && !opts.SecretAccessKey.empty()) {
    remote = NewAKSKTokenGetter(opts.IAMEndpoint, opts.AccessKeyID, opts.SecretAccessKey,
                                opts.ProjectName, opts.ProjectID, opts.InsecureSkipTLSVerify);
  } else {
    // Without a user name the login is that of the main account, whose user name is the domain
    // name.
    if (opts.UserName.empty()) opts.UserName = opts.DomainName;
    PasswordAuthOptions auth;
    auth.IdentityEndpoint = opts.IAMEndpoint;
    auth.Username = opts.UserName;
    auth.Password = opts.Password;
    auth.DomainName = opts.DomainName;
    auth.ProjectID = opts.ProjectID;
    auth.ProjectName = opts.ProjectName;
    remote = NewPasswordTokenGetter(std::move(auth), opts.InsecureSkipTLSVerify);
  }

  std::unique_ptr<TokenGetter> fetcher;
  if (opts.CacheToken) {
    // The home directory is looked up only for caching, so a run without the cache works even
    // where there is no home.
    auto home = env.homeDir();
    if (!home.ok()) return home.error();
    std::string cacheDir = platform::os::JoinPath({*home, ".zeb", "cache"});
    platform::base::Status made = platform::os::MkdirAll(cacheDir, 0750);
    if (!made.ok())
      return platform::base::Error("create cache dir failed: " + made.error().message());
    fetcher = NewCachedTokenGetter(std::move(remote), cacheDir);
  } else {
    fetcher = std::make_unique<remoteFetcher>(std::move(remote));
  }
  return std::unique_ptr<TokenGenerator>(std::make_unique<tokenGenerator>(std::move(fetcher)));
}

namespace {

// Quotes and escapes s as a JSON string. Bytes that are not valid UTF-8 become the replacement
// character; with the library's default handler, dump would throw on them.
std::string JSONString(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

platform::base::Result<std::string> FormatExecCredential(const Token* token) {
  if (token == nullptr) return platform::base::Error("can not format from a nil token");
  // Formatting the time can fail, so it comes before any text is built.
  auto expiry = platform::timeutil::FormatRFC3339(token->ExpiredAt);
  if (!expiry.ok()) return expiry.error();
  // Put together by hand to keep the tabs and the key order: a default nlohmann object sorts its
  // keys and would put expirationTimestamp before token. No newline follows the last brace.
  std::string out;
  out += "{\n";
  out += "\t\"apiVersion\": " + JSONString(kExecCredentialAPIVersion) + ",\n";
  out += "\t\"kind\": \"ExecCredential\",\n";
  out += "\t\"status\": {\n";
  out += "\t\t\"token\": " + JSONString(token->Text) + ",\n";
  out += "\t\t\"expirationTimestamp\": " + JSONString(*expiry) + "\n";
  out += "\t}\n";
  out += "}";
  return out;
}

platform::base::Result<std::string> tokenGenerator::FormatJSON(const Token* token) const {
  return FormatExecCredential(token);
}

}  // namespace zeb::pkg::token
