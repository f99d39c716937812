#include "cmd/options/options.h"

#include <string>

#include "pkg/token/token.h"
#include "platform/os/os.h"
#include "platform/os/terminal.h"

namespace zeb::cmd::options {

namespace {

void DefineFlag(platform::cli::Command& cmd, std::string_view flag, std::string_view default_value,
                std::string_view usage, bool boolean) {
  if (boolean) {
    cmd.Flags().Bool(flag, default_value == "true", usage);
  } else {
    cmd.Flags().String(flag, default_value, usage);
  }
}

}  // namespace

std::string_view EnvironmentVariable(std::string_view flag) {
  for (const pkg::token::TokenOption& o : pkg::token::TokenOptionTable()) {
    if (o.flag == flag) return o.env;
  }
  return {};
}

void RegisterTokenFlags(platform::cli::Command& cmd) {
  for (const pkg::token::TokenOption& o : pkg::token::TokenOptionTable()) {
    DefineFlag(cmd, o.flag, o.default_value, o.usage, o.IsBool());
  }
}

void RegisterFlags(platform::cli::Command& cmd, std::span<const CommandOption> own) {
  for (const CommandOption& o : own) {
    DefineFlag(cmd, o.flag, o.default_value, o.usage, o.kind == CommandOption::Kind::kBoolean);
    if (o.required) (void)cmd.MarkFlagRequired(std::string(o.flag));  // defined just above
  }
}

void BindTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  for (const pkg::token::TokenOption& o : pkg::token::TokenOptionTable()) {
    registry.Bind(o.key, cmd.Flags().Lookup(o.flag), o.env);
  }
}

void BindOptions(platform::cli::Command& cmd, platform::config::Registry& registry,
                 std::span<const CommandOption> own) {
  for (const CommandOption& o : own) registry.Bind(o.key, cmd.Flags().Lookup(o.flag), o.env);
}

pkg::token::Options ReadTokenOptions(const platform::config::Registry& registry) {
  pkg::token::Options opts;
  for (const pkg::token::TokenOption& o : pkg::token::TokenOptionTable()) {
    if (o.IsBool()) {
      // `o.boolean` and `o.text` are pointers to members, so the table row itself names the field
      // to fill.
      opts.*o.boolean = registry.GetBool(o.key);
    } else {
      opts.*o.text = registry.GetString(o.key);
    }
  }
  return opts;
}

pkg::secrets::StoreEnv StoreEnvironment() {
  pkg::secrets::StoreEnv env;
  env.may_prompt = [] { return platform::os::StandardInputIsTerminal(); };
  // The prompt store asks only where the client says it may, with a terminal to ask on.
  env.may_ask = [] {
    return pkg::token::ExecInfoInteractive(platform::os::GetEnv("KUBERNETES_EXEC_INFO")) &&
           platform::os::StandardInputIsTerminal();
  };
  env.ask = [](const std::string& question) {
    return platform::os::ReadSecretLine(question, pkg::secrets::kMaxTypedSecretBytes);
  };
  return env;
}

}  // namespace zeb::cmd::options
