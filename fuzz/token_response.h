// The one shape of the fuzz targets of a token source's handling of what IAM answers: the
// endpoint (first line) and the status, headers and body of the answer (the rest, as
// ParseResponse reads it) through a fake transport. A token must be usable and format as a valid
// credential document that holds it unchanged; the secret never shows in an error or a log line
// (nor in a request, where the method does not send it); server text never drives the terminal
// from an error or a log line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "pkg/token/token.h"
#include "platform/testing/fake_transport.h"

namespace zeb::fuzz {

struct TokenResponseTarget {
  std::string_view secret;
  bool secret_is_sent = false;  // the password method sends it in the request body
  // The source under test for `endpoint`, asking `transport`.
  std::function<std::unique_ptr<pkg::token::TokenSource>(const std::string& endpoint,
                                                         platform::http::Transport& transport)>
      make_source;
};

inline int RunTokenResponse(const TokenResponseTarget& target, const uint8_t* data, size_t size) {
  LogLines& logs = LogLines::Get();
  logs.Reset();
  std::string_view text = AsText(data, size);
  if (text.find(target.secret) != std::string_view::npos) return 0;
  std::string endpoint(TakeLine(text));
  if (HasTerminalControl(endpoint)) return 0;

  platform::testing::FakeTransport transport;
  transport.otherwise = CannedAnswer(text);
  auto got = target.make_source(endpoint, transport)->GetToken();
  if (got.ok()) {
    Check(pkg::token::CheckTokenText(got->text).ok(), "an unusable token passed");
    auto doc = pkg::token::FormatExecCredential(*got);
    Check(doc.ok(), "a received token cannot be formatted");
    auto parsed = nlohmann::json::parse(*doc, nullptr, false);
    Check(!parsed.is_discarded(), "the credential document is not JSON");
    Check(parsed["status"]["token"] == got->text, "the document changed the token");
  } else {
    Check(got.error().message().find(target.secret) == std::string::npos,
          "the secret reached an error message");
    Check(!HasTerminalControl(got.error().message()),
          "server text reached an error message unescaped");
  }
  if (!target.secret_is_sent) {
    for (const auto& sent : transport.sent) {
      Check(sent.Text().find(target.secret) == std::string::npos, "the secret was sent");
    }
  }
  Check(logs.text().find(target.secret) == std::string::npos, "the secret reached a log line");
  Check(!HasTerminalControl(logs.text()), "server text reached a log line unescaped");
  return 0;
}

}  // namespace zeb::fuzz
