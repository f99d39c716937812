#include "pkg/token/aksk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_transport.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kAK[] = "AKEXAMPLE0001";
constexpr char kSK[] = "sk-Secret-0001";
constexpr char kEndpoint[] = "https://iam.region-x1.cloud.example";

// 2024-01-31T20:00:00.5+08:00: the fallback expiry rounds the half second up.
platform::timeutil::Instant Now() {
  // In UTC this is 2024-01-31T12:00:00.5, which is why the tests below expect the sign date
  // 20240131T120000Z: the signer drops the half second, while the fallback expiry rounds it up.
  return platform::timeutil::Instant{1706702400, 500000000, 8 * 3600};
}
// 23 hours and one second later, in UTC.
platform::timeutil::Instant Fallback() {
  // 1706785201, or 2024-02-01T11:00:01Z. The offset stays zero because GetToken converts the
  // fallback to UTC, and the expiry test compares offsets too.
  return platform::timeutil::Instant{1706702400 + 1 + 23 * 3600};
}

using Sent = platform::testing::FakeTransport::Sent;

// Answers 201 with the token "tok-1" unless told otherwise.
struct Transport : platform::testing::FakeTransport {
  // Declaring a Reply here hides the base class's overloads, so the one taking a whole Result is
  // forwarded below as well. The qualified call in the body reaches the base version instead of
  // this one.
  void Reply(int status, std::string body = "", std::vector<std::string> tokens = {"tok-1"}) {
    FakeTransport::Reply(status, std::move(body), tokens);
  }
  void Reply(platform::base::Result<platform::http::Response> answer) {
    FakeTransport::Reply(std::move(answer));
  }
};

struct Fixture {
  explicit Fixture(std::string endpoint = kEndpoint, std::string name = "region-x1",
                   std::string id = "", bool skip = false)
      : clock(Now()),
        getter({.iam_endpoint = endpoint,
                .insecure_skip_tls_verify = skip,
                .access_key_id = kAK,
                .secret_access_key = kSK,
                .project_id = id,
                .project_name = name},
               clock, transport) {}
  // The order of these members matters: the getter's constructor reads the clock and keeps
  // references to both clock and transport, so they must be built before it and destroyed after
  // it.
  platform::testing::FakeClock clock;
  Transport transport;
  AccessKeyTokenSource getter;
};

// The endpoint is not normalised: a trailing slash gives a path starting with "//v3", and an
// endpoint that already ends in "/v3" gets a second one.
TEST(AKSKTest, URLIsPlainConcatenation) {
  struct Case {
    std::string endpoint;
    std::string url;
    std::string path;
  } cases[] = {
      {"https://iam.region-x1.cloud.example", "https://iam.region-x1.cloud.example/v3/auth/tokens",
       "/v3/auth/tokens"},
      {"https://iam.region-x1.cloud.example/",
       "https://iam.region-x1.cloud.example//v3/auth/tokens", "//v3/auth/tokens"},
      {"https://iam.cloud.example:8443/v3", "https://iam.cloud.example:8443/v3/v3/auth/tokens",
       "/v3/v3/auth/tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Fixture f(c.endpoint);
    f.transport.Reply(201);
    ASSERT_TRUE(f.getter.GetToken().ok());
    ASSERT_EQ(f.transport.sent.size(), 1u);
    EXPECT_EQ(f.transport.sent[0].url, c.url);
    EXPECT_EQ(f.transport.sent[0].method, "POST");
  }
}

TEST(AKSKTest, UnparsableURLIsNotSent) {
  platform::testing::LogCapture logs;
  // "port" is not a number, so building the request fails before signing or sending. No reply is
  // queued, as none should be asked for.
  Fixture f("https://iam.cloud.example:port");
  auto got = f.getter.GetToken();
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), StartsWith("parse "));
  EXPECT_THAT(f.transport.sent, IsEmpty());
  EXPECT_THAT(logs.Texts(platform::log::kError),
              ElementsAre("Error generate http request to get token: " + got.error().message()));
}

// Bodies are compared as text, so member order counts: name comes before id. The credential scope
// takes the project name alone, so a project given by ID leaves that part empty and the scope
// starts with "//ZEB". A quote in the name is escaped in the JSON but stands as it is in the
// scope.
TEST(AKSKTest, BodyAndScope) {
  struct Case {
    std::string name, id, body, scope;
  } cases[] = {
      {"region-x1", "",
       R"({"auth":{"identity":{"methods":["kx_access_key"],"kx_access_key":{"access":{"key":"AKEXAMPLE0001"}}},"scope":{"project":{"name":"region-x1"}}}})",
       "/region-x1/ZEB/kxr_request"},
      {"", "0a1b2c",
       R"({"auth":{"identity":{"methods":["kx_access_key"],"kx_access_key":{"access":{"key":"AKEXAMPLE0001"}}},"scope":{"project":{"id":"0a1b2c"}}}})",
       "//ZEB/kxr_request"},
      {"proj \"q\"", "0a1b2c",
       R"({"auth":{"identity":{"methods":["kx_access_key"],"kx_access_key":{"access":{"key":"AKEXAMPLE0001"}}},"scope":{"project":{"name":"proj \"q\"","id":"0a1b2c"}}}})",
       "/proj \"q\"/ZEB/kxr_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Fixture f(kEndpoint, c.name, c.id);
    f.transport.Reply(201);
    ASSERT_TRUE(f.getter.GetToken().ok());
    ASSERT_EQ(f.transport.sent.size(), 1u);
    EXPECT_EQ(f.transport.sent[0].body, c.body);
    // The closing ", " marks where the scope ends, so extra text after kxr_request would fail.
    EXPECT_THAT(f.transport.sent[0].header.Get("X-Identity-Sign"),
                HasSubstr("Credential=AKEXAMPLE0001/20240131" + c.scope + ", "));
  }
}

TEST(AKSKTest, SendsTheSignedRequestOnTheAccessKeyProfile) {
  // The TLS flag is the one option that follows the configuration; the other transport options
  // must be the same in both rounds.
  for (bool skip : {false, true}) {
    Fixture f(kEndpoint, "region-x1", "", skip);
    f.transport.Reply(201);
    ASSERT_TRUE(f.getter.GetToken().ok());
    ASSERT_EQ(f.transport.sent.size(), 1u);
    const Sent& s = f.transport.sent[0];

    std::vector<std::string> names;
    for (const auto& [name, values] : s.header) names.push_back(name);
    // An exact list, so a header added to the request shows up here even if it is not signed.
    EXPECT_THAT(names, ElementsAre("Content-Type", "X-Identity-Sign", "X-Kxr-Date"));
    EXPECT_EQ(s.header.Get("Content-Type"), "application/json");
    EXPECT_EQ(s.header.Get("X-Kxr-Date"), "20240131T120000Z");
    // SignedHeaders names content-type, which holds as long as GetToken sets that header before it
    // signs.
    EXPECT_THAT(s.header.Get("X-Identity-Sign"),
                StartsWith("KXR-HMAC-SHA256 Credential=AKEXAMPLE0001/20240131/region-x1/ZEB/"
                           "kxr_request, SignedHeaders=content-type;x-kxr-date, Signature="));
    EXPECT_THAT(s.header.Get("X-Identity-Sign"), Not(HasSubstr(kSK)));

    EXPECT_EQ(s.opts.insecure_skip_tls_verify, skip);
    EXPECT_FALSE(s.opts.proxy_from_environment);
    EXPECT_TRUE(s.opts.connection_close);
    EXPECT_EQ(s.opts.connect_timeout_ms, 15000);
    EXPECT_EQ(s.opts.response_header_timeout_ms, 15000);
  }
}

// The source is made before the cache's lock is waited for: the request carries the moment it is
// sent, each call its own.
TEST(AKSKTest, EachCallIsSignedWhenItIsSent) {
  Fixture f;
  f.transport.Reply(201);
  f.transport.Reply(201);
  f.clock.Set(Now().AddSeconds(120));
  ASSERT_TRUE(f.getter.GetToken().ok());
  f.clock.Set(Now().AddSeconds(3 * 86400));
  ASSERT_TRUE(f.getter.GetToken().ok());
  ASSERT_EQ(f.transport.sent.size(), 2u);
  EXPECT_EQ(f.transport.sent[0].header.Get("X-Kxr-Date"), "20240131T120200Z");
  EXPECT_EQ(f.transport.sent[1].header.Get("X-Kxr-Date"), "20240203T120000Z");
}

// 200 and 202 are failures too, since 201 alone counts as success. The 401 case goes through
// Rejection, yet its message must read like the others.
TEST(AKSKTest, StatusOtherThanCreatedFails) {
  for (int status : {200, 202, 401}) {
    SCOPED_TRACE(status);
    platform::testing::LogCapture logs;
    Fixture f;
    // The reply still carries the default token "tok-1", which shows that the status is judged
    // before the token header is looked at.
    f.transport.Reply(status, R"({"error":"no"})");
    auto got = f.getter.GetToken();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "error statusCode from PaaS-IAM: " + std::to_string(status));
    // Two blanks after the colon, and an empty project ID leaves two adjacent blanks.
    EXPECT_THAT(logs.Texts(platform::log::kError),
                ElementsAre("Error get token, statusCode from PaaS-IAM :  " +
                            std::to_string(status) + " region-x1  {\"error\":\"no\"}"));
  }
}

TEST(AKSKTest, TransportErrorIsPassedOn) {
  platform::testing::LogCapture logs;
  Fixture f;
  // The caller must get this text unchanged; the "Error get token: " prefix belongs to the log
  // line alone.
  f.transport.Reply(platform::base::Error("Post \"https://iam\": connection refused"));
  auto got = f.getter.GetToken();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Post \"https://iam\": connection refused");
  EXPECT_THAT(logs.Texts(platform::log::kError),
              ElementsAre("Error get token: Post \"https://iam\": connection refused"));
}

TEST(AKSKTest, SubjectTokenHeader) {
  struct Case {
    std::string name;
    std::function<void(platform::http::Header&)> headers;
    std::string token;  // empty: "token list empty" expected, with the headers logged so
    std::string logged = "";
  } cases[] = {
      {"doubled",
       [](platform::http::Header& h) {
         // Add appends rather than replaces, so the response holds two values under one name.
         h.Add("X-Subject-Token", "first");
         h.Add("X-Subject-Token", "second");
       },
       "first"},
      {"lower-case name", [](platform::http::Header& h) { h.Add("x-subject-token", "lower"); },
       "lower"},
      {"missing", [](platform::http::Header&) {}, "", "map[Content-Type:[application/json]]"},
      {"missing, with a cookie",
       [](platform::http::Header& h) { h.Add("Set-Cookie", "session=c00kie-SECRET"); }, "",
       "map[Content-Type:[application/json] Set-Cookie:[***]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::LogCapture logs;
    Fixture f;
    // Filled in by hand because the Reply helper that takes a status has no parameter for headers
    // other than the token.
    platform::http::Response r;
    r.status = 201;
    r.header.Add("Content-Type", "application/json");
    c.headers(r.header);
    f.transport.replies.push_back(std::move(r));

    auto got = f.getter.GetToken();
    if (c.token.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "token list empty");
      // Headers are logged to help find out why the token is missing, but a cookie's value has to
      // appear as [***].
      EXPECT_THAT(logs.Texts(platform::log::kError),
                  ElementsAre("Error get admin token: token list is empty, " + c.logged));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->text, c.token);
    }
  }
}

// An expiry that can't be read does not fail GetToken; the token comes back with the fallback. The
// year 1 case parses correctly but is the zero instant, so it counts as no expiry. An offset in
// the body is kept: 08:30:00.25+08:00 is not turned into 00:30:00.25Z. The last body, 1,048,576
// opening brackets, checks that very deep nesting is turned down like other bad JSON.
TEST(AKSKTest, ExpiryFromBodyOrFallback) {
  const platform::timeutil::Instant east8 =
      *platform::timeutil::ParseRFC3339("2024-02-01T08:30:00.25+08:00");
  struct Case {
    std::string body;
    platform::timeutil::Instant want;
  } cases[] = {
      {"", Fallback()},
      {"not json", Fallback()},
      {"null", Fallback()},
      {"[1]", Fallback()},
      {R"({"token":null})", Fallback()},
      {R"({"token":"abc"})", Fallback()},
      {R"({"token":{"expires_at":null}})", Fallback()},
      {R"({"token":{"expires_at":"tomorrow"}})", Fallback()},
      {R"({"token":{"expires_at":17}})", Fallback()},
      {R"({"token":{"expires_at":"0001-01-01T00:00:00Z"}})", Fallback()},
      {R"({"token":{"issued_at":"x","expires_at":"2024-02-01T08:30:00.25+08:00"},"x":1})", east8},
      {R"({"token":{"expires_at":"2024-02-01T00:30:00Z"}})",
       platform::timeutil::Instant{1706747400}},
      // The whole body must decode, unlike the password method's first value.
      {R"({"token":{"expires_at":"2024-02-01T00:30:00Z"}} trailing)", Fallback()},
      {std::string(1 << 20, '['), Fallback()},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that a failure in the megabyte-long case does not print its whole
    // body.
    SCOPED_TRACE(c.body.substr(0, 80));
    Fixture f;
    f.transport.Reply(201, c.body);
    auto got = f.getter.GetToken();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->expires_at, c.want);  // also compares the offset
  }
  // Guards the table itself: if the parser dropped the offset, both sides of the comparison above
  // would lose it and the case would still pass.
  EXPECT_EQ(east8.offset_seconds, 8 * 3600);
}

TEST(AKSKTest, LogLinesAndSecrecy) {
  platform::testing::LogCapture logs;
  Fixture f;
  f.transport.Reply(201, R"({"token":{"expires_at":"2024-02-01T00:30:00Z"}})");
  ASSERT_TRUE(f.getter.GetToken().ok());

  const Sent& s = f.transport.sent.at(0);
  const std::string signature = s.header.Get("X-Identity-Sign");
  // An ASSERT, because substr(16) below relies on it: the prefix is exactly 16 characters, and
  // substr throws on a shorter string.
  ASSERT_THAT(signature, StartsWith("KXR-HMAC-SHA256 "));
  // The signature could be replayed while its signing window lasts: it is shown masked.
  EXPECT_THAT(
      logs.Texts(platform::log::kInfo),
      ElementsAre("Fetch token from IAM with configured AKSK", "AKSK request body: " + s.body,
                  "header: map[Content-Type:[application/json] X-Identity-Sign:[***] "
                  "X-Kxr-Date:[" +
                      s.header.Get("X-Kxr-Date") + "]]"));
  for (const auto& line : logs.Lines()) {
    EXPECT_THAT(line.text, Not(HasSubstr(kSK)));
    // Looks for the part after the algorithm name, meaning credential, signed headers and
    // signature as one piece.
    EXPECT_THAT(line.text, Not(HasSubstr(signature.substr(16))));
  }
}

// The empty token is sent as a header with an empty value, so the list is not empty and the
// refusal comes from CheckTokenText, not from the "token list empty" branch. The other two hold a
// line break, which could start a new header line wherever the token is sent on, and a byte that
// is not valid UTF-8.
TEST(AKSKTest, UnusableTokensAreRefused) {
  for (std::string token :
       {std::string(), std::string("tok\r\nX-Evil: 1"), std::string("t\xffk")}) {
    SCOPED_TRACE(token);
    Fixture f;
    f.transport.Reply(201, "", {token});
    auto got = f.getter.GetToken();
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), StartsWith("IAM returned "));
  }
}

TEST(AKSKTest, ServerTextInTheLogIsEscaped) {
  platform::testing::LogCapture logs;
  Fixture f;
  // The escape character and the carriage return must reach the log as the visible text \x1b and
  // \r, so the reply cannot drive a terminal or overwrite a line. The accented letter is printable
  // and stays as it is.
  f.transport.Reply(403, "denied\x1b[2J\rforged \u00e9");
  ASSERT_FALSE(f.getter.GetToken().ok());
  EXPECT_THAT(
      logs.Texts(platform::log::kError),
      ElementsAre(
          R"(Error get token, statusCode from PaaS-IAM :  403 region-x1  denied\x1b[2J\rforged )"
          "\u00e9"));
}

}  // namespace
}  // namespace zeb::pkg::token
