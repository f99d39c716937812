#include <windows.h>
// After windows.h, which they need.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/http/host_name.h"
#include "platform/http/transport_common.h"
#include "platform/http/trust.h"
#include "platform/os/os.h"
#include "platform/os/wide_text.h"

namespace zeb::platform::http {

namespace {

using platform::base::Error;
using transport::BodyTooLargeReason;
using transport::ConnectTimeoutReason;
using transport::HeadersTooLargeReason;
using transport::kMaxHeaderBytes;
using transport::OpName;
using transport::ReadTrustFile;
using transport::RedactedUrl;
using transport::ShownLibraryMessage;
using transport::TotalTimeoutReason;
using transport::ValidHeaderValue;

struct InternetClose {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since, Clock::time_point now) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

std::wstring Wide(std::string_view text) {
  return platform::os::Widen(text).value_or(std::wstring());
}

// The host and port of a URL's authority ("host", "host:port", "[v6]:port").
struct Authority {
  std::string host;
  INTERNET_PORT port = 0;
};

std::optional<Authority> SplitAuthority(const platform::url::Url& u) {
  Authority a;
  std::string_view hp = u.host;
  std::string_view port;
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(hp.substr(1, close - 1));
    if (close + 1 < hp.size()) {
      if (hp[close + 1] != ':') return std::nullopt;
      port = hp.substr(close + 2);
    }
  } else {
    const size_t colon = hp.rfind(':');
    a.host = std::string(hp.substr(0, colon));
    if (colon != std::string_view::npos) port = hp.substr(colon + 1);
  }
  unsigned long value = u.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!port.empty()) {
    value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
  }
  if (a.host.empty()) return std::nullopt;
  a.port = static_cast<INTERNET_PORT>(value);
  return a;
}

// What the status callback of one exchange records. WinHTTP calls it on the exchange's own
// thread, inside the call that reached the step.
struct Exchange {
  const TrustAnchors* anchors = nullptr;  // SSL_CERT_FILE's certificates, when it names some
  std::string host;
  std::string* payload = nullptr;
  std::optional<Clock::time_point> tcp_up;
  bool handshake_done = false;
  bool request_sent = false;
  DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
  std::string refused;       // why our own check refused the server's certificate
};

// The certificates that the server sent, its own first.
std::vector<std::string> SentChain(const CERT_CONTEXT* cert) {
  auto der = [](const CERT_CONTEXT* c) {
    return std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  };
  std::vector<std::string> chain = {der(cert)};
  const CERT_CONTEXT* it = nullptr;
  while ((it = CertEnumCertificatesInStore(cert->hCertStore, it)) != nullptr) {
    std::string other = der(it);
    if (other != chain.front()) chain.push_back(std::move(other));
  }
  return chain;
}

// Our own check of the server's certificate runs when WinHTTP is about to send the request, the
// earliest moment that it has the certificate. A refused one ends the exchange there: closing
// the request handle makes the send fail, and the body, which may hold a password, is wiped
// first, so that it is not sent even by a WinHTTP that sends the request line regardless.
void CALLBACK OnStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      if (!x->tcp_up) x->tcp_up = Clock::now();
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) x->secure_failure = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      x->handshake_done = true;
      if (x->anchors == nullptr) break;
      PCCERT_CONTEXT raw = nullptr;
      DWORD size = sizeof raw;
      platform::base::Status trusted =
          WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) &&
                  raw != nullptr
              ? VerifyServerChain(SentChain(raw), *x->anchors, x->host)
              : platform::base::Status(Error("the server sent no certificate"));
      if (raw != nullptr) CertFreeCertificateContext(raw);
      if (trusted.ok()) break;
      x->refused = trusted.error().message();
      if (!x->payload->empty()) SecureZeroMemory(x->payload->data(), x->payload->size());
      WinHttpCloseHandle(request);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      x->request_sent = true;
      break;
    default:
      break;
  }
}

std::string SecureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "certificate signed by unknown authority";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "certificate is not valid for the requested host name";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "certificate has expired or is not yet valid";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
    return "certificate is not valid for server authentication";
  }
  return "certificate could not be verified";
}

// A WinHTTP time-out: the part's own bound and what is left of the whole exchange, whichever is
// smaller; 0 (none) only when neither bounds it.
int Bound(long part_ms, long total_ms, Clock::time_point start) {
  long left = 0;
  if (total_ms > 0) left = std::max(1L, total_ms - ElapsedMs(start, Clock::now()));
  long bound = part_ms > 0 && (left == 0 || part_ms < left) ? part_ms : left;
  return static_cast<int>(bound);
}

// WinHTTP reads "0" as "no time-out" for resolving only; the others take -1 for that.
int Infinite(int ms) { return ms > 0 ? ms : -1; }

bool SetTimeouts(HINTERNET request, int resolve_connect_ms, int send_ms, int receive_ms) {
  return WinHttpSetTimeouts(request, resolve_connect_ms, Infinite(resolve_connect_ms),
                            Infinite(send_ms), Infinite(receive_ms));
}

bool SetDword(HINTERNET h, DWORD option, DWORD value) {
  return WinHttpSetOption(h, option, &value, sizeof value);
}

// The headers of the response after its status line, and their size.
platform::base::Result<Header> ResponseHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Header();
  if (size / sizeof(wchar_t) > kMaxHeaderBytes) return Error(HeadersTooLargeReason());
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return Error("cannot read the response headers: " +
                 platform::os::SystemErrorText(GetLastError()));
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = platform::os::Narrow(raw);
  if (text.size() > kMaxHeaderBytes) return Error(HeadersTooLargeReason());
  Header header;
  bool status_line = true;
  for (const std::string& line : platform::base::Split(text, '\n')) {
    if (status_line) {
      status_line = false;
      continue;
    }
    const std::string_view l = platform::base::TrimSpace(line);
    const size_t colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    header.Add(platform::base::TrimSpace(l.substr(0, colon)),
               std::string(platform::base::TrimSpace(l.substr(colon + 1))));
  }
  return header;
}

// The proxy that the environment gives for this request, when one is used.
struct ProxyChoice {
  std::string setting;  // as the environment gave it, for masking in messages
  std::wstring server;  // "host:port"
  std::wstring user, password;
};

platform::base::Result<std::optional<ProxyChoice>> ChooseProxy(const platform::url::Url& target,
                                                               const std::string& host,
                                                               const EnvLookup& env) {
  const ProxySettings settings = ProxyFromEnvironment(target, env);
  if (settings.proxy.empty() || NoProxyMatches(settings.no_proxy, host)) {
    return std::optional<ProxyChoice>();
  }
  const std::string shown = platform::url::MaskCredentials(settings.proxy);
  auto parsed = platform::url::Parse(settings.proxy);
  if (!parsed.ok()) {
    return Error("proxy setting " + platform::base::Quote(shown) + " cannot be used");
  }
  if (parsed->scheme != "http") {
    return Error("proxy setting " + platform::base::Quote(shown) + ": unsupported proxy scheme " +
                 platform::base::Quote(parsed->scheme));
  }
  auto authority = SplitAuthority(*parsed);
  if (!authority) {
    return Error("proxy setting " + platform::base::Quote(shown) + " names no usable host");
  }
  ProxyChoice choice;
  choice.setting = settings.proxy;
  const std::string host_text = authority->host.find(':') != std::string::npos
                                    ? "[" + authority->host + "]"
                                    : authority->host;
  choice.server = Wide(host_text + ":" + std::to_string(authority->port));
  if (!parsed->userinfo.empty()) {
    const size_t colon = parsed->userinfo.find(':');
    choice.user = Wide(parsed->userinfo.substr(0, colon));
    if (colon != std::string::npos) choice.password = Wide(parsed->userinfo.substr(colon + 1));
  }
  return std::optional<ProxyChoice>(std::move(choice));
}

class WinHttpTransport : public Transport {
 public:
  explicit WinHttpTransport(EnvLookup env)
      : env_(env ? std::move(env) : EnvLookup(platform::os::GetEnv)) {}

  platform::base::Result<Response> RoundTrip(Request& req, const TransportOptions& opts) override;

 private:
  EnvLookup env_;
};

platform::base::Result<Response> WinHttpTransport::RoundTrip(Request& req,
                                                             const TransportOptions& opts) {
  const std::string shown = RedactedUrl(req.url);
  auto fail = [&](std::string_view reason) {
    return Error(OpName(req.method) + " " + platform::base::Quote(shown) + ": " +
                 std::string(reason));
  };
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return fail("unsupported protocol scheme " + platform::base::Quote(req.url.scheme));
  }
  if (req.url.host.empty()) return fail("no Host in request URL");
  auto authority = SplitAuthority(req.url);
  if (!authority) return fail("invalid host or port " + platform::base::Quote(req.url.host));
  const bool https = req.url.scheme == "https";

  std::string payload;
  if (req.body) {
    auto read = ReadAll(*req.body);
    if (!read.ok()) return fail(read.error().message());
    payload = std::move(*read);
  }
  // Without verification no trust store is needed, nor checked.
  std::optional<TrustAnchors> anchors;
  if (!opts.insecure_skip_tls_verify) {
    auto file = ReadTrustFile(env_);
    if (!file.ok()) return fail(file.error().message());
    if (*file) {
      auto parsed = TrustAnchors::FromPem(**file);
      if (!parsed.ok()) return fail("SSL_CERT_FILE: " + parsed.error().message());
      anchors.emplace(std::move(*parsed));
    }
  }
  std::optional<ProxyChoice> proxy;
  if (opts.proxy_from_environment) {
    auto chosen = ChooseProxy(req.url, authority->host, env_);
    if (!chosen.ok()) return fail(chosen.error().message());
    proxy = std::move(*chosen);
  }
  const std::vector<std::string> urls = {req.url.String(), proxy ? proxy->setting : ""};

  std::string agent = req.header.Get("User-Agent");
  if (req.header.Values("User-Agent").empty()) agent = kClientUserAgent;
  std::wstring headers;
  for (const auto& [name, values] : req.header) {
    if (name == "User-Agent") continue;
    for (const auto& value : values) {
      if (!ValidHeaderValue(value)) {
        return fail("invalid header field value for " + platform::base::Quote(name));
      }
      headers += Wide(name + ": " + value + "\r\n");
    }
  }
  if (opts.connection_close && req.header.Values("Connection").empty()) {
    headers += L"Connection: close\r\n";
  }

  // A session of its own for each exchange: no connection, cookie or credential is shared.
  Internet session(WinHttpOpen(Wide(agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(platform::os::SystemErrorText(GetLastError()));
  Internet connection(
      WinHttpConnect(session.get(), Wide(authority->host).c_str(), authority->port, 0));
  if (!connection) return fail(platform::os::SystemErrorText(GetLastError()));
  std::string target = req.url.EscapedPath();
  if (target.empty()) target = "/";
  if (!req.url.raw_query.empty() || req.url.force_query) target += "?" + req.url.raw_query;
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (https) flags |= WINHTTP_FLAG_SECURE;
  // Not owned: the callback may close it, so it is closed below unless that happened.
  HINTERNET request =
      WinHttpOpenRequest(connection.get(), Wide(req.method).c_str(), Wide(target).c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request == nullptr) return fail(platform::os::SystemErrorText(GetLastError()));
  Exchange x;
  x.anchors = anchors ? &*anchors : nullptr;
  x.host = authority->host;
  x.payload = &payload;
  struct RequestClose {
    HINTERNET request;
    const Exchange& x;
    ~RequestClose() {
      if (x.refused.empty()) WinHttpCloseHandle(request);
    }
  } close_request{request, x};

  bool set = SetDword(request, WINHTTP_OPTION_REDIRECT_POLICY,
                      WINHTTP_OPTION_REDIRECT_POLICY_NEVER) &&
             SetDword(request, WINHTTP_OPTION_DISABLE_FEATURE,
                      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                          WINHTTP_DISABLE_AUTHENTICATION) &&
             SetDword(request, WINHTTP_OPTION_AUTOLOGON_POLICY,
                      WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  // Windows 8.1 and later: WinHTTP stops reading headers past this size by itself.
  SetDword(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kMaxHeaderBytes);
  if (https && (opts.insecure_skip_tls_verify || anchors)) {
    // With a trust store of our own, the callback checks the certificate instead.
    set = set && SetDword(request, WINHTTP_OPTION_SECURITY_FLAGS,
                          SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                              SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                              SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
  }
  if (proxy) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy->server.data();
    set = set && WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    if (!proxy->user.empty()) {
      set = set &&
            WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, proxy->user.data(),
                             static_cast<DWORD>(proxy->user.size())) &&
            WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, proxy->password.data(),
                             static_cast<DWORD>(proxy->password.size()));
    }
  }
  if (!set) {
    return fail("the HTTP library rejected an option: " +
                platform::os::SystemErrorText(GetLastError()));
  }
  WinHttpSetStatusCallback(request, &OnStatus,
                           WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                               WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                               WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                           0);

  const Clock::time_point start = Clock::now();
  const long total = opts.total_timeout_ms;
  auto past_total = [&] { return total > 0 && ElapsedMs(start, Clock::now()) >= total; };
  auto failure = [&](DWORD code, bool waiting_for_headers) -> std::string {
    if (!x.refused.empty()) return "tls: failed to verify certificate: " + x.refused;
    if (code == ERROR_WINHTTP_SECURE_FAILURE || x.secure_failure != 0) {
      return "tls: failed to verify certificate: " + SecureFailureText(x.secure_failure);
    }
    if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return HeadersTooLargeReason();
    if (code == ERROR_WINHTTP_TIMEOUT || past_total()) {
      if (past_total()) return TotalTimeoutReason(total);
      if (waiting_for_headers || x.request_sent) return "timeout awaiting response headers";
      if (!x.tcp_up) return ConnectTimeoutReason(ElapsedMs(start, Clock::now()));
      if (https && !x.handshake_done) return "TLS handshake timeout";
    }
    return ShownLibraryMessage(platform::os::SystemErrorText(code), urls);
  };

  // Connecting and the handshake; the handshake's reads and writes have its own bound.
  const int tls_ms = Bound(https ? opts.tls_handshake_timeout_ms : 0, total, start);
  if (!SetTimeouts(request, Bound(opts.connect_timeout_ms, total, start), tls_ms, tls_ms)) {
    return fail(platform::os::SystemErrorText(GetLastError()));
  }
  const DWORD length = static_cast<DWORD>(payload.size());
  if (!WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          payload.empty() ? WINHTTP_NO_REQUEST_DATA : payload.data(), length,
                          length, reinterpret_cast<DWORD_PTR>(&x)) ||
      !x.refused.empty()) {
    return fail(failure(GetLastError(), false));
  }
  const int header_ms = Bound(opts.response_header_timeout_ms, total, start);
  SetTimeouts(request, 0, Infinite(header_ms), Infinite(header_ms));
  SetDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(Infinite(header_ms)));
  if (!WinHttpReceiveResponse(request, nullptr)) return fail(failure(GetLastError(), true));

  Response response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail(failure(GetLastError(), false));
  }
  response.status = static_cast<int>(status);
  auto header = ResponseHeaders(request);
  if (!header.ok()) return fail(header.error().message());
  response.header = std::move(*header);
  // A body announced larger than the limit is refused before it is read.
  const std::string announced = response.header.Get("Content-Length");
  if (!announced.empty() && announced.size() <= 20 &&
      announced.find_first_not_of("0123456789") == std::string::npos &&
      std::stoull(announced) > opts.max_body_bytes) {
    return fail(BodyTooLargeReason(opts.max_body_bytes));
  }
  char buffer[16 << 10];
  for (;;) {
    if (past_total()) return fail(TotalTimeoutReason(total));
    const int left = Bound(0, total, start);
    SetTimeouts(request, 0, Infinite(left), Infinite(left));
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) {
      return fail(failure(GetLastError(), false));
    }
    if (got == 0) break;
    if (response.body.size() + got > opts.max_body_bytes) {
      return fail(BodyTooLargeReason(opts.max_body_bytes));
    }
    response.body.append(buffer, got);
  }
  return response;
}

}  // namespace

std::unique_ptr<Transport> NewWinHttpTransport(EnvLookup env) {
  return std::make_unique<WinHttpTransport>(std::move(env));
}

Transport& DefaultTransport() {
  static WinHttpTransport* transport = new WinHttpTransport(nullptr);
  return *transport;
}

}  // namespace zeb::platform::http
