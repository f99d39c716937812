/*
 * Runs the password token source against a fake transport, so no test touches the network. A test
 * sets the transport's answer, calls GetToken once for each source it builds, and then looks at
 * the recorded request, the token or the error text. Most are tables of cases, with a fresh
 * transport per case so that recorded requests do not add up. The expected texts are compared
 * whole where users see them, so a change of wording in the source has to be made here too.
 */
#include "pkg/token/password.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "platform/testing/fake_transport.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using platform::testing::FakeTransport;

// A transport that answers every request with 201 and an empty object unless told otherwise.
struct Transport : FakeTransport {
  // The body "{}" has no expiry, which counts as a zero expiry and not as a failure, so this
  // answer is enough for tests that look only at the request.
  Transport() { otherwise = platform::http::Response{201, SubjectToken("tok"), "{}"}; }
  static platform::http::Header SubjectToken(const std::string& token) {
    platform::http::Header h;
    h.Add("X-Subject-Token", token);
    return h;
  }
};

// The default header carries a usable token. A test that varies just the status or the body
// therefore cannot fail on the token check.
platform::http::Response Answer(int status, std::string body,
                                platform::http::Header header = Transport::SubjectToken("tok")) {
  return platform::http::Response{status, std::move(header), std::move(body)};
}

// A login where the user name equals the domain name and the project is given by name, with the ID
// left empty. Designated initializers must follow the order in which Options declares its fields.
Options MainAccount() {
  return {.iam_endpoint = "https://iam.r1.cloud.example",
          .domain_name = "dom",
          .user_name = "dom",
          .password = "s3cret",
          .project_name = "r1"};
}

// The URL is checked through GetToken and not by calling PasswordTokenURL, so the value compared
// is the one that was really sent.
TEST(PasswordTokenTest, TokenURLFromTheEndpoint) {
  // Two traces. For "/v3.1/" the cut falls at the "v" and leaves "/", which already ends in a
  // slash, so "v3/auth/tokens" follows directly. For "/identity" there is no version element, so
  // the path stays whole and gets a slash before "v3/". The port is kept, while the query and
  // fragment go.
  struct Case {
    std::string endpoint;
    std::string url;
  } cases[] = {
      {"https://iam.example", "https://iam.example/v3/auth/tokens"},
      {"https://iam.example/", "https://iam.example/v3/auth/tokens"},
      {"https://iam.example/v3", "https://iam.example/v3/auth/tokens"},
      {"https://iam.example/v3/", "https://iam.example/v3/auth/tokens"},
      {"https://iam.example:8443/v3.1/", "https://iam.example:8443/v3/auth/tokens"},
      {"https://iam.example/identity/v2.0", "https://iam.example/identity/v3/auth/tokens"},
      {"https://iam.example/dev1/x", "https://iam.example/de/v3/auth/tokens"},
      {"https://iam.example/identity", "https://iam.example/identity/v3/auth/tokens"},
      {"https://iam.example/v3?region=r1#top", "https://iam.example/v3/auth/tokens"},
      {"https://iam.example?", "https://iam.example/v3/auth/tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Transport transport;
    Options opts = MainAccount();
    opts.iam_endpoint = c.endpoint;
    PasswordTokenSource getter(opts, transport);
    auto tok = getter.GetToken();
    ASSERT_TRUE(tok.ok()) << tok.error().message();
    // Must be an ASSERT: with no request recorded, reading sent[0] below would be out of range.
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].url, c.url);
  }
}

TEST(PasswordTokenTest, UnparsableEndpoint) {
  Transport transport;
  Options opts = MainAccount();
  // Nothing stands before the colon, so the first parse in PasswordTokenURL fails, and its message
  // follows the "create" prefix, not the "initializing" one.
  opts.iam_endpoint = "://iam.example";
  PasswordTokenSource getter(opts, transport);
  auto tok = getter.GetToken();
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(tok.error().message(),
            "create openstack authentication client failed: parse \"://iam.example\": missing "
            "protocol scheme");
  // The URL is worked out before a request is built, so a bad endpoint must cost no round trip.
  EXPECT_TRUE(transport.sent.empty());
}

TEST(PasswordTokenTest, RequestBodyAndHeaders) {
  // The part common to the cases. It stops inside the user object, right after the domain, so each
  // expected body goes on with the user's "name". Bodies are compared as strings, which makes the
  // member order part of the check; that is why the source builds them with ordered_json.
  const std::string identity =
      R"({"auth":{"identity":{"methods":["password"],"password":{"user":{"domain":{"name":"dom"},)";
  struct Case {
    const char* name;
    std::string user, project_id, project_name;
    std::string body;
  } cases[] = {
      {"project by name within the domain", "dom", "", "r1",
       identity +
           R"("name":"dom","password":"s3cret"}}},"scope":{"project":{"domain":{"name":"dom"},"name":"r1"}}}})"},
      {"project by ID", "dom", "pid", "",
       identity + R"("name":"dom","password":"s3cret"}}},"scope":{"project":{"id":"pid"}}}})"},
      {"both project fields: ID only", "alice", "pid", "r1",
       identity + R"("name":"alice","password":"s3cret"}}},"scope":{"project":{"id":"pid"}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transport transport;
    Options opts = MainAccount();
    opts.user_name = c.user;
    opts.project_id = c.project_id;
    opts.project_name = c.project_name;
    // Set against its default of false, so the check on the transport options below proves that
    // the value was passed on.
    opts.insecure_skip_tls_verify = true;
    PasswordTokenSource getter(opts, transport);
    ASSERT_TRUE(getter.GetToken().ok());
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, c.body);
    // The rendering covers the whole header map, so an additional header would fail the test as
    // much as a missing one. The User-Agent is the authenticator's own prefix, a space and the
    // HTTP client's string.
    EXPECT_EQ(sent.header.Render(),
              "map[Accept:[application/json] Connection:[close] Content-Type:[application/json] "
              "User-Agent:[zeb-iam-authenticator/1.0.0 " +
                  std::string(platform::http::kClientUserAgent) + "]]");
    // The password path's transport: proxy from the environment, the verification switch.
    EXPECT_TRUE(sent.opts.proxy_from_environment);
    EXPECT_TRUE(sent.opts.insecure_skip_tls_verify);
    // In milliseconds: 30 seconds to connect, 10 for the TLS handshake and 60 until the response
    // headers arrive.
    EXPECT_EQ(sent.opts.connect_timeout_ms, 30000);
    EXPECT_EQ(sent.opts.tls_handshake_timeout_ms, 10000);
    EXPECT_EQ(sent.opts.response_header_timeout_ms, 60000);
  }
}

TEST(PasswordTokenTest, StatusTexts) {
  const std::string url = "https://iam.r1.cloud.example/v3/auth/tokens";
  // Carries a recognizable text, so the statuses with a fixed message also prove that the server's
  // words are left out of it.
  const std::string body = R"({"error":{"message":"nope"}})";
  // 200, 409 and 502 have no message of their own and share the default one, which puts a line
  // break between its own sentence and the server's body. 200 is listed as a failure on purpose:
  // success elsewhere in HTTP, it is not an accepted answer here.
  struct Case {
    int status;
    std::string err;  // empty: accepted
  } cases[] = {
      {201, ""},
      {202, ""},
      {200, "Expected HTTP response code [201 202] when accessing [POST " + url +
                "], but got 200 instead\n" + body},
      {400, "Bad request with: [POST " + url + "], error message: " + body},
      {401, "Authentication failed"},
      {403, "Request forbidden: [POST " + url + "], error message: " + body},
      {404, "Resource not found"},
      {405, "Method not allowed"},
      {408, "The server timed out waiting for the request"},
      {409, "Expected HTTP response code [201 202] when accessing [POST " + url +
                "], but got 409 instead\n" + body},
      {429,
       "Too many requests have been sent in a given amount of time. Pause requests, wait up "
       "to one minute, and try again."},
      {500, "Internal Server Error"},
      {502, "Expected HTTP response code [201 202] when accessing [POST " + url +
                "], but got 502 instead\n" + body},
      {503,
       "The service is currently unable to handle the request due to a temporary "
       "overloading or maintenance. This is a temporary condition. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Transport transport;
    // An accepted status needs a body that parses as JSON, since the expiry is read from it; "{}"
    // is the smallest such object.
    transport.otherwise = Answer(c.status, c.err.empty() ? "{}" : body);
    PasswordTokenSource getter(MainAccount(), transport);
    auto tok = getter.GetToken();
    if (c.err.empty()) {
      EXPECT_TRUE(tok.ok()) << tok.error().message();
    } else {
      ASSERT_FALSE(tok.ok());
      EXPECT_EQ(tok.error().message(), c.err);
    }
  }
}

TEST(PasswordTokenTest, ServerTextIsShownWithControlCharactersEscaped) {
  const std::string url = "https://iam.r1.cloud.example/v3/auth/tokens";
  // A terminal title sequence: escape, "]0;", the title and a bell, followed by a carriage return
  // and a letter outside ASCII.
  const std::string hostile = "{\"m\":\"\x1b]0;owned\a\rnot\u00e9\"}";
  const std::string shown = R"({"m":"\x1b]0;owned\a\rnot)"
                            "\u00e9\"}";
  // These are the statuses whose messages show the body: 400 and 403 have their own wording, and
  // 418 stands for the default case.
  struct Case {
    int status;
    std::string err;
  } cases[] = {
      {400, "Bad request with: [POST " + url + "], error message: " + shown},
      {403, "Request forbidden: [POST " + url + "], error message: " + shown},
      {418, "Expected HTTP response code [201 202] when accessing [POST " + url +
                "], but got 418 instead\n" + shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Transport transport;
    transport.otherwise = Answer(c.status, hostile);
    PasswordTokenSource getter(MainAccount(), transport);
    auto tok = getter.GetToken();
    ASSERT_FALSE(tok.ok());
    EXPECT_EQ(tok.error().message(), c.err);
  }
}

TEST(PasswordTokenTest, TransportErrorPassesUnchanged) {
  Transport transport;
  // `otherwise` takes an error as well as a response. The text already names the method and URL,
  // so GetToken must return it without a prefix of its own.
  transport.otherwise =
      platform::base::Error("Post \"https://iam.r1.cloud.example/v3/auth/tokens\": refused");
  PasswordTokenSource getter(MainAccount(), transport);
  auto tok = getter.GetToken();
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(tok.error().message(), "Post \"https://iam.r1.cloud.example/v3/auth/tokens\": refused");
}

TEST(PasswordTokenTest, SubjectTokenHeader) {
  // An empty `token` marks a case where GetToken must fail. In the last two values the hex escapes
  // end where they should, because neither "[" nor "k" is a hex digit.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string token;
  } cases[] = {
      {"one value", {{"X-Subject-Token", "tok-1"}}, "tok-1"},
      {"two values: the first",
       {{"X-Subject-Token", "tok-1"}, {"X-Subject-Token", "tok-2"}},
       "tok-1"},
      {"lower-case name", {{"x-subject-token", "tok-1"}}, "tok-1"},
      {"absent", {{"X-Other", "x"}}, ""},
      {"empty", {{"X-Subject-Token", ""}}, ""},
      {"control characters", {{"X-Subject-Token", "tok\x1b[2J"}}, ""},
      {"invalid UTF-8", {{"X-Subject-Token", "to\xffk"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transport transport;
    platform::http::Header h;
    // Add keeps earlier values of the same name, so the two-value case really holds both and shows
    // that the first is used.
    for (const auto& [name, value] : c.headers) h.Add(name, value);
    // The expiry is read before the token text is checked. A valid body makes sure that a failure
    // comes from the header.
    transport.otherwise = Answer(201, R"({"token":{"expires_at":"2030-01-02T03:04:05Z"}})", h);
    PasswordTokenSource getter(MainAccount(), transport);
    auto tok = getter.GetToken();
    if (c.token.empty()) {
      // Never handed on: the client would send it, or fail on every call.
      ASSERT_FALSE(tok.ok());
      EXPECT_THAT(tok.error().message(), StartsWith("IAM returned "));
    } else {
      ASSERT_TRUE(tok.ok()) << tok.error().message();
      EXPECT_EQ(tok->text, c.token);
    }
  }
}

TEST(PasswordTokenTest, Expiry) {
  // What GetToken reports when the body is valid but gives no expiry, be it missing or null at
  // either level.
  const platform::timeutil::Instant zero;
  const int64_t at = 1893553445;  // 2030-01-02T03:04:05Z
  // With the offset, 11:04:05.5 at +08:00 is 03:04:05.5 UTC: the same second `at`, plus 500000000
  // nanoseconds and an offset of 8 * 3600 seconds. For nesting, the outer object and the token
  // object are two levels, so 126 brackets reach exactly 128 and pass, while 127 reach 129 and
  // fail. The depth error is expected without the "extract token" prefix, as are the parse errors.
  // In the unclosed case the depth limit must be reported, not the missing brackets.
  struct Case {
    const char* name;
    std::string body;
    std::optional<platform::timeutil::Instant> want;  // none: failure
    std::string err_prefix;
  } cases[] = {
      {"UTC", R"({"token":{"expires_at":"2030-01-02T03:04:05Z"}})",
       platform::timeutil::Instant{at, 0, 0}},
      {"offset kept", R"({"token":{"expires_at":"2030-01-02T11:04:05.5+08:00"}})",
       platform::timeutil::Instant{at, 500000000, 8 * 3600}},
      {"other members ignored", R"({"token":{"expires_at":"2030-01-02T03:04:05Z","x":1},"y":[]})",
       platform::timeutil::Instant{at, 0, 0}},
      {"only the first JSON value counts",
       R"({"token":{"expires_at":"2030-01-02T03:04:05Z"}} trailing)",
       platform::timeutil::Instant{at, 0, 0}},
      {"no token member", R"({"other":1})", zero},
      {"token null", R"({"token":null})", zero},
      {"no expires_at", R"({"token":{}})", zero},
      {"expires_at null", R"({"token":{"expires_at":null}})", zero},
      {"body null", "null", zero},
      {"body an array", "[]", std::nullopt, "extract token from response failed: "},
      {"body a string", R"("x")", std::nullopt, "extract token from response failed: "},
      {"token a string", R"({"token":"x"})", std::nullopt, "extract token from response failed: "},
      {"expires_at a number", R"({"token":{"expires_at":5}})", std::nullopt,
       "extract token from response failed: "},
      {"expires_at not RFC 3339", R"({"token":{"expires_at":"2030-01-02 03:04:05"}})", std::nullopt,
       "extract token from response failed: "},
      {"empty body", "", std::nullopt, "[json.exception.parse_error"},
      {"not JSON", "<html>", std::nullopt, "[json.exception.parse_error"},
      // As in a document, a repeated member counts with its last value.
      {"token repeated",
       R"({"token":{"expires_at":"2031-01-01T00:00:00Z"},"token":{"expires_at":"2030-01-02T03:04:05Z"}})",
       platform::timeutil::Instant{at, 0, 0}},
      {"token repeated, last null",
       R"({"token":{"expires_at":"2030-01-02T03:04:05Z"},"token":null})", zero},
      {"expires_at repeated", R"({"token":{"expires_at":5,"expires_at":"2030-01-02T03:04:05Z"}})",
       platform::timeutil::Instant{at, 0, 0}},
      {"the same names deeper are not the expiry",
       R"({"x":{"token":{"expires_at":5}},"token":{"y":{"expires_at":[]},"expires_at":"2030-01-02T03:04:05Z","z":[{"expires_at":1}]}})",
       platform::timeutil::Instant{at, 0, 0}},
      {"nested 128 levels",
       R"({"token":{"a":)" + std::string(126, '[') + std::string(126, ']') +
           R"(,"expires_at":"2030-01-02T03:04:05Z"}})",
       platform::timeutil::Instant{at, 0, 0}},
      {"nested 129 levels",
       R"({"token":{"a":)" + std::string(127, '[') + std::string(127, ']') +
           R"(,"expires_at":"2030-01-02T03:04:05Z"}})",
       std::nullopt, "the response body nests deeper than 128 levels"},
      {"unclosed nesting", std::string(1 << 20, '['), std::nullopt,
       "the response body nests deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transport transport;
    platform::http::Header h;
    h.Add("X-Subject-Token", "tok");
    transport.otherwise = Answer(201, c.body, h);
    PasswordTokenSource getter(MainAccount(), transport);
    auto tok = getter.GetToken();
    // Without a wanted instant the case must fail. Only the start of the message is compared, as
    // the rest comes from the JSON library or the expiry reader.
    if (c.want) {
      ASSERT_TRUE(tok.ok()) << tok.error().message();
      EXPECT_EQ(tok->expires_at, *c.want);
      EXPECT_EQ(tok->text, "tok");
    } else {
      ASSERT_FALSE(tok.ok());
      EXPECT_THAT(tok.error().message(), StartsWith(c.err_prefix));
    }
  }
}

TEST(PasswordTokenTest, LogsTheFetchButNeverThePassword) {
  // Must exist before the first GetToken call, or the lines logged by it would be missed.
  platform::testing::LogCapture sink;
  // One success, one status with its own message and one that falls to the default, so the
  // password is looked for along three different ways out of GetToken.
  for (int status : {201, 400, 502}) {
    Transport transport;
    transport.otherwise = Answer(status, "{}");
    PasswordTokenSource getter(MainAccount(), transport);
    auto tok = getter.GetToken();
    if (!tok.ok()) {
      EXPECT_THAT(tok.error().message(), Not(HasSubstr("s3cret")));
    }
  }
  auto lines = sink.Texts();
  // Shows that the capture works at all. Without it, an empty list of lines would pass the loop
  // below.
  EXPECT_THAT(lines,
              ::testing::Contains("Fetch token from IAM with configured domain name/password"));
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace zeb::pkg::token
