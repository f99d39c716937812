// Logging out: the cached token and the stored secret of an identity (or of every identity) go.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pkg/secrets/store.h"
#include "platform/base/error.h"

namespace zeb::pkg::secrets {

// Removes the token cache directory of `identity` (everything kept there for it) and its secret
// in the credentials file and in the desktop keyring; every identity's when `identity` is
// nothing. `report` gets one line for each thing removed, or one saying that there was nothing.
// The keyring is left alone when there is no session bus or no Secret Service on it (nothing
// could be stored there then). Goes on after a failure (a token cache directory that cannot be
// removed included), and fails with the first, the others as notes.
platform::base::Status Logout(const std::optional<LogoutTarget>& identity, const StoreEnv& env,
                              const std::function<void(const std::string&)>& report);

}  // namespace zeb::pkg::secrets
