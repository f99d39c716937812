#include "pkg/token/identity.h"

#include <initializer_list>

#include "pkg/token/aksk.h"
#include "pkg/token/password.h"
#include "pkg/token/token.h"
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
  const std::string url = TokenURL(opts, method);
  std::string scope;
  // Room for every part and its length prefix, so that the parts are appended without a move.
  scope.reserve(url.size() + opts.access_key_id.size() + opts.domain_name.size() +
                PasswordUserName(opts).size() + opts.project_name.size() + opts.project_id.size() +
                64);
  auto add = [&scope](std::string_view text) { platform::base::AppendLengthPrefixed(scope, text); };
  if (method == Method::kAccessKey) {
    add("access key");
    add(url);
    add(opts.access_key_id);
    add(opts.project_name);
    add(opts.project_id);
  } else {
    add("password");
    add(url);
    add(opts.domain_name);
    add(PasswordUserName(opts));
    add(opts.project_id.empty() ? "name" : "id");
    add(opts.project_id.empty() ? opts.project_name : opts.project_id);
  }
  return scope;
}

// Appends `text` with each of `specials` (the escape character among them) written as the
// escape character and two hex digits.
void AppendEscaped(std::string& out, std::string_view text, char escape,
                   std::string_view specials) {
  for (size_t special; (special = text.find_first_of(specials)) != std::string_view::npos;) {
    out += text.substr(0, special);
    out += escape;
    out += platform::base::Format("%02X", static_cast<unsigned char>(text[special]));
    text.remove_prefix(special + 1);
  }
  out += text;
}

}  // namespace

platform::base::Result<StoreKind> ParseStoreKind(std::string_view name) {
  if (name.empty()) return StoreKind::kKubeconfig;
  for (size_t i = 0; i < kStoreNames.size(); ++i) {
    if (name == kStoreNames[i]) return static_cast<StoreKind>(i);
  }
  return platform::base::Error("unknown secret store " + platform::base::Quote(name) +
                               ": use kubeconfig, file, keyring or prompt");
}

std::string_view StoreName(StoreKind kind) { return kStoreNames[static_cast<size_t>(kind)]; }

namespace {

Method MethodWith(const Options& opts, bool secret_store) {
  if (opts.access_key_id.empty()) return Method::kPassword;
  return !opts.secret_access_key.empty() || secret_store ? Method::kAccessKey : Method::kPassword;
}

}  // namespace

Method MethodOf(const Options& opts) {
  auto kind = ParseStoreKind(opts.secret_store);
  return MethodWith(opts, kind.ok() && *kind != StoreKind::kKubeconfig);
}

Method StoredSecretMethod(const Options& opts) { return MethodWith(opts, /*secret_store=*/true); }

const std::string& PasswordUserName(const Options& opts) {
  return opts.user_name.empty() ? opts.domain_name : opts.user_name;
}

namespace {

const std::string& AccountWith(const Options& opts, Method method) {
  return method == Method::kAccessKey ? opts.access_key_id : PasswordUserName(opts);
}

}  // namespace

namespace {

// The account's parts and the project, each escaped, joined by `separator`; a project given by
// ID only is marked with "#".
std::string JoinParts(const Options& opts, std::initializer_list<std::string_view> parts,
                      char escape, std::string_view specials, std::string_view separator) {
  std::string out;
  out.reserve(64);
  for (std::string_view part : parts) {
    AppendEscaped(out, part, escape, specials);
    out += separator;
  }
  if (opts.project_name.empty()) {
    out += '#';
    AppendEscaped(out, opts.project_id, escape, specials);
  } else {
    AppendEscaped(out, opts.project_name, escape, specials);
  }
  return out;
}

}  // namespace

Identity IdentityOf(const Options& opts, Method method) {
  constexpr std::string_view kSpecials = "+_#";
  Identity id;
  if (method == Method::kAccessKey) {
    id.user_id = JoinParts(opts, {opts.access_key_id}, '+', kSpecials, "__");
  } else if (const std::string& user = PasswordUserName(opts); opts.domain_name == user) {
    id.user_id = JoinParts(opts, {opts.domain_name}, '+', kSpecials, "_");
  } else {
    id.user_id = JoinParts(opts, {opts.domain_name, user}, '+', kSpecials, "_");
  }
  id.credential_salt = CredentialSalt(opts, method);
  id.scope = ScopeOf(opts, method);
  return id;
}

SecretName SecretNameOf(const Options& opts, Method method) {
  constexpr std::string_view kSpecials = "%/#";
  const bool access_key = method == Method::kAccessKey;
  const std::string& user = PasswordUserName(opts);
  SecretName secret;
  secret.name = access_key ? JoinParts(opts, {opts.access_key_id}, '%', kSpecials, "/")
                           : JoinParts(opts, {opts.domain_name, user}, '%', kSpecials, "/");
  // Earlier versions joined the parts with "_" as they were: only a name of two parts without
  // "_" in either is one identity's.
  const std::string& account = access_key ? opts.access_key_id : opts.domain_name;
  const std::string& project = opts.project_name.empty() ? opts.project_id : opts.project_name;
  if ((access_key || opts.domain_name == user) && account.find('_') == std::string::npos &&
      project.find('_') == std::string::npos) {
    secret.earlier = account + "_" + project;
  }
  return secret;
}

std::string CredentialSalt(const Options& opts, Method method) {
  return method == Method::kAccessKey ? opts.access_key_id + "_" + opts.secret_access_key
                                      : PasswordUserName(opts) + "_" + opts.password;
}

platform::base::Result<Principal> Resolve(Options& opts) {
  auto store = ParseStoreKind(opts.secret_store);
  if (!store.ok()) return store.error();
  if (platform::base::Status project = DeriveProjectName(opts); !project.ok()) {
    return project.error();
  }
  Principal who;
  who.store = *store;
  who.method = MethodWith(opts, who.store != StoreKind::kKubeconfig);
  who.account = AccountWith(opts, who.method);
  who.project = opts.project_name.empty() ? opts.project_id : opts.project_name;
  who.identity = IdentityOf(opts, who.method);
  if (who.store != StoreKind::kKubeconfig) who.secret = SecretNameOf(opts, who.method);
  return who;
}

}  // namespace zeb::pkg::token
