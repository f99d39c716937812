// The password getter's handling of what IAM answers: the endpoint (first line) and the status,
// headers and body of the answer (the rest, as zeb::fuzz::ParseResponse reads it) through a fake
// transport. A token must be usable and format as a valid credential document; the password must
// never show in an error or a log line, and server text never drives the terminal.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/password.h"
#include "pkg/token/token.h"
#include "platform/testing/fake_transport.h"

namespace {

constexpr char kPassword[] = "pw-Secr3t-4711";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines& logs = zeb::fuzz::LogLines::Get();
  logs.Reset();
  std::string_view text = zeb::fuzz::AsText(data, size);
  if (text.find(kPassword) != std::string_view::npos) return 0;
  std::string endpoint(zeb::fuzz::TakeLine(text));
  if (zeb::fuzz::HasTerminalControl(endpoint)) return 0;

  zeb::platform::testing::FakeTransport transport;
  transport.otherwise = zeb::fuzz::CannedAnswer(text);
  zeb::pkg::token::PasswordTokenSource getter({.iam_endpoint = endpoint,
                                               .domain_name = "dom",
                                               .user_name = "alice",
                                               .password = kPassword,
                                               .project_name = "region-1"},
                                              transport);

  auto got = getter.GetToken();
  if (got.ok()) {
    zeb::fuzz::Check(zeb::pkg::token::CheckTokenText(got->text).ok(), "an unusable token passed");
    auto doc = zeb::pkg::token::FormatExecCredential(*got);
    if (doc.ok()) {
      auto parsed = nlohmann::json::parse(*doc, nullptr, false);
      zeb::fuzz::Check(!parsed.is_discarded(), "the credential document is not JSON");
      zeb::fuzz::Check(parsed["status"]["token"] == got->text, "the document changed the token");
    }
  } else {
    zeb::fuzz::Check(got.error().message().find(kPassword) == std::string::npos,
                     "the password reached an error message");
    zeb::fuzz::Check(!zeb::fuzz::HasTerminalControl(got.error().message()),
                     "server text reached an error message unescaped");
  }
  zeb::fuzz::Check(logs.text().find(kPassword) == std::string::npos,
                   "the password reached a log line");
  return 0;
}
