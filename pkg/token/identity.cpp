#include "pkg/token/identity.h"

#include "pkg/token/aksk.h"
#include "pkg/token/password.h"
#include "platform/base/strings.h"

namespace zeb::pkg::token {

namespace {

// The URL that the method's token request goes to; the endpoint as given when it makes none (the
// request then fails before anything is sent).
std::string TokenURL(const Options& opts) {
  if (MethodOf(opts) == Method::kAccessKey) return AccessKeyTokenURL(opts.iam_endpoint);
  auto url = PasswordTokenURL(opts.iam_endpoint);
  return url.ok() ? std::move(*url) : opts.iam_endpoint;
}

// The scope as each method's request names it: the access-key request carries the project name
// and the ID when given; the password request the ID when given, else the name in the domain.
std::string ScopeOf(const Options& opts) {
  std::string scope;
  auto add = [&scope](std::string_view text) { platform::base::AppendLengthPrefixed(scope, text); };
  if (MethodOf(opts) == Method::kAccessKey) {
    add("access key");
    add(TokenURL(opts));
    add(opts.access_key_id);
    add(opts.project_name);
    add(opts.project_id);
  } else {
    add("password");
    add(TokenURL(opts));
    add(opts.domain_name);
    add(PasswordUserName(opts));
    add(opts.project_id.empty() ? "name" : "id");
    add(opts.project_id.empty() ? opts.project_name : opts.project_id);
  }
  return scope;
}

}  // namespace

Method MethodOf(const Options& opts) {
  return !opts.access_key_id.empty() && !opts.secret_access_key.empty() ? Method::kAccessKey
                                                                        : Method::kPassword;
}

const std::string& PasswordUserName(const Options& opts) {
  return opts.user_name.empty() ? opts.domain_name : opts.user_name;
}

const std::string& Account(const Options& opts) {
  return MethodOf(opts) == Method::kAccessKey ? opts.access_key_id : PasswordUserName(opts);
}

Identity IdentityOf(const Options& opts) {
  const std::string& project = opts.project_name.empty() ? opts.project_id : opts.project_name;
  if (MethodOf(opts) == Method::kAccessKey) {
    return {opts.access_key_id + "_" + project, opts.access_key_id + "_" + opts.secret_access_key,
            ScopeOf(opts)};
  }
  const std::string& user = PasswordUserName(opts);
  std::string user_id = opts.domain_name == user ? opts.domain_name + "_" + project
                                                 : opts.domain_name + "_" + user + "_" + project;
  return {std::move(user_id), user + "_" + opts.password, ScopeOf(opts)};
}

}  // namespace zeb::pkg::token
