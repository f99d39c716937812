// The WinHTTP transport against the Python fakes on 127.0.0.1. Under Wine a Windows program can
// start a Linux one, but not wait for it or see its output: the fakes write their port to a file
// and stop when the lifeline connection that they open to the test ends.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/http/transport_checks_test.h"
#include "platform/testing/testing.h"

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
  return dir ? dir : "";
}

struct WinsockStarted {
  WinsockStarted() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

// A socket on 127.0.0.1 that listens and never accepts: the system completes the TCP handshake,
// nobody speaks.
class Listener {
 public:
  Listener() {
    static WinsockStarted started;
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    closesocket(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }
  // Takes the first connection, waiting at most `seconds`.
  bool Accept(int seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd_, &set);
    timeval tv{seconds, 0};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
    peer_ = accept(fd_, nullptr, nullptr);
    return peer_ != INVALID_SOCKET;
  }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  int port_ = 0;
};

// A folder of Wine's drive Z:, which is the Linux root, so that the fakes and this test name the
// same files: Unix() for the fakes, Windows() for the transport.
class SharedDir {
 public:
  SharedDir() {
    static int n = 0;
    unix_ = "/tmp/zeb-winhttp-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(n++) + "-" + std::to_string(GetTickCount64());
    CreateDirectoryA(Windows("").c_str(), nullptr);
  }
  ~SharedDir() {
    for (const char* name : {"port", "ca.pem", "impostor.pem", "cert.pem", "proxy-port"}) {
      DeleteFileA(Windows(name).c_str());
    }
    RemoveDirectoryA(Windows("").c_str());
  }
  std::string Unix(const std::string& name) const { return unix_ + "/" + name; }
  std::string Windows(const std::string& name) const {
    std::string path = "Z:" + unix_ + (name.empty() ? "" : "/" + name);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

 private:
  std::string unix_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One of the Python fakes, started with a port file and a lifeline.
class Fake {
 public:
  Fake(const SharedDir& dir, const std::string& script, std::vector<std::string> args,
       const std::string& port_file = "port") {
    if (SourceDir().empty()) return;
    std::string command = "/usr/bin/python3 " + SourceDir() + "/tests/fakes/" + script +
                          " --port-file " + dir.Unix(port_file) + " --max-seconds 300" +
                          " --lifeline-port " + std::to_string(lifeline_.Port());
    for (const std::string& a : args) command += " " + a;
    std::wstring wide(command.begin(), command.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return;
    }
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
    if (!lifeline_.Accept(60)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      port_ = std::atoi(ReadText(dir.Windows(port_file)).c_str());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  int Port() const { return port_; }

 private:
  Listener lifeline_;
  int port_ = 0;
};

// The fake IAM service over HTTPS, its certificate issued by a CA of its own; a second CA of the
// same name and another key stands for a wrong one.
class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SourceDir().empty()) GTEST_SKIP() << "ZEB_SOURCE_DIR is not set";
    iam_.emplace(dir_, "fake_iam.py",
                 std::vector<std::string>{"--ca-out", dir_.Unix("ca.pem"), "--impostor-ca-out",
                                          dir_.Unix("impostor.pem")});
    ASSERT_GT(iam_->Port(), 0) << "fake_iam.py did not start";
  }

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(iam_->Port()) + path;
  }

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
  void Reset() { Control("POST", "/__control/reset"); }

  std::unique_ptr<Transport> transport_ = NewWinHttpTransport(MapEnv({}));
  SharedDir dir_;
  std::optional<Fake> iam_;
};

TEST_F(WinHttpTest, SendsExactlyTheRequestAndReturnsTheWholeResponse) {
  auto r = checks::CheckSendsExactlyTheRequest(*transport_, Iam());
  ASSERT_FALSE(r.is_null());
  EXPECT_TRUE(HeaderValues(r, "Cookie").empty());
  EXPECT_TRUE(HeaderValues(r, "Authorization").empty());
}

TEST_F(WinHttpTest, CallerHeadersOverrideTheDefaultsAndRedirectsAreNotFollowed) {
  Next({{"status", 302}, {"headers", {{"Location", "/elsewhere"}, {"Set-Cookie", "a=b"}}}});
  Next({{"status", 201}});
  for (int i = 0; i < 2; ++i) {
    Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
    req.header.Add("User-Agent", "zeb-iam-authenticator/1.0.0 zeb-http/1.0.0");
    req.header.Add("Accept", "application/json");
    auto resp = transport_->RoundTrip(req, TransportOptions::PasswordProfile(true));
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, i == 0 ? 302 : 201);
    if (i == 0) {
      EXPECT_EQ(resp->header.Get("Location"), "/elsewhere");
    }
  }
  auto recorded = Requests();
  ASSERT_EQ(recorded.size(), 2u);
  for (const auto& r : recorded) {
    EXPECT_EQ(r["path"], "/v3/auth/tokens");
    EXPECT_EQ(HeaderValues(r, "User-Agent"),
              std::vector<std::string>{"zeb-iam-authenticator/1.0.0 zeb-http/1.0.0"});
    EXPECT_EQ(HeaderValues(r, "Accept"), std::vector<std::string>{"application/json"});
    EXPECT_TRUE(HeaderValues(r, "Cookie").empty());  // nothing carried from one to the next
  }
}

// The system's trust store (under Wine, the host's) does not know the fake's CA; SSL_CERT_FILE
// makes that CA, and only it, trusted. A CA of the same name with another key is refused before
// the secret leaves, and so is a certificate for another name.
TEST_F(WinHttpTest, CertificateVerification) {
  SharedDir other_dir;
  Fake localhost_only(other_dir, "fake_iam.py",
                      {"--ca-out", other_dir.Unix("ca.pem"), "--alt-name", "DNS:localhost"});
  ASSERT_GT(localhost_only.Port(), 0);
  const std::string other_url =
      "https://127.0.0.1:" + std::to_string(localhost_only.Port()) + "/v3/auth/tokens";
  struct Case {
    const char* name;
    bool insecure;
    std::string cert_file;
    std::string url;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"system trust store", false, "", Url("/v3/auth/tokens"), "certificate"},
      {"verification off", true, "", Url("/v3/auth/tokens"), ""},
      {"verification off, a wrong SSL_CERT_FILE", true, dir_.Windows("impostor.pem"),
       Url("/v3/auth/tokens"), ""},
      {"the issuing CA in SSL_CERT_FILE", false, dir_.Windows("ca.pem"), Url("/v3/auth/tokens"),
       ""},
      {"a CA of the same name in SSL_CERT_FILE", false, dir_.Windows("impostor.pem"),
       Url("/v3/auth/tokens"), "certificate"},
      {"a trusted certificate for another name", false, other_dir.Windows("ca.pem"), other_url,
       "tls: failed to verify certificate: certificate is not valid for \"127.0.0.1\""},
  };
  const std::string secret_body = R"({"password":"s3cret-body"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = NewWinHttpTransport(MapEnv(
        c.cert_file.empty() ? std::map<std::string, std::string>{}
                            : std::map<std::string, std::string>{{"SSL_CERT_FILE", c.cert_file}}));
    for (auto opts : {TransportOptions::PasswordProfile(c.insecure),
                      TransportOptions::AccessKeyProfile(c.insecure)}) {
      Request req = MakeRequest("POST", c.url, secret_body);
      auto resp = transport->RoundTrip(req, opts);
      ASSERT_EQ(resp.ok(), c.reason.empty()) << (resp.ok() ? "" : resp.error().message());
      if (!resp.ok()) {
        EXPECT_THAT(resp.error().message(), StartsWith("Post \"" + c.url + "\": "));
        EXPECT_THAT(resp.error().message(), HasSubstr(c.reason));
        EXPECT_THAT(resp.error().message(), Not(HasSubstr("s3cret")));
      }
    }
    // A refused server never sees the secret.
    if (!c.reason.empty()) {
      for (const auto& r : Requests()) {
        EXPECT_THAT(r["body"].get<std::string>(), Not(HasSubstr("s3cret")));
      }
    }
    Reset();
  }
}

TEST_F(WinHttpTest, TrustFileThatCannotBeUsedIsRefused) {
  {
    std::ofstream out(dir_.Windows("cert.pem"), std::ios::binary);
    out << "not a certificate\n";
  }
  struct Case {
    std::string file;
    std::string reason;
  } cases[] = {
      {dir_.Windows("none.pem"), "SSL_CERT_FILE: "},
      {dir_.Windows(""), "SSL_CERT_FILE: "},
      {dir_.Windows("cert.pem"), "SSL_CERT_FILE: no certificate in the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto transport = NewWinHttpTransport(MapEnv({{"SSL_CERT_FILE", c.file}}));
    Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
    auto resp = transport->RoundTrip(req, TransportOptions::PasswordProfile(false));
    ASSERT_FALSE(resp.ok());
    EXPECT_THAT(resp.error().message(),
                StartsWith("Post \"" + Url("/v3/auth/tokens") + "\": " + c.reason));
  }
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(WinHttpTest, ProxyOnlyInThePasswordProfile) {
  Fake proxy(dir_, "connect_proxy.py", {}, "proxy-port");
  ASSERT_GT(proxy.Port(), 0);
  // Wine's WinHTTP opens no tunnel when the proxy's host is written as the server's: the proxy
  // is named by the same address with its zeros written out.
  const std::string proxy_url = "http://127.000.000.001:" + std::to_string(proxy.Port());
  auto targets = [&] { return checks::ProxyTargets(*transport_, proxy_url); };
  const std::string host_port = "127.0.0.1:" + std::to_string(iam_->Port());
  checks::CheckProxyOnlyInThePasswordProfile(
      [](EnvLookup env) { return NewWinHttpTransport(std::move(env)); }, Iam(), proxy_url,
      host_port, targets);
  // Through the proxy the server's certificate is checked as without one.
  auto trusting = NewWinHttpTransport(
      MapEnv({{"HTTPS_PROXY", proxy_url}, {"SSL_CERT_FILE", dir_.Windows("impostor.pem")}}));
  Request req = MakeRequest("POST", Url("/v3/auth/tokens"), "{}");
  auto resp = trusting->RoundTrip(req, TransportOptions::PasswordProfile(false));
  ASSERT_FALSE(resp.ok());
  EXPECT_THAT(resp.error().message(), HasSubstr("certificate"));
}

// A proxy setting with a password never shows it, whatever fails; nor does the request URL's.
TEST(WinHttpTransportTest, ProxyPasswordIsMasked) {
  const int port = Listener().Port();  // nobody listens there any more: refused
  const std::string closed = "127.0.0.1:" + std::to_string(port);
  for (const std::string& proxy : std::vector<std::string>{
           "http://alice:s3cretpw@[bad:3128", "socks5://alice:s3cretpw@" + closed,
           "alice:s3cretpw@" + closed, "http://alice:s3cretpw@" + closed + "\x1b]0;title\x07"}) {
    SCOPED_TRACE(proxy);
    auto transport = NewWinHttpTransport(MapEnv({{"HTTPS_PROXY", proxy}}));
    Request req = MakeRequest("POST", "https://bob:t0psecret@" + closed + "/v3", "{}");
    auto resp = transport->RoundTrip(req, TransportOptions::PasswordProfile(false));
    ASSERT_FALSE(resp.ok());
    const std::string& message = resp.error().message();
    EXPECT_THAT(message, StartsWith("Post \"https://bob:xxxxx@" + closed + "/v3\": "));
    EXPECT_THAT(message, Not(HasSubstr("s3c")));
    EXPECT_THAT(message, Not(HasSubstr("t0psecret")));
    EXPECT_THAT(message, Not(HasSubstr("\x1b")));
  }
}

TEST_F(WinHttpTest, SilentOrDrippingServerIsCutOff) {
  checks::CheckSilentOrDrippingServerIsCutOff(*transport_, Iam());
}

TEST_F(WinHttpTest, SlowAnswerWithinTheTimeoutArrives) {
  checks::CheckSlowAnswerWithinTheTimeoutArrives(*transport_, Iam());
}

TEST_F(WinHttpTest, OversizedResponsesAreRefused) {
  checks::CheckOversizedResponsesAreRefused(*transport_, Iam());
}

TEST(WinHttpTransportTest, TimeoutsWithoutAnAnswer) {
  Listener server;
  ASSERT_GT(server.Port(), 0);
  const std::string base = "127.0.0.1:" + std::to_string(server.Port());
  auto tls = TransportOptions::PasswordProfile(false);
  tls.tls_handshake_timeout_ms = 1000;
  auto headers = TransportOptions::AccessKeyProfile(false);
  headers.response_header_timeout_ms = 1000;
  struct Case {
    std::string url;
    TransportOptions opts;
    std::string reason;
  } cases[] = {
      {"https://" + base + "/v3/auth/tokens", tls, "TLS handshake timeout"},
      {"http://" + base + "/", headers, "timeout awaiting response headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request req = MakeRequest("POST", c.url, "{}");
    auto start = std::chrono::steady_clock::now();
    auto resp = NewWinHttpTransport(MapEnv({}))->RoundTrip(req, c.opts);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), "Post \"" + c.url + "\": " + c.reason);
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

TEST(WinHttpTransportTest, FailuresBeforeAnyExchange) {
  const int port = Listener().Port();  // nobody listens there any more: refused
  struct Case {
    std::string url;
    std::string want_prefix;
  } cases[] = {
      {"iam.example/v3/auth/tokens",
       "Post \"iam.example/v3/auth/tokens\": unsupported protocol scheme \"\""},
      {"ftp://iam.example/v3",
       "Post \"ftp://iam.example/v3\": unsupported protocol scheme \"ftp\""},
      {"https://user:pw@127.0.0.1:" + std::to_string(port) + "/x#frag",
       "Post \"https://user:xxxxx@127.0.0.1:" + std::to_string(port) + "/x\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request req = MakeRequest("POST", c.url, R"({"password":"s3cret"})");
    auto resp = DefaultTransport().RoundTrip(req, TransportOptions::PasswordProfile(false));
    ASSERT_FALSE(resp.ok());
    EXPECT_THAT(resp.error().message(), StartsWith(c.want_prefix));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("s3cret")));
    EXPECT_THAT(resp.error().message(), Not(HasSubstr("pw@")));
  }
}

}  // namespace
}  // namespace zeb::platform::http
