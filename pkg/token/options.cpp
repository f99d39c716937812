#include "pkg/token/options.h"

#include <array>
#include <cstdlib>

#include "pkg/cloud/endpoints.h"

namespace zeb::pkg::token {

namespace {

// clang-format off
constexpr std::array kTable = {
    TokenOption{"domain-name", "DOMAIN_NAME", "token.domain-name", "",
        "IAM domain name, typically your account name", &Options::domain_name},
    TokenOption{"user-name", "USER_NAME", "token.user-name", "",
        "IAM user name. Same as domain-name when using main account, otherwise use iam user name",
        &Options::user_name},
    TokenOption{"password", "PASSWORD", "token.password", "", "IAM user password",
        &Options::password},
    TokenOption{"ak", "ACCESS_KEY_ID", "token.access-key-id", "", "IAM access key ID",
        &Options::access_key_id},
    TokenOption{"sk", "SECRET_ACCESS_KEY", "token.secret-access-key", "", "IAM secret access key",
        &Options::secret_access_key},
    TokenOption{"project-id", "PROJECT_ID", "token.project-id", "",
        "IAM project id, project id and project name should not be empty at same time",
        &Options::project_id},
    TokenOption{"project-name", "PROJECT_NAME", "token.project-name", "",
        "IAM project name, project id and project name should not be empty at same time",
        &Options::project_name},
    TokenOption{"iam-endpoint", "IAM_ENDPOINT", "token.iam-endpoint", cloud::kGlobalIAMEndpoint,
        "Orvane IAM endpoint, i.e. " ZEB_EXAMPLE_IAM_ENDPOINT, &Options::iam_endpoint},
    TokenOption{"insecure-skip-tls-verify", "INSECURE_SKIP_TLS_VERIFY",
        "token.insecure-skip-tls-verify", "false",
        "If true, the iam server's certificate will not be checked for validity.", nullptr,
        &Options::insecure_skip_tls_verify},
    TokenOption{"cache", "CACHE", "token.cache", "true",
        "Cache the token credential on disk until it expires", nullptr, &Options::cache},
    TokenOption{"token-only", "TOKEN_ONLY", "token.token-only", "false",
        "Return token only for other tool integration", nullptr, &Options::token_only},
    // No variable: one left exported in a shell would make every client command ask IAM.
    TokenOption{"refresh", "", "token.refresh", "false",
        "Fetch a new token even when the cache holds one, and cache it", nullptr,
        &Options::refresh},
    TokenOption{"secret-store", "SECRET_STORE", "token.secret-store", "kubeconfig",
        "Where the password or secret access key is kept: kubeconfig (in the user entry; given "
        "by flag or variable), file (~/.zeb/credentials), keyring (the desktop's Secret "
        "Service) or prompt (nowhere: asked on the terminal when kubectl runs token in one). A "
        "secret given by flag or variable wins", &Options::secret_store},
};
// clang-format on

template <typename Field>
const TokenOption& Find(Field TokenOption::*member, Field field) {
  // The member argument picks the column to search, text or boolean, so one loop serves both
  // kinds. The field must not be null: rows of the other kind hold null in that column, and the
  // first of them would match.
  for (const TokenOption& o : kTable) {
    if (o.*member == field) return o;
  }
  // A reference has to be returned, so there is no way to report a miss. A field newly added to
  // Options needs a row before it is looked up here.
  std::abort();  // every field has a row
}

}  // namespace

// The kind is settled first, because a switch row has no text pointer to read through.
std::string TokenOption::Value(const Options& opts) const {
  if (IsBool()) return opts.*boolean ? "true" : "false";
  return opts.*text;
}

// Name and value form a single argument, as in --cache=false, so an empty value or one that starts
// with a dash stays with its flag. Nothing is quoted for a shell, and for the password and sk rows
// the result contains the secret itself.
std::string TokenOption::FlagArgument(const Options& opts) const {
  std::string arg = "--";
  arg += flag;
  arg += '=';
  arg += Value(opts);
  return arg;
}

// A view of constant data that lasts as long as the program, in the order of the rows.
std::span<const TokenOption> TokenOptionTable() { return kTable; }

// The type of the field picks the overload: &Options::password comes here, &Options::cache goes to
// the one for switches.
const TokenOption& OptionOf(std::string Options::*field) { return Find(&TokenOption::text, field); }

const TokenOption& OptionOf(bool Options::*field) { return Find(&TokenOption::boolean, field); }

}  // namespace zeb::pkg::token
