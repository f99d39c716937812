#include "pkg/token/identity.h"

#include <initializer_list>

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

// `text` with each of `specials` (the escape character among them) written as the escape
// character and two hex digits.
std::string Escaped(std::string_view text, char escape, std::string_view specials) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (specials.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    out += escape;
    out += platform::base::Format("%02X", static_cast<unsigned char>(c));
  }
  return out;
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
  const bool access_key = method == Method::kAccessKey;
  const std::string& user = PasswordUserName(opts);
  const bool by_id = opts.project_name.empty();
  const std::string& project = by_id ? opts.project_id : opts.project_name;
  // The parts escaped and joined, the project last.
  auto name = [&](std::initializer_list<std::string_view> parts, char escape,
                  std::string_view specials, std::string_view separator) {
    std::string out;
    for (std::string_view part : parts) {
      if (!out.empty()) out += separator;
      out += Escaped(part, escape, specials);
    }
    out += separator;
    if (by_id) out += '#';
    out += Escaped(project, escape, specials);
    return out;
  };
  constexpr std::string_view kFolderSpecials = "+_#";
  constexpr std::string_view kSecretSpecials = "%/#";

  Identity id;
  if (access_key) {
    id.user_id = name({opts.access_key_id}, '+', kFolderSpecials, "__");
    id.secret_name = name({opts.access_key_id}, '%', kSecretSpecials, "/");
    id.credential_salt = opts.access_key_id + "_" + opts.secret_access_key;
  } else {
    id.user_id = opts.domain_name == user
                     ? name({opts.domain_name}, '+', kFolderSpecials, "_")
                     : name({opts.domain_name, user}, '+', kFolderSpecials, "_");
    id.secret_name = name({opts.domain_name, user}, '%', kSecretSpecials, "/");
    id.credential_salt = user + "_" + opts.password;
  }
  // Earlier versions joined the parts with "_" as they were: only a name of two parts without
  // "_" in either is one identity's.
  const std::string& account = access_key ? opts.access_key_id : opts.domain_name;
  if ((access_key || opts.domain_name == user) && account.find('_') == std::string::npos &&
      project.find('_') == std::string::npos) {
    id.earlier_secret_name = account + "_" + project;
  }
  id.scope = ScopeOf(opts, method);
  return id;
}

}  // namespace zeb::pkg::token
