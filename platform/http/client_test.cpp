#include "platform/http/client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/strings.h"
#include "platform/http/transport_checks_test.h"
#include "platform/testing/testing.h"

extern char** environ;

namespace zeb::platform::http {
namespace {

using checks::HeaderValues;
using checks::MakeRequest;
using platform::testing::MapEnv;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string SourceDir() {
  const char* dir = std::getenv("ZEB_SOURCE_DIR");
  return dir ? dir : ".";
}

// One of the Python fakes, started for a test: it prints "PORT <n>" first and stops when killed
// or when this process goes away.
class FakeProcess {
 public:
  explicit FakeProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), "python3");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
  }
  ~FakeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The fake IAM service over HTTPS with its self-signed certificate.
class FakeIAMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    cert_ = dir_.Join("cert.pem");
    iam_.emplace(std::vector<std::string>{SourceDir() + "/tests/fakes/fake_iam.py", "--cert-out",
                                          cert_, "--max-seconds", "300"});
    ASSERT_GT(iam_->Port(), 0) << "fake_iam.py did not start";
  }

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(iam_->Port()) + path;
  }

  // Control requests go out through the transport under test, without verification.
  nlohmann::json Control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) {
    return checks::Control(*transport_, method, Url(path), body);
  }
  void Next(const nlohmann::json& answer) { Control("POST", "/__control/next", answer); }
  nlohmann::json Requests() { return Control("GET", "/__control/requests"); }
  checks::FakeIam Iam() {
    return {[this](const std::string& path) { return Url(path); },
            [this](const nlohmann::json& answer) { Next(answer); }, [this] { return Requests(); }};
  }

  // Nothing from the surroundings: no proxy, the system trust store.
  std::unique_ptr<Transport> transport_ = NewCurlTransport("libcurl.so.4", MapEnv({}));
  platform::testing::TempDir dir_;
  std::string cert_;
  std::optional<FakeProcess> iam_;
};

TEST_F(FakeIAMTest, SendsExactlyTheRequestAndReturnsTheWholeResponse) {
  auto r = checks::CheckSendsExactlyTheRequest(*transport_, Iam());
  ASSERT_FALSE(r.is_null());
  // Nothing of libcurl's own making beyond Host, length and agent.
  std::vector<std::string> names;
  for (const auto& h : r["headers"])
    names.push_back(platform::base::ToLowerAscii(h[0].get<std::string>()));
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("host", "user-agent", "content-length",
                                                     "content-type", "x-kxr-date", "connection"));
}

TEST_F(FakeIAMTest, CallerHeadersOverrideTheDefaults) {
  Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
  req.header.Add("User-Agent", "zeb-iam-authenticator/1.0.0 zeb-http/1.0.0");
  req.header.Add("Accept", "application/json");
  auto resp = transport_->RoundTrip(req, TransportOptions::PasswordProfile(true));
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto r = Requests()[0];
  EXPECT_EQ(HeaderValues(r, "User-Agent"),
            std::vector<std::string>{"zeb-iam-authenticator/1.0.0 zeb-http/1.0.0"});
  EXPECT_EQ(HeaderValues(r, "Accept"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(HeaderValues(r, "Connection").empty());  // the password profile adds none
}

TEST_F(FakeIAMTest, RedirectIsReturnedNotFollowed) {
  Next({{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}});
  Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
  auto resp = transport_->RoundTrip(req, TransportOptions::PasswordProfile(true));
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->header.Get("Location"), "/elsewhere");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(FakeIAMTest, CertificateVerification) {
  struct Case {
    const char* name;
    bool insecure;
    bool trust_cert;
    bool ok;
  } cases[] = {
      {"self-signed, verified", false, false, false},
      {"self-signed, verification off", true, false, true},
      {"trusted through SSL_CERT_FILE", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = NewCurlTransport(
        "libcurl.so.4",
        MapEnv(c.trust_cert ? std::map<std::string, std::string>{{"SSL_CERT_FILE", cert_}}
                            : std::map<std::string, std::string>{}));
    const std::string secret_body = R"({"password":"s3cret-body"})";
    for (auto opts : {TransportOptions::PasswordProfile(c.insecure),
                      TransportOptions::AccessKeyProfile(c.insecure)}) {
      Request req = MakeRequest("POST", Url("/v3/auth/tokens"), secret_body);
      auto resp = transport->RoundTrip(req, opts);
      ASSERT_EQ(resp.ok(), c.ok) << (resp.ok() ? "" : resp.error().message());
      if (!resp.ok()) {
        EXPECT_THAT(resp.error().message(),
                    StartsWith("Post \"" + Url("/v3/auth/tokens") + "\": "));
        EXPECT_THAT(resp.error().message(), HasSubstr("certificate"));
        EXPECT_THAT(resp.error().message(), Not(HasSubstr("s3cret")));
      }
    }
  }
}

// The trust store that the environment names is checked before any byte is sent: a FIFO (whose
// open waits for a writer for ever), a device, a directory or a missing file in place of
// SSL_CERT_FILE, or a file in place of a directory of SSL_CERT_DIR, fails at once, saying which.
TEST_F(FakeIAMTest, TrustStoreThatIsNotAFileOrDirectoryIsRefused) {
  const std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.Join("link.pem");
  ASSERT_EQ(symlink(cert_.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"SSL_CERT_FILE a FIFO",
       {{"SSL_CERT_FILE", fifo}},
       "SSL_CERT_FILE: read " + fifo + ": not a regular file"},
      {"SSL_CERT_FILE a device",
       {{"SSL_CERT_FILE", "/dev/zero"}},
       "SSL_CERT_FILE: read /dev/zero: not a regular file"},
      {"SSL_CERT_FILE a directory",
       {{"SSL_CERT_FILE", dir_.Path()}},
       "SSL_CERT_FILE: read " + dir_.Path() + ": not a regular file"},
      {"SSL_CERT_FILE missing",
       {{"SSL_CERT_FILE", dir_.Join("none.pem")}},
       "SSL_CERT_FILE: open " + dir_.Join("none.pem") + ": no such file or directory"},
      {"SSL_CERT_DIR a FIFO",
       {{"SSL_CERT_FILE", cert_}, {"SSL_CERT_DIR", fifo}},
       "SSL_CERT_DIR: " + fifo + " is not a directory"},
      {"SSL_CERT_DIR listing a file",
       {{"SSL_CERT_FILE", cert_}, {"SSL_CERT_DIR", "/etc:" + cert_}},
       "SSL_CERT_DIR: " + cert_ + " is not a directory"},
      {"SSL_CERT_FILE through a link, missing SSL_CERT_DIR",
       {{"SSL_CERT_FILE", link}, {"SSL_CERT_DIR", dir_.Join("none")}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = NewCurlTransport("libcurl.so.4", MapEnv(c.env));
    Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
    auto start = std::chrono::steady_clock::now();
    auto resp = transport->RoundTrip(req, TransportOptions::PasswordProfile(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (c.reason.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().message();
      EXPECT_EQ(resp->status, 201);
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), "Post \"" + Url("/v3/auth/tokens") + "\": " + c.reason);
    }
  }
  EXPECT_EQ(Requests().size(), 1u);
}

// A call that blocks where libcurl does not look at the clock ends with the exchange's deadline:
// here the TLS library opens the trust directory's file for the server's issuer, a FIFO.
TEST_F(FakeIAMTest, BlockedTrustLookupEndsAtTheDeadline) {
  std::string hash;
  {
    const std::string command = "openssl x509 -noout -subject_hash -in " + cert_;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char buf[64] = {};
    if (fgets(buf, sizeof buf, out) != nullptr) hash = platform::base::TrimSpace(buf);
    pclose(out);
  }
  ASSERT_EQ(hash.size(), 8u) << hash;
  const std::string certs = dir_.Join("certs");
  ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((certs + "/" + hash + ".0").c_str(), 0600), 0);

  auto transport = NewCurlTransport("libcurl.so.4", MapEnv({{"SSL_CERT_DIR", certs}}));
  for (auto opts :
       {TransportOptions::PasswordProfile(false), TransportOptions::AccessKeyProfile(false)}) {
    opts.total_timeout_ms = 1500;
    Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
    auto start = std::chrono::steady_clock::now();
    auto resp = transport->RoundTrip(req, opts);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "Post \"" + Url("/v3/auth/tokens") +
                                          "\": timeout: no complete response within 1500 "
                                          "milliseconds");
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(FakeIAMTest, ProxyOnlyInThePasswordProfile) {
  FakeProcess proxy({SourceDir() + "/tests/fakes/connect_proxy.py", "--max-seconds", "300"});
  ASSERT_GT(proxy.Port(), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  auto targets = [&] { return checks::ProxyTargets(*transport_, proxy_url); };
  const std::string host_port = "127.0.0.1:" + std::to_string(iam_->Port());
  checks::CheckProxyOnlyInThePasswordProfile(
      [](EnvLookup env) { return NewCurlTransport("libcurl.so.4", std::move(env)); }, Iam(),
      proxy_url, host_port, targets);
}

TEST_F(FakeIAMTest, SilentOrDrippingServerIsCutOff) {
  checks::CheckSilentOrDrippingServerIsCutOff(*transport_, Iam());
}

TEST(TransportOptionsTest, EveryProfileIsBounded) {
  for (const auto& opts : {TransportOptions(), TransportOptions::PasswordProfile(false),
                           TransportOptions::AccessKeyProfile(false)}) {
    EXPECT_GT(opts.response_header_timeout_ms, 0);
    EXPECT_LE(opts.response_header_timeout_ms, 60000);
    EXPECT_GT(opts.total_timeout_ms, 0);
    EXPECT_LE(opts.total_timeout_ms, 120000);
    EXPECT_GT(opts.max_body_bytes, 0u);
    EXPECT_LE(opts.max_body_bytes, 4u << 20);
  }
}

TEST_F(FakeIAMTest, OversizedResponsesAreRefused) {
  checks::CheckOversizedResponsesAreRefused(*transport_, Iam());
}

// libcurl takes one header line of at most 100 KiB and reports a longer one as "Out of memory":
// the error says what it was, with a code the token sources turn into "token too long".
TEST_F(FakeIAMTest, HeaderLineLongerThanTheLibraryReads) {
  Next({{"status", 201}, {"headers", {{"X-Subject-Token", std::string(150000, 't')}}}});
  Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
  auto resp = transport_->RoundTrip(req, TransportOptions::PasswordProfile(true));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(),
            "Post \"" + Url("/v3/auth/tokens") +
                "\": a response header line is longer than 102400 bytes, the most the HTTP "
                "library reads");
  EXPECT_TRUE(resp.error().Is(platform::base::Error::Code::kHeaderTooLong));
}

TEST_F(FakeIAMTest, SlowAnswerWithinTheTimeoutArrives) {
  checks::CheckSlowAnswerWithinTheTimeoutArrives(*transport_, Iam());
}

// A listener that never accepts: the kernel completes the TCP handshake, nobody speaks TLS.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CurlTransportTest, TLSHandshakeTimeout) {
  SilentListener server;
  ASSERT_GT(server.Port(), 0);
  auto opts = TransportOptions::PasswordProfile(false);
  opts.tls_handshake_timeout_ms = 1000;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/v3/auth/tokens";
  Request req = MakeRequest("POST", url, "{}");
  auto start = std::chrono::steady_clock::now();
  auto resp = NewCurlTransport("libcurl.so.4", MapEnv({}))->RoundTrip(req, opts);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "Post \"" + url + "\": TLS handshake timeout");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(CurlTransportTest, ResponseHeaderTimeoutWithoutBody) {
  SilentListener server;
  auto opts = TransportOptions::AccessKeyProfile(false);
  opts.response_header_timeout_ms = 1000;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  Request req = MakeRequest("GET", url);
  auto resp = DefaultTransport().RoundTrip(req, opts);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "Get \"" + url + "\": timeout awaiting response headers");
}

TEST(CurlTransportTest, FailuresBeforeAnyExchange) {
  const int port = SilentListener().Port();  // nobody listens there any more: refused
  struct Case {
    std::string url;
    std::string transport_library;
    std::string want_prefix;
  } cases[] = {
      {"iam.example/v3/auth/tokens", "libcurl.so.4",
       "Post \"iam.example/v3/auth/tokens\": unsupported protocol scheme \"\""},
      {"ftp://iam.example/v3", "libcurl.so.4",
       "Post \"ftp://iam.example/v3\": unsupported protocol scheme \"ftp\""},
      {"https://user:pw@127.0.0.1:" + std::to_string(port) + "/x#frag", "libcurl.so.4",
       "Post \"https://user:xxxxx@127.0.0.1:" + std::to_string(port) + "/x\": "},
      {"https://127.0.0.1:1/x", "libzeb-no-such-curl.so.4",
       "HTTP support unavailable: libzeb-no-such-curl.so.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto transport = NewCurlTransport(c.transport_library, MapEnv({}));
    Request req = MakeRequest("POST", c.url, R"({"password":"s3cret"})");
    auto resp = transport->RoundTrip(req, TransportOptions::PasswordProfile(false));
    ASSERT_FALSE(resp.ok());
    EXPECT_THAT(resp.error().message(), StartsWith(c.want_prefix));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("s3cret")));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("pw@")));
  }
}

TEST(ProxyFromEnvironmentTest, ChoosesTheVariableByScheme) {
  EnvLookup env = MapEnv({{"HTTPS_PROXY", "proxy-a.example:3128"},
                          {"https_proxy", "http://proxy-b.example:3128"},
                          {"HTTP_PROXY", ""},
                          {"http_proxy", "http://proxy-c.example:80"},
                          {"NO_PROXY", ""},
                          {"no_proxy", ".internal.example"}});
  auto https = platform::url::Parse("https://iam.example/v3");
  auto http = platform::url::Parse("http://iam.example/v3");
  EXPECT_EQ(ProxyFromEnvironment(*https, env).proxy, "http://proxy-a.example:3128");
  EXPECT_EQ(ProxyFromEnvironment(*http, env).proxy, "http://proxy-c.example:80");
  EXPECT_EQ(ProxyFromEnvironment(*https, env).no_proxy, ".internal.example");
}

// A proxy setting with a password never shows it, whether libcurl refuses its syntax or cannot
// reach it; nor does the request URL's.
TEST(CurlTransportTest, ProxyPasswordIsMasked) {
  const int port = SilentListener().Port();  // nobody listens there any more: refused
  const std::string closed = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string proxy;
    std::string shown;  // what the message shows of the proxy, when it names it
  } cases[] = {
      {"http://alice:s3cretpw@[bad:3128", "http://alice:xxxxx@[bad:3128"},
      {"http://alice:s3cretpw@proxy example:3128", "http://alice:xxxxx@proxy example:3128"},
      {"alice:s3cretpw@" + closed, ""},
      {"http://alice:s3c/retpw@" + closed, ""},
      {"http://alice:s3cretpw@" + closed + "\x1b]0;title\x07", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto transport = NewCurlTransport("libcurl.so.4", MapEnv({{"HTTPS_PROXY", c.proxy}}));
    Request req = MakeRequest("POST", "https://bob:t0psecret@" + closed + "/v3", "{}");
    auto resp = transport->RoundTrip(req, TransportOptions::PasswordProfile(false));
    ASSERT_FALSE(resp.ok());
    const std::string& message = resp.error().message();
    EXPECT_THAT(message, StartsWith("Post \"https://bob:xxxxx@" + closed + "/v3\": "));
    EXPECT_THAT(message, Not(HasSubstr("s3c")));
    EXPECT_THAT(message, Not(HasSubstr("t0psecret")));
    EXPECT_THAT(message, Not(HasSubstr("\x1b")));
    if (!c.shown.empty()) {
      EXPECT_THAT(message, HasSubstr(c.shown));
    }
  }
}

}  // namespace
}  // namespace zeb::platform::http
