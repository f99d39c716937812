#include "pkg/token/identity.h"

#include "pkg/token/aksk.h"
#include "pkg/token/password.h"
#include "platform/base/strings.h"

namespace zeb::pkg::token {

namespace {

// The URL that the method's token request goes to; the endpoint as given when it makes none (the
// request then fails before anything is sent).
std::string TokenURL(const Options& opts, Method method) {
  if (method == Method::kAccessKey) return AccessKeyTokenURL(opts.iam_endpoint);
  auto url = PasswordTokenURL(opts.iam_endpoint);
  return url.ok() ? std::move(*url) : opts.iam_endpoint;
}

// The scope as each method's request names it: the access-key request carries the project name
// and the ID when given; the password request the ID when given, else the name in the domain.
std::string ScopeOf(const Options& opts, Method method) {
  std::string scope;
  auto add = [&scope](std::string_view text) { platform::base::AppendLengthPrefixed(scope, text); };
  if (method == Method::kAccessKey) {
    add("access key");
    add(TokenURL(opts, method));
    add(opts.access_key_id);
    add(opts.project_name);
    add(opts.project_id);
  } else {
    add("password");
    add(TokenURL(opts, method));
    add(opts.domain_name);
    add(PasswordUserName(opts));
    add(opts.project_id.empty() ? "name" : "id");
    add(opts.project_id.empty() ? opts.project_name : opts.project_id);
  }
  return scope;
}

}  // namespace

platform::base::Result<StoreKind> ParseStoreKind(std::string_view name) {
  if (name.empty()) return StoreKind::kKubeconfig;
  for (size_t i = 0; i < kStoreNames.size(); ++i) {
    if (name == kStoreNames[i]) return static_cast<StoreKind>(i);
  }
  return platform::base::Error("unknown secret store " + platform::base::Quote(name) +
                               ": use kubeconfig, file or keyring");
}

std::string_view StoreName(StoreKind kind) { return kStoreNames[static_cast<size_t>(kind)]; }

bool NamesSecretStore(const Options& opts) {
  auto kind = ParseStoreKind(opts.secret_store);
  return kind.ok() && *kind != StoreKind::kKubeconfig;
}

Method MethodOf(const Options& opts) {
  if (opts.access_key_id.empty()) return Method::kPassword;
  return !opts.secret_access_key.empty() || NamesSecretStore(opts) ? Method::kAccessKey
                                                                   : Method::kPassword;
}

const std::string& PasswordUserName(const Options& opts) {
  return opts.user_name.empty() ? opts.domain_name : opts.user_name;
}

const std::string& Account(const Options& opts) {
  return MethodOf(opts) == Method::kAccessKey ? opts.access_key_id : PasswordUserName(opts);
}

Identity IdentityOf(const Options& opts) { return IdentityOf(opts, MethodOf(opts)); }

Identity IdentityOf(const Options& opts, Method method) {
  const std::string& project = opts.project_name.empty() ? opts.project_id : opts.project_name;
  if (method == Method::kAccessKey) {
    return {opts.access_key_id + "_" + project, opts.access_key_id + "_" + opts.secret_access_key,
            ScopeOf(opts, method)};
  }
  const std::string& user = PasswordUserName(opts);
  std::string user_id = opts.domain_name == user ? opts.domain_name + "_" + project
                                                 : opts.domain_name + "_" + user + "_" + project;
  return {std::move(user_id), user + "_" + opts.password, ScopeOf(opts, method)};
}

}  // namespace zeb::pkg::token
