// Where a password or secret access key is kept outside the kubeconfig: which store, what a
// stored secret is filed under (the identity that names the token cache's directory, and the kind
// of secret), and the stores themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/token/identity.h"
#include "pkg/token/options.h"
#include "platform/base/error.h"
#include "platform/os/file.h"
#include "platform/os/os.h"

namespace zeb::pkg::secrets {

using pkg::token::kStoreNames;
using pkg::token::ParseStoreKind;
using pkg::token::StoreKind;
using pkg::token::StoreName;

enum class SecretKind { kPassword, kSecretAccessKey };

// What a stored secret is filed under.
struct SecretRef {
  std::string identity;  // pkg::token::SecretName::name
  SecretKind kind = SecretKind::kPassword;
  // Where an earlier version filed it, read when nothing is filed under `identity`
  // (pkg::token::SecretName::earlier).
  std::optional<std::string> earlier;
  bool operator==(const SecretRef&) const = default;
};

// "password" or "secret access key".
std::string_view SecretKindText(SecretKind kind);

// The secret of the principal's method: the secret access key of the access key ID, or the
// password of the password method's user.
SecretRef SecretOf(const pkg::token::Principal& who);

// What `logout` removes for one identity: its token cache directory and its secret.
struct LogoutTarget {
  std::string cache_dir;  // pkg::token::Identity::user_id
  SecretRef secret;
};

// The identity that the options name for `logout`: the access key ID's when one is given, else
// the password user's; nothing when neither a key ID nor a domain name is given.
std::optional<LogoutTarget> LogoutIdentity(const pkg::token::Options& opts);

// A place where secrets are kept.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Says where, for messages: "the credentials file /home/u/.zeb/credentials".
  virtual std::string Describe() const = 0;
  virtual platform::base::Result<std::optional<std::string>> Get(const SecretRef& ref) = 0;
  virtual platform::base::Status Put(const SecretRef& ref, const std::string& secret) = 0;
  // Removes the secret `ref` names (under its name and the earlier one), or every secret when it
  // is nothing; gives what was removed.
  virtual platform::base::Result<std::vector<SecretRef>> Remove(
      const std::optional<SecretRef>& ref) = 0;
};

// The longest password or secret key that the prompt store takes.
inline constexpr size_t kMaxTypedSecretBytes = 4096;

// What the stores take from their surroundings; tests replace it.
struct StoreEnv {
  platform::os::HomeDirFunc home_dir = platform::os::HomeDir;
  platform::os::EnvLookup env = platform::os::GetEnv;
  const platform::os::FileSystem* file_system = &platform::os::RealFileSystem();
  // Whether the keyring may show its prompt to unlock a locked collection: only for a person at a
  // terminal. Asked only when the keyring is opened (none: never).
  std::function<bool()> may_prompt;
  // For --secret-store=prompt: whether the person at a terminal may be asked (none: no), and the
  // asking (the question, then the answer). Both only when a token must be fetched.
  std::function<bool()> may_ask;
  std::function<platform::base::Result<std::string>(const std::string& question)> ask;
  std::chrono::milliseconds keyring_timeout = std::chrono::seconds(5);
  std::string keyring_library = "libsecret-1.so.0";
  // false: logout leaves the keyring alone, as one it cannot reach (for a test on Windows, where
  // the Credential Manager is the user's own and always there).
  bool use_keyring = true;
};

// The store of a kind other than kubeconfig. Opening touches nothing: the file is read and the
// keyring reached on the first call.
platform::base::Result<std::unique_ptr<SecretStore>> OpenStore(StoreKind kind,
                                                               const StoreEnv& env = {});

// Whether FillStoredSecret would read a secret from a store for these options.
bool ReadsStoredSecret(const pkg::token::Options& opts, const pkg::token::Principal& who);

// For `token`: when `who` names a store other than kubeconfig and the options (resolved into
// `who`) give no secret, reads the one stored for the identity into the record. A secret given by
// flag or variable wins. A missing secret fails, naming the identity and the store and how to
// store it.
platform::base::Status FillStoredSecret(pkg::token::Options& opts, const pkg::token::Principal& who,
                                        const StoreEnv& env = {});

// For `generate-kubeconfig`, once the credentials are validated: stores the options' secret in
// the store `who` names (nothing for kubeconfig), and ends the identity's cached token, which a
// hit serves without reading the store. The error says why and what to use instead.
platform::base::Status StoreSecret(const pkg::token::Options& opts,
                                   const pkg::token::Principal& who, const StoreEnv& env = {});

}  // namespace zeb::pkg::secrets
