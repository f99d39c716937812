// The token options: flags on a command, keys of the option registry, environment variables.
// One table (Table()) holds every option; registration, binding and the manual pages read it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pkg/token/token.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::options {

inline constexpr char kDomainName[] = "token.domain-name";
inline constexpr char kUserName[] = "token.user-name";
inline constexpr char kPassword[] = "token.password";
inline constexpr char kAccessKeyID[] = "token.access-key-id";
inline constexpr char kSecretAccessKey[] = "token.secret-access-key";
inline constexpr char kProjectID[] = "token.project-id";
inline constexpr char kProjectName[] = "token.project-name";
inline constexpr char kIAMEndpoint[] = "token.iam-endpoint";
inline constexpr char kInsecureSkipTLSVerify[] = "token.insecure-skip-tls-verify";
inline constexpr char kCache[] = "token.cache";
inline constexpr char kTokenOnly[] = "token.token-only";
inline constexpr char kZEBEndpoint[] = "kubeconfig.zeb-endpoint";

// Which commands take an option.
enum class Group {
  kToken,       // `token` and `generate-kubeconfig`
  kKubeconfig,  // `generate-kubeconfig` only
};

// One option: its flag, its registry key, its environment variable (empty: none), whether it
// is a boolean, its default as text, its help text and whether the flag must be given.
struct Option {
  std::string_view flag;
  const char* key;
  std::string_view env;
  bool is_bool;
  std::string_view default_value;
  std::string_view usage;
  Group group;
  bool required = false;
};

// Every option, in the order its flag is registered.
std::span<const Option> Table();

// The environment variable bound to a token option's flag; empty for any other flag.
std::string_view EnvironmentVariable(std::string_view flag);

// Registration, at start-up: the flags of a group on `cmd`.
void TokenOptions(platform::cli::Command& cmd);
void KubeconfigOptions(platform::cli::Command& cmd);

// Binding to the flags of the running command, as the first step of its run.
void BindTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry);
void BindKubeconfigOptions(platform::cli::Command& cmd, platform::config::Registry& registry);

// Reads the bound token options into a new record (token-only is not part of it).
pkg::token::TokenGeneratorOptions ReadTokenOptions(const platform::config::Registry& registry);

}  // namespace zeb::cmd::options
