// An HTTP transport for tests and fuzz targets: it records every request as it would go on the
// wire and answers from a queue, then with a standing answer. Free of gtest, so that fuzz
// targets link it too.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/client.h"
#include "platform/http/request.h"

namespace zeb::platform::testing {

class FakeTransport : public platform::http::Transport {
 public:
  struct Sent {
    std::string method;
    std::string url;
    platform::http::Header header;
    std::string body;
    platform::http::TransportOptions opts;
    // The request line, the headers and the body as one text.
    std::string Text() const;
  };

  platform::base::Result<platform::http::Response> RoundTrip(
      platform::http::Request& req, const platform::http::TransportOptions& opts) override;

  // Queues one answer.
  void Reply(platform::base::Result<platform::http::Response> answer) {
    replies.push_back(std::move(answer));
  }
  // Queues an answer with a status, a body and an "X-Subject-Token" header per token.
  void Reply(int status, std::string body, const std::vector<std::string>& tokens = {});

  std::vector<Sent> sent;
  std::deque<platform::base::Result<platform::http::Response>> replies;
  // The answer once the queue is empty.
  platform::base::Result<platform::http::Response> otherwise =
      platform::base::Error("no reply queued");
};

}  // namespace zeb::platform::testing
