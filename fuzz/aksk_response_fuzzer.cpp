// The access-key getter's handling of what IAM answers: the endpoint (first line) and the status,
// headers and body of the answer (the rest, as zeb::fuzz::ParseResponse reads it) through a canned
// transport. A token must format as a valid credential document; the secret key must never be
// sent, nor show in an error or a log line.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/aksk.h"
#include "pkg/token/token.h"

namespace {

constexpr char kSecretKey[] = "sk-Secr3t-0815";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines& logs = zeb::fuzz::LogLines::Get();
  logs.Reset();
  std::string_view text = zeb::fuzz::AsText(data, size);
  if (text.find(kSecretKey) != std::string_view::npos) return 0;
  std::string endpoint(zeb::fuzz::TakeLine(text));

  static const zeb::fuzz::FixedClock clock(
      zeb::platform::timeutil::Instant::FromUnix(1700000000, 500000000));
  zeb::fuzz::CannedTransport transport(zeb::fuzz::ParseResponse(text));
  zeb::pkg::token::akskTokenImp getter(clock, transport, endpoint, "AKFUZZ", kSecretKey, "region-1",
                                       "", false);

  auto got = getter.GetToken();
  if (got.ok()) {
    zeb::fuzz::Check(*got != nullptr, "neither a token nor an error");
    auto doc = zeb::pkg::token::FormatExecCredential(got->get());
    zeb::fuzz::Check(doc.ok(), "a received token cannot be formatted");
    auto parsed = nlohmann::json::parse(*doc, nullptr, false);
    zeb::fuzz::Check(!parsed.is_discarded(), "the credential document is not JSON");
    zeb::fuzz::Check(parsed["status"]["token"].is_string(), "the document has no token text");
  } else {
    zeb::fuzz::Check(got.error().message().find(kSecretKey) == std::string::npos,
                     "the secret key reached an error message");
  }
  zeb::fuzz::Check(transport.sent().find(kSecretKey) == std::string::npos,
                   "the secret key was sent");
  zeb::fuzz::Check(logs.text().find(kSecretKey) == std::string::npos,
                   "the secret key reached a log line");
  return 0;
}
