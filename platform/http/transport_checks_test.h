// Checks that every transport must pass alike against the fake IAM service (tests/fakes), shared
// by the tests of the libcurl and the WinHTTP transport. For GoogleTest files only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/strings.h"
#include "platform/http/client.h"

namespace zeb::platform::http::checks {

inline Request MakeRequest(const std::string& method, const std::string& url,
                           std::string body = "") {
  auto req = NewRequest(method, url, body.empty() ? nullptr : std::make_unique<BytesBody>(body));
  EXPECT_TRUE(req.ok()) << url;
  return std::move(*req);
}

// The values of a header of a request that the fake recorded, whatever the case of its name.
inline std::vector<std::string> HeaderValues(const nlohmann::json& recorded,
                                             const std::string& name) {
  std::vector<std::string> out;
  for (const auto& h : recorded["headers"]) {
    if (platform::base::ToLowerAscii(h[0].get<std::string>()) ==
        platform::base::ToLowerAscii(name)) {
      out.push_back(h[1]);
    }
  }
  return out;
}

// How a check reaches the fake: the URL of a path, and the answer queued for the next request.
struct FakeIam {
  std::function<std::string(const std::string& path)> url;
  std::function<void(const nlohmann::json& answer)> next;
};

// Both profiles bound the wait for the response headers (the access-key one at 15 s, the
// password one at 60 s) and the whole exchange, also against a body that trickles in; the limits
// are shortened here.
inline void CheckSilentOrDrippingServerIsCutOff(Transport& transport, const FakeIam& iam) {
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::string reason;
  } cases[] = {
      {"silent after the request", {{"hang", true}}, "timeout awaiting response headers"},
      {"body one byte a second",
       {{"status", 201}, {"body", "{\"token\":{}}"}, {"drip_seconds", 1}},
       "timeout: no complete response within 2500 milliseconds"},
  };
  for (const auto& c : cases) {
    for (auto opts :
         {TransportOptions::PasswordProfile(true), TransportOptions::AccessKeyProfile(true)}) {
      SCOPED_TRACE(std::string(c.name) + (opts.proxy_from_environment ? ", password" : ", key"));
      iam.next(c.answer);
      opts.response_header_timeout_ms = 1000;
      opts.total_timeout_ms = 2500;
      Request req = MakeRequest("POST", iam.url("/v3/auth/tokens"), R"({"secret":"body"})");
      auto start = std::chrono::steady_clock::now();
      auto resp = transport.RoundTrip(req, opts);
      auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "Post \"" + iam.url("/v3/auth/tokens") + "\": " + c.reason);
      EXPECT_GE(took, std::chrono::milliseconds(1000));
      EXPECT_LT(took, std::chrono::seconds(5));
    }
  }
}

// Nothing a server sends makes the response grow past its limits: a body announced too large, one
// that streams on without a length, or an endless header block.
inline void CheckOversizedResponsesAreRefused(Transport& transport, const FakeIam& iam) {
  struct Case {
    const char* name;
    nlohmann::json answer;
    size_t max_body;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"body at the limit", {{"status", 201}, {"body_bytes", 1000}}, 1000, ""},
      {"body one byte over",
       {{"status", 201}, {"body_bytes", 1001}},
       1000,
       "response body larger than 1000 bytes"},
      {"200 MB body",
       {{"status", 201}, {"body_bytes", 200 << 20}},
       TransportOptions::kDefaultMaxBodyBytes,
       "response body larger than 4194304 bytes"},
      {"endless chunked body",
       {{"status", 201}, {"chunked_forever", true}},
       TransportOptions::kDefaultMaxBodyBytes,
       "response body larger than 4194304 bytes"},
      {"2 MB of headers",
       {{"status", 201}, {"header_bytes", 2 << 20}},
       TransportOptions::kDefaultMaxBodyBytes,
       "server response headers exceeded 262144 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    iam.next(c.answer);
    auto opts = TransportOptions::PasswordProfile(true);
    opts.max_body_bytes = c.max_body;
    Request req = MakeRequest("POST", iam.url("/v3/auth/tokens"), "{}");
    auto resp = transport.RoundTrip(req, opts);
    if (c.reason.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->body.size(), c.max_body);
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "Post \"" + iam.url("/v3/auth/tokens") + "\": " + c.reason);
    }
  }
}

inline void CheckSlowAnswerWithinTheTimeoutArrives(Transport& transport, const FakeIam& iam) {
  iam.next({{"status", 201}, {"delay_seconds", 1.5}});
  auto opts = TransportOptions::AccessKeyProfile(true);
  opts.response_header_timeout_ms = 4000;
  opts.total_timeout_ms = 4000;
  Request req = MakeRequest("POST", iam.url("/v3/auth/tokens"), "{}");
  auto resp = transport.RoundTrip(req, opts);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
}

}  // namespace zeb::platform::http::checks
