#include "pkg/secrets/logout.h"

#include <vector>

#include "pkg/token/cache.h"
#include "platform/base/strings.h"
#include "platform/keyring/keyring.h"

namespace zeb::pkg::secrets {

platform::base::Status Logout(const std::optional<LogoutTarget>& identity, const StoreEnv& env,
                              const std::function<void(const std::string&)>& report) {
  using platform::base::Quote;
  std::vector<platform::base::Error> failures;
  bool removed_any = false;
  auto said = [&](const std::string& line) {
    removed_any = true;
    report(line);
  };

  auto home = env.home_dir();
  if (!home.ok()) return home.error();
  auto tokens = pkg::token::RemoveCachedTokens(
      pkg::token::CacheRoot(*home),
      identity ? std::optional<std::string>(identity->cache_dir) : std::nullopt);
  if (tokens.ok()) {
    for (const std::string& dir : tokens->removed) {
      said("Removed the token cache " + platform::base::EscapeControl(dir));
    }
    for (const platform::base::Error& failure : tokens->failures) {
      failures.push_back(failure.Prefixed("cannot remove a token cache: "));
    }
  } else {
    failures.push_back(tokens.error().Prefixed("cannot remove the cached tokens: "));
  }

  std::vector<StoreKind> kinds = {StoreKind::kFile};
  if (env.use_keyring && platform::keyring::Reachable(env.env).ok()) {
    kinds.push_back(StoreKind::kKeyring);
  }
  for (StoreKind kind : kinds) {
    auto store = OpenStore(kind, env);
    auto secrets =
        store.ok()
            ? (*store)->Remove(identity ? std::optional<SecretRef>(identity->secret) : std::nullopt)
            : platform::base::Result<std::vector<SecretRef>>(store.error());
    // A bus without a Secret Service holds no secrets, as no bus does.
    if (!secrets.ok() && secrets.error().Is(platform::base::Error::Code::kNoService)) continue;
    if (!secrets.ok()) {
      failures.push_back(secrets.error().Prefixed(
          "cannot remove the secrets in " +
          (store.ok() ? (*store)->Describe() : std::string(StoreName(kind))) + ": "));
      continue;
    }
    for (const SecretRef& ref : *secrets) {
      said("Removed the " + std::string(SecretKindText(ref.kind)) + " of " + Quote(ref.identity) +
           " from " + (*store)->Describe());
    }
  }

  if (!removed_any && failures.empty()) {
    report(identity ? "Nothing to remove for " + Quote(identity->secret.identity)
                    : "Nothing to remove");
  }
  if (failures.empty()) return platform::base::OkStatus();
  platform::base::Error first = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) {
    first = std::move(first).WithNote(failures[i].message());
  }
  return first;
}

}  // namespace zeb::pkg::secrets
