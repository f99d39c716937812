// Checks that every transport must pass alike against the fake IAM service (tests/fakes), shared
// by the tests of the libcurl and the WinHTTP transport. For GoogleTest files only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/testing/testing.h"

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

// A control request to a fake (its "/__control/..." paths), sent without verification: its
// answer as JSON.
inline nlohmann::json Control(Transport& transport, const std::string& method,
                              const std::string& url, const nlohmann::json& body = nullptr) {
  Request req = MakeRequest(method, url, body.is_null() ? "" : body.dump());
  auto resp = transport.RoundTrip(req, TransportOptions::AccessKeyProfile(true));
  EXPECT_TRUE(resp.ok()) << (resp.ok() ? "" : resp.error().message());
  if (!resp.ok()) return nullptr;
  return nlohmann::json::parse(resp->body);
}

// What the CONNECT proxy at `proxy_url` was asked to reach since the last call.
inline nlohmann::json ProxyTargets(Transport& transport, const std::string& proxy_url) {
  nlohmann::json targets = Control(transport, "GET", proxy_url + "/__control/targets");
  Control(transport, "POST", proxy_url + "/__control/reset");
  return targets;
}

// How a check reaches the fake: the URL of a path, the answer queued for the next request, and
// the requests it recorded.
struct FakeIam {
  std::function<std::string(const std::string& path)> url;
  std::function<void(const nlohmann::json& answer)> next;
  std::function<nlohmann::json()> requests;
};

// Sends exactly the request and returns the whole response: status, repeated headers, body; the
// caller checks which headers the library added by itself.
inline nlohmann::json CheckSendsExactlyTheRequest(Transport& transport, const FakeIam& iam) {
  iam.next(
      {{"status", 201},
       {"headers", nlohmann::json::array({nlohmann::json::array({"x-subject-token", "first"}),
                                          nlohmann::json::array({"X-Subject-Token", "second"})})},
       {"body", "{\"token\":{}}"}});
  Request req = MakeRequest("POST", iam.url("/v3/auth/tokens?b=2&a=1"), R"({"auth":"x"})");
  req.header.Add("Content-Type", "application/json");
  req.header.Add("X-Kxr-Date", "20240131T235959Z");
  auto resp = transport.RoundTrip(req, TransportOptions::AccessKeyProfile(true));
  EXPECT_TRUE(resp.ok()) << resp.error().message();
  if (!resp.ok()) return nullptr;
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->header.Values("X-Subject-Token"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(resp->body, "{\"token\":{}}");

  auto recorded = iam.requests();
  EXPECT_EQ(recorded.size(), 1u);
  if (recorded.size() != 1) return nullptr;
  const auto& r = recorded[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/v3/auth/tokens");
  EXPECT_EQ(r["query"], "b=2&a=1");
  EXPECT_EQ(r["body"], R"({"auth":"x"})");
  EXPECT_EQ(HeaderValues(r, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(HeaderValues(r, "X-Kxr-Date"), std::vector<std::string>{"20240131T235959Z"});
  EXPECT_EQ(HeaderValues(r, "Connection"), std::vector<std::string>{"close"});
  EXPECT_EQ(HeaderValues(r, "User-Agent"), std::vector<std::string>{kClientUserAgent});
  return r;
}

// The password profile takes its proxy from HTTPS_PROXY or https_proxy for an https URL, unless
// NO_PROXY names the host; HTTP_PROXY and ALL_PROXY never count for it, and the access-key profile
// uses no proxy at all. `targets` gives (and forgets) what the proxy was asked to reach.
inline void CheckProxyOnlyInThePasswordProfile(
    const std::function<std::unique_ptr<Transport>(EnvLookup)>& make, const FakeIam& iam,
    const std::string& proxy_url, const std::string& host_port,
    const std::function<nlohmann::json()>& targets) {
  struct Case {
    const char* name;
    const char* var;
    const char* no_proxy;
    TransportOptions opts;
    bool proxied;
  } cases[] = {
      {"password profile, HTTPS_PROXY", "HTTPS_PROXY", "", TransportOptions::PasswordProfile(true),
       true},
      {"password profile, https_proxy", "https_proxy", "", TransportOptions::PasswordProfile(true),
       true},
      {"password profile, host in NO_PROXY", "HTTPS_PROXY", "127.0.0.1",
       TransportOptions::PasswordProfile(true), false},
      {"password profile, range in NO_PROXY", "HTTPS_PROXY", "10.0.0.0/8, 127.0.0.0/8",
       TransportOptions::PasswordProfile(true), false},
      {"password profile, only HTTP_PROXY", "HTTP_PROXY", "",
       TransportOptions::PasswordProfile(true), false},
      {"access-key profile ignores HTTPS_PROXY", "HTTPS_PROXY", "",
       TransportOptions::AccessKeyProfile(true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = make(platform::testing::MapEnv(
        {{c.var, proxy_url}, {"ALL_PROXY", proxy_url}, {"NO_PROXY", c.no_proxy}}));
    Request req = MakeRequest("POST", iam.url("/v3/auth/tokens"), "{}");
    auto resp = transport->RoundTrip(req, c.opts);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(targets(), c.proxied ? nlohmann::json::array({host_port}) : nlohmann::json::array());
  }
}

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
