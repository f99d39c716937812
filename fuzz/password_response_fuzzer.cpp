// The password getter's handling of what IAM answers: the endpoint (first line) and the status,
// headers and body of the answer (the rest, as zeb::fuzz::ParseResponse reads it) through a canned
// transport. A token must format as a valid credential document; the password must never show
// in an error or a log line.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/password.h"
#include "pkg/token/token.h"

namespace {

constexpr char kPassword[] = "pw-Secr3t-4711";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines& logs = zeb::fuzz::LogLines::Get();
  logs.Reset();
  std::string_view text = zeb::fuzz::AsText(data, size);
  if (text.find(kPassword) != std::string_view::npos) return 0;
  std::string endpoint(zeb::fuzz::TakeLine(text));

  zeb::fuzz::CannedTransport transport(zeb::fuzz::ParseResponse(text));
  zeb::pkg::token::PasswordAuthOptions opts;
  opts.IdentityEndpoint = endpoint;
  opts.Username = "alice";
  opts.Password = kPassword;
  opts.DomainName = "dom";
  opts.ProjectName = "region-1";
  zeb::pkg::token::passwordTokenImp getter(opts, false, transport);

  auto got = getter.GetToken();
  if (got.ok()) {
    zeb::fuzz::Check(*got != nullptr, "neither a token nor an error");
    auto doc = zeb::pkg::token::FormatExecCredential(got->get());
    zeb::fuzz::Check(doc.ok(), "a received token cannot be formatted");
    auto parsed = nlohmann::json::parse(*doc, nullptr, false);
    zeb::fuzz::Check(!parsed.is_discarded(), "the credential document is not JSON");
    zeb::fuzz::Check(parsed["status"]["token"].is_string(), "the document has no token text");
  } else {
    zeb::fuzz::Check(got.error().message().find(kPassword) == std::string::npos,
                     "the password reached an error message");
  }
  zeb::fuzz::Check(logs.text().find(kPassword) == std::string::npos,
                   "the password reached a log line");
  return 0;
}
