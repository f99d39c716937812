// The options of token acquisition: one record, and one table that gives for each option its
// flag, environment variable, registry key, default, help text and the field of the record it
// fills. Flag registration, binding, reading, the exec entry's arguments and the manual pages all
// read the table, so a flag or variable name is written only there.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zeb::pkg::token {

struct Options {
  std::string iam_endpoint;
  bool insecure_skip_tls_verify = false;
  bool cache = false;
  std::string domain_name;
  std::string user_name;
  std::string password;
  std::string access_key_id;
  std::string secret_access_key;
  std::string project_id;
  std::string project_name;
  bool token_only = false;
  // Fetch a new token even when the cache holds a fresh one (and store it).
  bool refresh = false;
  // Where the password or secret access key is kept when no flag or variable gives it: a name of
  // pkg/secrets/store.h.
  std::string secret_store;
};

// One token option; exactly one of `text` and `boolean` is set.
struct TokenOption {
  std::string_view flag;
  std::string_view env;
  std::string_view key;            // the option registry's key
  std::string_view default_value;  // as text; "true" or "false" for a boolean
  std::string_view usage;
  std::string Options::*text = nullptr;
  bool Options::*boolean = nullptr;

  bool IsBool() const { return boolean != nullptr; }
  // The option's value in `opts` as text: booleans as "true" or "false".
  std::string Value(const Options& opts) const;
  // "--<flag>=<value>" with the option's value in `opts`.
  std::string FlagArgument(const Options& opts) const;
};

// Every token option, in the order its flag is registered.
std::span<const TokenOption> TokenOptionTable();

// The row of a field of Options.
const TokenOption& OptionOf(std::string Options::*field);
const TokenOption& OptionOf(bool Options::*field);

}  // namespace zeb::pkg::token
