// The access-key getter's handling of what IAM answers: the endpoint (first line) and the status,
// headers and body of the answer (the rest, as zeb::fuzz::ParseResponse reads it) through a fake
// transport. A token must be usable and format as a valid credential document; the secret key
// must never be sent, nor show in an error or a log line, and server text never drives the
// terminal.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/aksk.h"
#include "pkg/token/token.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_transport.h"

namespace {

constexpr char kSecretKey[] = "sk-Secr3t-0815";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines& logs = zeb::fuzz::LogLines::Get();
  logs.Reset();
  std::string_view text = zeb::fuzz::AsText(data, size);
  if (text.find(kSecretKey) != std::string_view::npos) return 0;
  std::string endpoint(zeb::fuzz::TakeLine(text));
  if (zeb::fuzz::HasTerminalControl(endpoint)) return 0;

  static const zeb::platform::testing::FakeClock clock(
      zeb::platform::timeutil::Instant{1700000000, 500000000});
  zeb::platform::testing::FakeTransport transport;
  transport.otherwise = zeb::fuzz::CannedAnswer(text);
  zeb::pkg::token::AccessKeyTokenSource getter({.iam_endpoint = endpoint,
                                                .access_key_id = "AKFUZZ",
                                                .secret_access_key = kSecretKey,
                                                .project_name = "region-1"},
                                               clock, transport);

  auto got = getter.GetToken();
  if (got.ok()) {
    zeb::fuzz::Check(zeb::pkg::token::CheckTokenText(got->text).ok(), "an unusable token passed");
    auto doc = zeb::pkg::token::FormatExecCredential(*got);
    zeb::fuzz::Check(doc.ok(), "a received token cannot be formatted");
    auto parsed = nlohmann::json::parse(*doc, nullptr, false);
    zeb::fuzz::Check(!parsed.is_discarded(), "the credential document is not JSON");
    zeb::fuzz::Check(parsed["status"]["token"] == got->text, "the document changed the token");
  } else {
    zeb::fuzz::Check(got.error().message().find(kSecretKey) == std::string::npos,
                     "the secret key reached an error message");
    zeb::fuzz::Check(!zeb::fuzz::HasTerminalControl(got.error().message()),
                     "server text reached an error message unescaped");
  }
  for (const auto& sent : transport.sent) {
    zeb::fuzz::Check(sent.Text().find(kSecretKey) == std::string::npos, "the secret key was sent");
  }
  zeb::fuzz::Check(logs.text().find(kSecretKey) == std::string::npos,
                   "the secret key reached a log line");
  zeb::fuzz::Check(!zeb::fuzz::HasTerminalControl(logs.text()),
                   "server text reached a log line unescaped");
  return 0;
}
