/*
 * Stands in for a network transport: RoundTrip notes each request whose body it could read, then
 * takes the oldest queued reply, or a copy of the standing answer when none is left. The Reply
 * defined here labels its response as JSON and adds it to the end of that queue.
 */
#include "platform/testing/fake_transport.h"

namespace zeb::platform::testing {

std::string FakeTransport::Sent::Text() const {
  return method + " " + url + "\n" + header.Render() + "\n" + body;
}

platform::base::Result<platform::http::Response> FakeTransport::RoundTrip(
    platform::http::Request& req, const platform::http::TransportOptions& opts) {
  Sent s{req.method, req.url.String(), req.header, "", opts};
  if (req.body) {
    // A body that fails to read ends the call with that error; nothing is recorded and no queued
    // reply is used up.
    auto body = platform::http::ReadAll(*req.body);
    if (!body.ok()) return body.error();
    s.body = std::move(*body);
  }
  sent.push_back(std::move(s));
  if (replies.empty()) return otherwise;
  auto reply = std::move(replies.front());
  replies.pop_front();
  return reply;
}

// GCC 12 warns about the inactive member of the result's variant when inlining the move.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void FakeTransport::Reply(int status, std::string body, const std::vector<std::string>& tokens) {
  platform::http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.header.Add("Content-Type", "application/json");
  for (const auto& t : tokens) r.header.Add("X-Subject-Token", t);
  replies.push_back(std::move(r));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace zeb::platform::testing
