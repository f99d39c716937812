// The token options: flags on a command, keys of the option registry, environment variables.
#pragma once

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

// Registration, at start-up.
void BasicTokenOptions(platform::cli::Command& cmd);
void TokenOptions(platform::cli::Command& cmd);
void KubeconfigOptions(platform::cli::Command& cmd);

// Binding to the flags of the running command, as the first step of its run.
void BindBasicTokenOptions(platform::cli::Command& cmd,
                           platform::config::Registry& registry = platform::config::Global());
void BindTokenOptions(platform::cli::Command& cmd,
                      platform::config::Registry& registry = platform::config::Global());
void BindKubeconfigOptions(platform::cli::Command& cmd,
                           platform::config::Registry& registry = platform::config::Global());

// The environment variable bound to a token option's flag; empty for any other flag.
std::string_view EnvironmentVariable(std::string_view flag);

// Reads the bound token options into a new record (token-only is not part of it).
pkg::token::TokenGeneratorOptions ReadTokenOptions(
    const platform::config::Registry& registry = platform::config::Global());

}  // namespace zeb::cmd::options
