// winsock2.h first: winhttp.h declares the connection's addresses only after it.
#include <winsock2.h>
// Then windows.h, which must not come before it.
#include <windows.h>
// After windows.h, which they need.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/http/host_name.h"
#include "platform/http/transport_common.h"
#include "platform/http/trust.h"
#include "platform/os/internal_windows.h"
#include "platform/os/os.h"
#include "platform/os/wide_text.h"

namespace zeb::platform::http {

namespace {

using platform::base::Error;
using platform::os::SystemErrorText;
using platform::os::internal::Utf8;
using platform::os::internal::Wide;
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

// How often the caller looks whether TCP is up while the worker connects.
constexpr long kConnectionPollMs = 20;

long ElapsedMs(Clock::time_point since, Clock::time_point now) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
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
  unsigned long value =
      u.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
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

// One exchange, shared by the thread that runs WinHTTP's calls and the caller, which watches the
// deadlines: WinHTTP's own time-outs bound single reads and writes, not the phases of the
// exchange nor the whole, so the caller gives up when a bound passes and closes the request
// handle, which cancels the call that blocks. The worker may outlive the caller's wait, so what
// it uses lives here, shared, and the body is wiped when the last owner lets go.
struct Exchange {
  // The body may hold a password and the headers a request signature.
  ~Exchange() {
    if (!payload.empty()) SecureZeroMemory(payload.data(), payload.size());
    if (!headers.empty()) SecureZeroMemory(headers.data(), headers.size() * sizeof(wchar_t));
  }

  // Set before the worker starts, then read only.
  std::shared_ptr<const TrustAnchors> anchors;  // SSL_CERT_FILE's certificates, when it names some
  std::string host;
  std::string payload;
  std::wstring headers;
  size_t max_body_bytes = 0;
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;

  std::mutex mu;
  std::condition_variable changed;
  std::optional<Clock::time_point> tcp_up;
  std::optional<Clock::time_point> sent;  // when the whole request was handed over
  bool handshake_done = false;
  bool headers_seen = false;
  bool done = false;
  bool request_closed = false;  // by the certificate check or by the caller
  DWORD secure_failure = 0;     // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
  std::string refused;          // why our own check refused the server's certificate
  DWORD error = 0;              // the failed call's error; 0 with `reason` or success
  std::string reason;           // a failure in our words
  Response response;

  void Mark(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mu);
      change();
    }
    changed.notify_all();
  }
  // Closes the request handle once, whoever does it; a call that blocks on it then fails. Not
  // under `mu`: the call may wait for a callback, which takes it.
  void CloseRequest() {
    bool mine = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      mine = !std::exchange(request_closed, true);
    }
    if (mine) WinHttpCloseHandle(request);
  }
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
// first, so that it is not sent even by a WinHTTP that sends the request head regardless.
void CALLBACK OnStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      x->Mark([x] {
        if (!x->tcp_up) x->tcp_up = Clock::now();
      });
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) {
        const DWORD flags = *static_cast<DWORD*>(info);
        x->Mark([x, flags] { x->secure_failure = flags; });
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      std::string refused;
      if (x->anchors != nullptr) {
        PCCERT_CONTEXT raw = nullptr;
        DWORD size = sizeof raw;
        platform::base::Status trusted =
            WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) &&
                    raw != nullptr
                ? VerifyServerChain(SentChain(raw), *x->anchors, x->host)
                : platform::base::Status(Error("the server sent no certificate"));
        if (raw != nullptr) CertFreeCertificateContext(raw);
        if (!trusted.ok()) refused = trusted.error().message();
      }
      x->Mark([x, &refused] {
        x->handshake_done = true;
        x->refused = refused;
      });
      if (!refused.empty()) {
        if (!x->payload.empty()) SecureZeroMemory(x->payload.data(), x->payload.size());
        x->CloseRequest();
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      x->Mark([x] { x->sent = Clock::now(); });
      break;
    default:
      break;
  }
}

// The headers of the response after its status line, bounded.
platform::base::Result<Header> ResponseHeaders(HINTERNET request);

// Runs WinHTTP's calls of the exchange; the results go into `x`.
void RunExchange(const std::shared_ptr<Exchange>& shared) {
  Exchange& x = *shared;
  auto finish = [&x](DWORD error, std::string reason) {
    x.Mark([&] {
      x.error = error;
      x.reason = std::move(reason);
      x.done = true;
    });
  };
  const DWORD length = static_cast<DWORD>(x.payload.size());
  if (!WinHttpSendRequest(x.request,
                          x.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : x.headers.c_str(),
                          x.headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          x.payload.empty() ? WINHTTP_NO_REQUEST_DATA : x.payload.data(), length,
                          length, reinterpret_cast<DWORD_PTR>(&x))) {
    return finish(GetLastError(), "");
  }
  // Without a body the request was handed over whole when WinHTTP started sending it.
  x.Mark([&x] {
    if (!x.sent) x.sent = Clock::now();
  });
  if (!WinHttpReceiveResponse(x.request, nullptr)) return finish(GetLastError(), "");
  Response response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(x.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return finish(GetLastError(), "");
  }
  response.status = static_cast<int>(status);
  auto header = ResponseHeaders(x.request);
  if (!header.ok()) return finish(0, header.error().message());
  response.header = std::move(*header);
  x.Mark([&x] { x.headers_seen = true; });
  // A body announced larger than the limit is refused before it is read.
  const std::string announced = response.header.Get("Content-Length");
  if (!announced.empty() && announced.size() <= 19 &&
      announced.find_first_not_of("0123456789") == std::string::npos &&
      std::stoull(announced) > x.max_body_bytes) {
    return finish(0, BodyTooLargeReason(x.max_body_bytes));
  }
  std::vector<char> buffer(16 << 10);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(x.request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return finish(GetLastError(), "");
    }
    if (got == 0) break;
    if (response.body.size() + got > x.max_body_bytes) {
      return finish(0, BodyTooLargeReason(x.max_body_bytes));
    }
    response.body.append(buffer.data(), got);
  }
  x.Mark([&] { x.response = std::move(response); });
  finish(0, "");
}

// WinHTTP's own texts live in winhttp.dll, which not every system gives FormatMessage; the
// errors an exchange meets most are named here.
std::string ErrorText(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      text = "the operation timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "cannot connect to the server";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection was reset";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the server's response is not valid HTTP";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "the operation was cancelled";
      break;
    default:
      break;
  }
  if (text == nullptr) return SystemErrorText(code);
  return platform::base::Format("%s (error %lu)", text, code);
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

// Why a WinHTTP call failed, in the words of our errors.
std::string FailureText(DWORD code, DWORD secure_failure, const std::vector<std::string>& urls) {
  if (secure_failure != 0 || code == ERROR_WINHTTP_SECURE_FAILURE) {
    return "tls: failed to verify certificate: " + SecureFailureText(secure_failure);
  }
  // Wine reports a certificate that it does not trust this way, without a secure-failure note.
  if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
    return "tls: handshake failed: the server's certificate is not trusted, or the server speaks "
           "no protocol in common";
  }
  if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return HeadersTooLargeReason();
  return ShownLibraryMessage(ErrorText(code), urls);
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
    return Error("cannot read the response headers: " + SystemErrorText(GetLastError()));
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = Utf8(raw);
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
  std::shared_ptr<const TrustAnchors> anchors;
  if (!opts.insecure_skip_tls_verify) {
    auto file = ReadTrustFile(env_);
    if (!file.ok()) return fail(file.error().message());
    if (*file) {
      auto parsed = TrustAnchors::FromPem(**file);
      if (!parsed.ok()) return fail("SSL_CERT_FILE: " + parsed.error().message());
      anchors = std::make_shared<const TrustAnchors>(std::move(*parsed));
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
      // WinHTTP takes wide text and sends each character as one byte: only ASCII goes through
      // unchanged.
      if (!ValidHeaderValue(value) ||
          std::any_of(value.begin(), value.end(), [](char c) { return (c & 0x80) != 0; })) {
        return fail("invalid header field value for " + platform::base::Quote(name));
      }
      headers += Wide(name + ": " + value + "\r\n");
    }
  }
  if (opts.connection_close && req.header.Values("Connection").empty()) {
    headers += L"Connection: close\r\n";
  }

  auto x = std::make_shared<Exchange>();
  x->anchors = std::move(anchors);
  x->host = authority->host;
  x->payload = std::move(payload);
  x->headers = std::move(headers);
  x->max_body_bytes = opts.max_body_bytes;

  // A session of its own for each exchange, and no connection kept for another (WinHTTP may pool
  // them beyond a session): no connection, cookie or credential is shared. The worker closes the
  // handles when it ends, the request handle unless it was closed before.
  Internet session(WinHttpOpen(
      Wide(agent).c_str(), proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy ? proxy->server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(ErrorText(GetLastError()));
  Internet connection(
      WinHttpConnect(session.get(), Wide(authority->host).c_str(), authority->port, 0));
  if (!connection) return fail(ErrorText(GetLastError()));
  std::string target = req.url.EscapedPath();
  if (target.empty()) target = "/";
  if (!req.url.raw_query.empty() || req.url.force_query) target += "?" + req.url.raw_query;
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (https) flags |= WINHTTP_FLAG_SECURE;
  Internet request(WinHttpOpenRequest(connection.get(), Wide(req.method).c_str(),
                                      Wide(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return fail(ErrorText(GetLastError()));

  HINTERNET r = request.get();
  bool set = SetDword(r, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) &&
             SetDword(r, WINHTTP_OPTION_DISABLE_FEATURE,
                      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                          WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE) &&
             SetDword(r, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  // Windows 8.1 and later: WinHTTP stops reading headers past this size by itself.
  SetDword(r, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kMaxHeaderBytes);
  if (https && (opts.insecure_skip_tls_verify || x->anchors)) {
    // With a trust store of our own, the status callback checks the certificate instead.
    set = set && SetDword(r, WINHTTP_OPTION_SECURITY_FLAGS,
                          SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                              SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                              SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
  }
  if (proxy && !proxy->user.empty()) {
    set = set &&
          WinHttpSetOption(r, WINHTTP_OPTION_PROXY_USERNAME, proxy->user.data(),
                           static_cast<DWORD>(proxy->user.size())) &&
          WinHttpSetOption(r, WINHTTP_OPTION_PROXY_PASSWORD, proxy->password.data(),
                           static_cast<DWORD>(proxy->password.size()));
  }
  // Single reads and writes: at most what the whole exchange may take, so that the worker ends
  // by itself also where closing the handle does not cancel its call.
  const Clock::time_point start = Clock::now();
  const int io_ms = Bound(0, opts.total_timeout_ms, start);
  set = set &&
        SetTimeouts(r, Bound(opts.connect_timeout_ms, opts.total_timeout_ms, start), io_ms, io_ms);
  if (!set) return fail("the HTTP library rejected an option: " + ErrorText(GetLastError()));
  WinHttpSetStatusCallback(r, &OnStatus,
                           WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                               WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                               WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                           0);
  x->session = session.release();
  x->connection = connection.release();
  x->request = request.release();
  std::thread([x] {
    RunExchange(x);
    x->CloseRequest();
    WinHttpCloseHandle(x->connection);
    WinHttpCloseHandle(x->session);
  }).detach();

  // Watch the phases until the worker is done or a bound passes.
  using std::chrono::milliseconds;
  std::unique_lock<std::mutex> lock(x->mu);
  std::string timeout;
  while (!x->done && timeout.empty()) {
    const Clock::time_point now = Clock::now();
    // Not every WinHTTP says when TCP is up before the handshake is done (Wine does so after
    // it), but each has the connection's addresses from then on. The handle is not closed while
    // the lock is held.
    if (!x->tcp_up && !x->request_closed) {
      WINHTTP_CONNECTION_INFO info{};
      info.cbSize = sizeof info;
      DWORD size = sizeof info;
      if (WinHttpQueryOption(x->request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) {
        x->tcp_up = now;
      }
    }
    std::optional<Clock::time_point> until;
    if (!x->tcp_up) until = now + milliseconds(kConnectionPollMs);
    auto bound = [&](std::optional<Clock::time_point> from, long ms, std::string why) {
      if (!from || ms <= 0) return;
      const Clock::time_point at = *from + milliseconds(ms);
      if (at <= now && timeout.empty()) timeout = std::move(why);
      if (!until || at < *until) until = at;
    };
    bound(start, opts.total_timeout_ms, TotalTimeoutReason(opts.total_timeout_ms));
    if (!x->tcp_up) {
      bound(start, opts.connect_timeout_ms, ConnectTimeoutReason(ElapsedMs(start, now)));
    } else if (https && !x->handshake_done) {
      bound(x->tcp_up, opts.tls_handshake_timeout_ms, "TLS handshake timeout");
    } else if (!x->headers_seen) {
      bound(x->sent, opts.response_header_timeout_ms, "timeout awaiting response headers");
    }
    if (!timeout.empty()) break;
    if (until) {
      x->changed.wait_until(lock, *until);
    } else {
      x->changed.wait(lock);
    }
  }
  if (!timeout.empty()) {
    lock.unlock();
    x->CloseRequest();
    return fail(timeout);
  }
  if (!x->refused.empty()) return fail("tls: failed to verify certificate: " + x->refused);
  if (!x->reason.empty()) return fail(x->reason);
  if (x->error != 0) return fail(FailureText(x->error, x->secure_failure, urls));
  return std::move(x->response);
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
