// The one rule for which method a set of token options authenticates with and whom it names.
// The token path, the cache, the exec entry and the kubeconfig entry names all follow it, so that
// a name never speaks for another account than the entry logs in as.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/token/options.h"
#include "platform/base/error.h"

namespace zeb::pkg::token {

enum class Method {
  kPassword,
  kAccessKey,
};

// Where the password or secret access key is kept (--secret-store).
enum class StoreKind {
  kKubeconfig,  // the secret stays in the user entry's environment (or in the caller's)
  kFile,        // ~/.zeb/credentials
  kKeyring,     // the desktop's Secret Service
  kPrompt,      // nowhere: asked on the terminal when a token must be fetched
};

// The values of --secret-store, in the order of StoreKind.
inline constexpr std::array<std::string_view, 4> kStoreNames = {"kubeconfig", "file", "keyring",
                                                                "prompt"};

// An empty name is the default, kubeconfig.
platform::base::Result<StoreKind> ParseStoreKind(std::string_view name);
std::string_view StoreName(StoreKind kind);

// The access-key method when an access key ID is given with its secret key, or with a secret
// store (file or keyring) to read the key from; else the password method. So a lone access key ID
// does not switch it, and a password in the environment cannot turn an entry of a stored key into
// a password login. A store name that is none counts as no store here; Resolve refuses it.
Method MethodOf(const Options& opts);

// The method of the secret that a store keeps for the options: MethodOf as with a store named.
// What `logout`, given no secret, names.
Method StoredSecretMethod(const Options& opts);

// The user name that the password method logs in with: the domain name when none is given.
const std::string& PasswordUserName(const Options& opts);

// Whom tokens are issued to: names the identity's cache directory and its stored secret, and ties
// a cached token to the secret credentials. Needs no network.
//
// Each name is made of parts (the access key ID, or the domain and the user name, then the
// project), each escaped so that no two identities share a name: the project is its name, or "#"
// and its ID when no name is given.
struct Identity {
  // The cache directory, one path element, with "_" between the parts: "<domain>_<project>" for
  // the password method when the user name is the domain name, else "<domain>_<user>_<project>";
  // "<access key ID>__<project>" for the access-key method. In a part, "+", "_" and "#" are
  // written "+2B", "+5F" and "+23".
  std::string user_id;
  // Differs whenever the secret credentials differ: "<access key ID>_<secret key>" or
  // "<user>_<password>". Never written.
  std::string credential_salt;
  // Where and for what tokens are asked: the method, the URL the request goes to, the domain, the
  // account and the project as the request names it (by ID, by name, or both). A token serves
  // only the scope it was issued for. Unambiguous whatever the values hold; never shown.
  std::string scope;
};

// The identity of `opts` authenticating with `method`.
Identity IdentityOf(const Options& opts, Method method);

// What the secret of an identity is filed under in a store (a section of the credentials file,
// a keyring item), made of the same parts as its Identity.
struct SecretName {
  // "<domain>/<user>/<project>" or "<access key ID>/<project>"; in a part, "%", "/" and "#" are
  // written "%25", "%2F" and "%23".
  std::string name;
  // The name that earlier versions filed the secret under, where no other identity can have
  // had it: "<domain>_<project>" (the user name being the domain name) or "<access key
  // ID>_<project>", neither part holding "_". Nothing otherwise.
  std::optional<std::string> earlier;
};

SecretName SecretNameOf(const Options& opts, Method method);

// Identity::credential_salt of the secret that `opts` hold for `method`.
std::string CredentialSalt(const Options& opts, Method method);

// Who authenticates and where, resolved once from a run's options at the command's edge and
// handed down: the stored secret, the token source, the cache and the exec entry all follow it.
struct Principal {
  Method method = Method::kPassword;
  StoreKind store = StoreKind::kKubeconfig;
  // The account that entry names carry: the access key ID for the access-key method, the user
  // name of the password method otherwise.
  std::string account;
  std::string project;  // the project name, or the ID when no name is given
  // The names and the scope; the credential salt is that of the secret the options held then (a
  // stored secret is read later: CredentialSalt).
  Identity identity;
  // Where the secret is filed; only with a store of its own (file or keyring).
  SecretName secret;
};

// Fails for an unknown store name, then as DeriveProjectName does (which may set project_name).
platform::base::Result<Principal> Resolve(Options& opts);

}  // namespace zeb::pkg::token
