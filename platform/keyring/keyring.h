// The system's keyring. On Linux, the desktop's Secret Service (org.freedesktop.secrets on the
// session D-Bus) through libsecret, which is loaded with dlopen on the first call, so that a
// program that never asks for a secret never maps it; every call is bounded in time, and no
// unlock prompt appears unless the caller allows it. On Windows, the Credential Manager: one
// generic credential per item, whose target name is the schema followed by the item's attributes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/os/os.h"

namespace zeb::platform::keyring {

// The attributes that name an item, in the order of the schema.
using Attributes = std::vector<std::pair<std::string, std::string>>;

struct KeyringOptions {
  // The schema's name; every attribute of an item is one of `attribute_names`.
  std::string schema;
  std::vector<std::string> attribute_names;
  // The bound of each operation (connecting included). An unlock prompt has `prompt_timeout`.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
  std::chrono::milliseconds prompt_timeout = std::chrono::seconds(120);
  // Whether the Secret Service may show a prompt to unlock a locked collection; without it a
  // locked collection is an error.
  bool may_prompt = false;
  // A larger secret from the service is an error, not a secret.
  size_t max_secret_bytes = 64 * 1024;
  std::string library = "libsecret-1.so.0";
  // Where the session bus address is read from.
  platform::os::EnvLookup env = platform::os::GetEnv;
};

// Every call fails with Error::Code::kNoService when the bus has no Secret Service to ask.
class Keyring {
 public:
  explicit Keyring(KeyringOptions options);
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // The secret of the item with exactly these attributes; nothing only when the service says it
  // has no such item. Anything else that keeps the secret from us is an error that says what.
  platform::base::Result<std::optional<std::string>> Lookup(const Attributes& attributes);
  // Stores (or replaces) the item with these attributes in the default collection.
  platform::base::Status Store(const Attributes& attributes, const std::string& label,
                               const std::string& secret);
  // Removes every item whose attributes include `match`; gives the attributes of each removed.
  platform::base::Result<std::vector<Attributes>> Remove(const Attributes& match);

 private:
  struct Session;
  platform::base::Result<Session*> Open();

  KeyringOptions options_;
  std::unique_ptr<Session> session_;
};

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus when
// it exists; an error naming what is missing otherwise. Checked before libsecret is loaded, so
// that no bus is ever started on the program's behalf.
platform::base::Result<std::string> SessionBusAddress(const platform::os::EnvLookup& env);

// Whether the keyring can be reached without starting anything on the program's behalf: on Linux
// a session bus (SessionBusAddress); on Windows always.
platform::base::Status Reachable(const platform::os::EnvLookup& env);

// How messages name the keyring: "the desktop keyring (Secret Service)".
std::string_view KeyringName();

}  // namespace zeb::platform::keyring
