// Token acquisition: the token record, the token source interface, the choice of the source for
// a set of options, and the credential document that the token command prints.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/token/identity.h"
#include "pkg/token/options.h"
#include "platform/base/error.h"
#include "platform/os/os.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// One token as issued by IAM. Stored in the cache file under the keys "Token" and "ExpiredAt".
struct Token {
  std::string text;                        // the bearer token, exactly as issued
  platform::timeutil::Instant expires_at;  // in the offset in which it was received; zero: unknown
};

// Where tokens come from: IAM (a source per method) or the on-disk cache in front of one.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual platform::base::Result<Token> GetToken() = 0;
};

// The first steps of the check: the IAM endpoint is given, and a project is named or
// project_name is set from the region of the IAM endpoint.
platform::base::Status DeriveProjectName(Options& opts);

// Refuses a name that the options' method sends or files a secret under (the access key ID, or
// the domain and user names; the project) when it is not UTF-8 text, naming its flag.
platform::base::Status CheckNamesAreText(const Options& opts);

// Checks the options; may set project_name from the region of the IAM endpoint.
platform::base::Status ValidateTokenOptions(Options& opts);

// What NewTokenSource takes from its surroundings; tests replace it.
struct SourceEnv {
  platform::os::HomeDirFunc home_dir = platform::os::HomeDir;
  // The client (kubectl) runs this as its credential plugin: it passed KUBERNETES_EXEC_INFO.
  bool for_client = false;
  // With a secret store: reads the secret into the options. With the cache it is read only when
  // a token must be fetched, and a cached token is tied to the store instead of the secret:
  // storing or removing the secret ends it (pkg/secrets).
  std::function<platform::base::Status(Options&, const Principal&)> read_secret;
  // Makes the source that asks IAM for the method's token, from options that have been checked:
  // NewRemoteSource, or in the program kubectl runs one that hands the run over to the complete
  // program (which links the HTTP stack). Needed only when the token is fetched.
  std::function<platform::base::Result<std::unique_ptr<TokenSource>>(Options&, Method)> make_remote;
};

// The source of `method` that asks IAM over HTTPS; sets user_name in the options for the
// password method.
platform::base::Result<std::unique_ptr<TokenSource>> NewRemoteSource(Options& opts, Method method);

// Validates, takes the method and the identity of `who` (resolved from `opts` before a stored
// secret was read into them), and puts the on-disk cache in front of the method's source when
// caching is on (creating the cache root). May set user_name in the caller's record.
platform::base::Result<std::unique_ptr<TokenSource>> NewTokenSource(Options& opts, Principal who,
                                                                    const SourceEnv& env = {});
// The same, resolving `opts` first (Resolve); may set project_name too.
platform::base::Result<std::unique_ptr<TokenSource>> NewTokenSource(Options& opts,
                                                                    const SourceEnv& env = {});

inline constexpr char kExecCredentialAPIVersion[] = "client.authentication.k8s.io/v1beta1";
inline constexpr char kExecCredentialAPIVersionV1[] = "client.authentication.k8s.io/v1";

// The API version of the document to print, from the KUBERNETES_EXEC_INFO value that the client
// passed: its ExecCredential's apiVersion when that is v1 or v1beta1, else v1beta1.
std::string_view ExecCredentialAPIVersion(const std::optional<std::string>& exec_info);
// The same answer through the JSON parser, which ExecCredentialAPIVersion leaves every document
// to that is not of the plain form clients write.
std::string_view ParsedExecCredentialAPIVersion(std::string_view exec_info);

// The member of KUBERNETES_EXEC_INFO's document that holds the client's request, by the name the
// client gives it.
inline constexpr char kExecInfoRequestMember[] =
    "sp"
    "ec";

// Whether the client says that the person at its terminal may be asked (the request's
// "interactive" is true); false for anything else, no value and text that is not JSON too.
bool ExecInfoInteractive(const std::optional<std::string>& exec_info);

// The ExecCredential document of a token, in the given API version.
platform::base::Result<std::string> FormatExecCredential(
    const Token& token, std::string_view api_version = kExecCredentialAPIVersion);

// The longest token accepted. Tokens of the identity service run from a few hundred bytes to a
// few KiB, self-contained signed ones to about 20 KiB; twice that leaves room, while staying
// well inside what HTTP servers take in one request header and what libcurl reads in one
// response header line (100 KiB).
inline constexpr size_t kMaxTokenBytes = 32 * 1024;

// Fails for a token that must not reach a client: empty, longer than kMaxTokenBytes, or holding
// what an HTTP header value cannot carry or a terminal would not show as it is (invalid UTF-8,
// control, format or bidirectional control characters).
platform::base::Status CheckTokenText(std::string_view text);

// The error of an exchange with IAM that gave no response: a header line too long for the HTTP
// library is the token's, and is reported as a token too long.
platform::base::Error ExchangeError(platform::base::Error failed);

}  // namespace zeb::pkg::token
