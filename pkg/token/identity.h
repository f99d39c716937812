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

// Whether the options name a store of their own for the secret (file, keyring, or the prompt,
// which keeps it nowhere). A name that is none counts as no store here; it is refused before
// anything is read or sent.
bool NamesSecretStore(const Options& opts);

// The access-key method when an access key ID is given with its secret key, or with a secret
// store to read the key from; else the password method. So a lone access key ID does not switch
// it, and a password in the environment cannot turn an entry of a stored key into a password
// login.
Method MethodOf(const Options& opts);

// The user name that the password method logs in with: the domain name when none is given.
const std::string& PasswordUserName(const Options& opts);

// The account that entry names carry: the access key ID for the access-key method, the user
// name of the password method otherwise.
const std::string& Account(const Options& opts);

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
  // What a stored secret is filed under (a section of the credentials file, a keyring item):
  // "<domain>/<user>/<project>" or "<access key ID>/<project>"; in a part, "%", "/" and "#" are
  // written "%25", "%2F" and "%23".
  std::string secret_name;
  // The name that earlier versions filed the secret under, where no other identity can have
  // had it: "<domain>_<project>" (the user name being the domain name) or "<access key
  // ID>_<project>", neither part holding "_". Nothing otherwise.
  std::optional<std::string> earlier_secret_name;
};

Identity IdentityOf(const Options& opts);
// The identity of `opts` authenticating with `method`.
Identity IdentityOf(const Options& opts, Method method);

}  // namespace zeb::pkg::token
