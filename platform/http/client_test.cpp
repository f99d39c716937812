#include "platform/http/client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/strings.h"

extern char** environ;

namespace zeb::platform::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string SourceDir() {
  const char* dir = std::getenv("ZEB_SOURCE_DIR");
  return dir ? dir : ".";
}

// Sets an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zeb-http-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Request MakeRequest(const std::string& method, const std::string& url, std::string body = "") {
  auto req = NewRequest(method, url, body.empty() ? nullptr : std::make_unique<BytesBody>(body));
  EXPECT_TRUE(req.ok()) << url;
  return std::move(*req);
}

// Proxy settings of the surroundings, cleared for the life of the guard.
class NoProxyEnv {
 public:
  NoProxyEnv() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      vars_.emplace_back(name, "");
    }
  }

 private:
  std::list<ScopedEnv> vars_;
};

// The fake IAM service over HTTPS with its self-signed certificate.
class FakeIAMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    cert_ = dir_.path() + "/cert.pem";
    iam_.emplace(std::vector<std::string>{SourceDir() + "/tests/fakes/fake_iam.py", "--cert-out",
                                          cert_, "--max-seconds", "300"});
    ASSERT_GT(iam_->port(), 0) << "fake_iam.py did not start";
  }

  std::string URL(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(iam_->port()) + path;
  }

  // Control requests go out through the transport under test, without verification.
  nlohmann::json Control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) {
    Request req = MakeRequest(method, URL(path), body.is_null() ? "" : body.dump());
    auto resp = DefaultTransport().RoundTrip(req, TransportOptions::AccessKeyProfile(true));
    EXPECT_TRUE(resp.ok()) << (resp.ok() ? "" : resp.error().message());
    if (!resp.ok()) return nullptr;
    return nlohmann::json::parse(resp->body);
  }
  void Next(const nlohmann::json& answer) { Control("POST", "/__control/next", answer); }
  nlohmann::json Requests() { return Control("GET", "/__control/requests"); }

  static std::vector<std::string> HeaderValues(const nlohmann::json& recorded,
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

  NoProxyEnv noProxy_;
  TempDir dir_;
  std::string cert_;
  std::optional<FakeProcess> iam_;
};

TEST_F(FakeIAMTest, SendsExactlyTheRequestAndReturnsTheWholeResponse) {
  Next({{"status", 201},
        {"headers", nlohmann::json::array({nlohmann::json::array({"x-subject-token", "first"}),
                                           nlohmann::json::array({"X-Subject-Token", "second"})})},
        {"body", "{\"token\":{}}"}});
  Request req = MakeRequest("POST", URL("/v3/auth/tokens?b=2&a=1"), R"({"auth":"x"})");
  req.header.Add("Content-Type", "application/json");
  req.header.Add("X-Kxr-Date", "20240131T235959Z");
  auto resp = DefaultTransport().RoundTrip(req, TransportOptions::AccessKeyProfile(true));
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->header.Values("X-Subject-Token"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(resp->body, "{\"token\":{}}");

  auto recorded = Requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& r = recorded[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/v3/auth/tokens");
  EXPECT_EQ(r["query"], "b=2&a=1");
  EXPECT_EQ(r["body"], R"({"auth":"x"})");
  EXPECT_EQ(HeaderValues(r, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(HeaderValues(r, "X-Kxr-Date"), std::vector<std::string>{"20240131T235959Z"});
  EXPECT_EQ(HeaderValues(r, "Connection"), std::vector<std::string>{"close"});
  EXPECT_EQ(HeaderValues(r, "User-Agent"), std::vector<std::string>{kClientUserAgent});
  // Nothing of libcurl's own making beyond Host, length and agent.
  std::vector<std::string> names;
  for (const auto& h : r["headers"])
    names.push_back(platform::base::ToLowerAscii(h[0].get<std::string>()));
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("host", "user-agent", "content-length",
                                                     "content-type", "x-kxr-date", "connection"));
}

TEST_F(FakeIAMTest, CallerHeadersOverrideTheDefaults) {
  Request req = MakeRequest("POST", URL("/v3/auth/tokens"), "{}");
  req.header.Add("User-Agent", "zeb-iam-authenticator/1.0.0 zeb-http/1.0.0");
  req.header.Add("Accept", "application/json");
  auto resp = DefaultTransport().RoundTrip(req, TransportOptions::PasswordProfile(true));
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  auto r = Requests()[0];
  EXPECT_EQ(HeaderValues(r, "User-Agent"),
            std::vector<std::string>{"zeb-iam-authenticator/1.0.0 zeb-http/1.0.0"});
  EXPECT_EQ(HeaderValues(r, "Accept"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(HeaderValues(r, "Connection").empty());  // the password profile adds none
}

TEST_F(FakeIAMTest, RedirectIsReturnedNotFollowed) {
  Next({{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}});
  Request req = MakeRequest("POST", URL("/v3/auth/tokens"), "{}");
  auto resp = DefaultTransport().RoundTrip(req, TransportOptions::PasswordProfile(true));
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->header.Get("Location"), "/elsewhere");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(FakeIAMTest, CertificateVerification) {
  struct Case {
    const char* name;
    bool insecure;
    bool trustCert;
    bool ok;
  } cases[] = {
      {"self-signed, verified", false, false, false},
      {"self-signed, verification off", true, false, true},
      {"trusted through SSL_CERT_FILE", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> trust;
    if (c.trustCert) trust.emplace("SSL_CERT_FILE", cert_);
    const std::string secretBody = R"({"password":"s3cret-body"})";
    for (auto opts : {TransportOptions::PasswordProfile(c.insecure),
                      TransportOptions::AccessKeyProfile(c.insecure)}) {
      Request req = MakeRequest("POST", URL("/v3/auth/tokens"), secretBody);
      auto resp = DefaultTransport().RoundTrip(req, opts);
      ASSERT_EQ(resp.ok(), c.ok) << (resp.ok() ? "" : resp.error().message());
      if (!resp.ok()) {
        EXPECT_THAT(resp.error().message(),
                    StartsWith("Post \"" + URL("/v3/auth/tokens") + "\": "));
        EXPECT_THAT(resp.error().message(), HasSubstr("certificate"));
        EXPECT_THAT(resp.error().message(), Not(HasSubstr("s3cret")));
      }
    }
  }
}

TEST_F(FakeIAMTest, ProxyOnlyInThePasswordProfile) {
  FakeProcess proxy({SourceDir() + "/tests/fakes/connect_proxy.py", "--max-seconds", "300"});
  ASSERT_GT(proxy.port(), 0);
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto targets = [&] {
    Request req = MakeRequest("GET", proxyURL + "/__control/targets");
    auto resp = DefaultTransport().RoundTrip(req, TransportOptions::AccessKeyProfile(false));
    EXPECT_TRUE(resp.ok());
    Request reset = MakeRequest("POST", proxyURL + "/__control/reset");
    (void)DefaultTransport().RoundTrip(reset, TransportOptions::AccessKeyProfile(false));
    return resp.ok() ? nlohmann::json::parse(resp->body) : nlohmann::json();
  };
  const std::string hostPort = "127.0.0.1:" + std::to_string(iam_->port());
  struct Case {
    const char* name;
    const char* var;
    const char* noProxy;
    TransportOptions opts;
    bool proxied;
  } cases[] = {
      {"password profile, HTTPS_PROXY", "HTTPS_PROXY", "", TransportOptions::PasswordProfile(true),
       true},
      {"password profile, https_proxy", "https_proxy", "", TransportOptions::PasswordProfile(true),
       true},
      {"password profile, host in NO_PROXY", "HTTPS_PROXY", "127.0.0.1",
       TransportOptions::PasswordProfile(true), false},
      {"password profile, only HTTP_PROXY", "HTTP_PROXY", "",
       TransportOptions::PasswordProfile(true), false},
      {"access-key profile ignores HTTPS_PROXY", "HTTPS_PROXY", "",
       TransportOptions::AccessKeyProfile(true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv var(c.var, proxyURL);
    ScopedEnv all("ALL_PROXY", proxyURL);  // never consulted
    ScopedEnv noProxy("NO_PROXY", c.noProxy);
    Request req = MakeRequest("POST", URL("/v3/auth/tokens"), "{}");
    auto resp = DefaultTransport().RoundTrip(req, c.opts);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(targets(), c.proxied ? nlohmann::json::array({hostPort}) : nlohmann::json::array());
  }
}

TEST_F(FakeIAMTest, ResponseHeaderTimeout) {
  Next({{"hang", true}});
  auto opts = TransportOptions::AccessKeyProfile(true);
  opts.responseHeaderTimeoutMs = 1000;
  Request req = MakeRequest("POST", URL("/v3/auth/tokens"), R"({"secret":"body"})");
  auto start = std::chrono::steady_clock::now();
  auto resp = DefaultTransport().RoundTrip(req, opts);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(),
            "Post \"" + URL("/v3/auth/tokens") + "\": timeout awaiting response headers");
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(FakeIAMTest, SlowAnswerWithinTheTimeoutArrives) {
  Next({{"status", 201}, {"delay_seconds", 1.5}});
  auto opts = TransportOptions::AccessKeyProfile(true);
  opts.responseHeaderTimeoutMs = 4000;
  Request req = MakeRequest("POST", URL("/v3/auth/tokens"), "{}");
  auto resp = DefaultTransport().RoundTrip(req, opts);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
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
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CurlTransportTest, TLSHandshakeTimeout) {
  NoProxyEnv clean;
  SilentListener server;
  ASSERT_GT(server.port(), 0);
  auto opts = TransportOptions::PasswordProfile(false);
  opts.tlsHandshakeTimeoutMs = 1000;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/v3/auth/tokens";
  Request req = MakeRequest("POST", url, "{}");
  auto start = std::chrono::steady_clock::now();
  auto resp = DefaultTransport().RoundTrip(req, opts);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "Post \"" + url + "\": TLS handshake timeout");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(CurlTransportTest, ResponseHeaderTimeoutWithoutBody) {
  SilentListener server;
  auto opts = TransportOptions::AccessKeyProfile(false);
  opts.responseHeaderTimeoutMs = 1000;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Request req = MakeRequest("GET", url);
  auto resp = DefaultTransport().RoundTrip(req, opts);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "Get \"" + url + "\": timeout awaiting response headers");
}

TEST(CurlTransportTest, FailuresBeforeAnyExchange) {
  const int port = SilentListener().port();  // nobody listens there any more: refused
  struct Case {
    std::string url;
    std::string transportLibrary;
    std::string wantPrefix;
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
    auto transport = NewCurlTransport(c.transportLibrary);
    Request req = MakeRequest("POST", c.url, R"({"password":"s3cret"})");
    auto resp = transport->RoundTrip(req, TransportOptions::PasswordProfile(false));
    ASSERT_FALSE(resp.ok());
    EXPECT_THAT(resp.error().message(), StartsWith(c.wantPrefix));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("s3cret")));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("pw@")));
  }
}

TEST(ProxyFromEnvironmentTest, ChoosesTheVariableByScheme) {
  NoProxyEnv clean;
  ScopedEnv upper("HTTPS_PROXY", "proxy-a.example:3128");
  ScopedEnv lower("https_proxy", "http://proxy-b.example:3128");
  ScopedEnv plain("http_proxy", "http://proxy-c.example:80");
  ScopedEnv none("NO_PROXY", "");
  ScopedEnv noneLower("no_proxy", ".internal.example");
  auto https = platform::url::Parse("https://iam.example/v3");
  auto http = platform::url::Parse("http://iam.example/v3");
  EXPECT_EQ(ProxyFromEnvironment(*https).proxy, "http://proxy-a.example:3128");
  EXPECT_EQ(ProxyFromEnvironment(*http).proxy, "http://proxy-c.example:80");
  EXPECT_EQ(ProxyFromEnvironment(*https).noProxy, ".internal.example");
}

}  // namespace
}  // namespace zeb::platform::http
