#include "platform/http/client.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Only the declarations and constants of the header are used: the functions themselves come from
// the library loaded at run time. The type-checking macros would hide the plain declarations.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/base/strings.h"
#include "platform/http/transport_common.h"
#include "platform/os/file.h"
#include "platform/os/os.h"
#include "platform/os/shared_library.h"

namespace zeb::platform::http {

namespace {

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

// The libcurl entry points that we call, resolved from the shared library at run time.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

platform::base::Error Unavailable(std::string_view why) {
  return platform::base::Error("HTTP support unavailable: " + std::string(why));
}

// The library stays loaded until the process ends: libcurl keeps global state once initialised.
platform::base::Result<CurlApi> LoadCurl(const std::string& library) {
  auto lib = platform::os::SharedLibrary::Open(library, "HTTP support unavailable: ");
  if (!lib.ok()) return lib.error();
  CurlApi api;
  auto resolve = [&lib](auto& fn, const char* name) { lib->Resolve(fn, name); };
  resolve(api.global_init, "curl_global_init");
  resolve(api.easy_init, "curl_easy_init");
  resolve(api.easy_setopt, "curl_easy_setopt");
  resolve(api.easy_perform, "curl_easy_perform");
  resolve(api.easy_getinfo, "curl_easy_getinfo");
  resolve(api.easy_cleanup, "curl_easy_cleanup");
  resolve(api.easy_strerror, "curl_easy_strerror");
  resolve(api.slist_append, "curl_slist_append");
  resolve(api.slist_free_all, "curl_slist_free_all");
  if (platform::base::Status resolved = lib->Status(); !resolved.ok()) return resolved.error();
  CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Unavailable(api.easy_strerror(rc));
  return api;
}

class EasyHandle {
 public:
  explicit EasyHandle(const CurlApi& api) : api_(&api), handle_(api.easy_init()) {}
  EasyHandle(EasyHandle&& o) noexcept : api_(o.api_), handle_(std::exchange(o.handle_, nullptr)) {}
  EasyHandle& operator=(EasyHandle&&) = delete;
  ~EasyHandle() {
    if (handle_ != nullptr) api_->easy_cleanup(handle_);
  }
  CURL* Get() const { return handle_; }

 private:
  const CurlApi* api_;
  CURL* handle_;
};

class HeaderList {
 public:
  explicit HeaderList(const CurlApi& api) : api_(&api) {}
  HeaderList(HeaderList&& o) noexcept : api_(o.api_), list_(std::exchange(o.list_, nullptr)) {}
  HeaderList& operator=(HeaderList&&) = delete;
  ~HeaderList() {
    if (list_ != nullptr) api_->slist_free_all(list_);
  }
  bool Append(const std::string& line) {
    curl_slist* next = api_->slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* Get() const { return list_; }

 private:
  const CurlApi* api_;
  curl_slist* list_ = nullptr;
};

using Clock = std::chrono::steady_clock;

static_assert(kMaxHeaderLineBytes == CURL_MAX_HTTP_HEADER);

long ElapsedMs(Clock::time_point since, Clock::time_point now) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// What the callbacks of one exchange share.
struct Exchange {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  const TransportOptions* opts = nullptr;
  bool https = false;

  const std::string* payload = nullptr;
  size_t sent = 0;

  Clock::time_point start;
  std::vector<curl_socket_t> sockets;        // open sockets of this exchange
  std::optional<Clock::time_point> tcp_up;   // when a TCP connection was first seen up
  std::optional<Clock::time_point> written;  // when the whole request had been handed over
  bool headers_seen = false;
  bool headers_ended = false;  // the blank line after the last header came
  size_t header_bytes = 0;
  std::string abort_reason;

  Response response;
};

bool AnyConnected(const std::vector<curl_socket_t>& sockets) {
  for (curl_socket_t fd : sockets) {
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
  }
  return false;
}

// libcurl has no knob for the TLS handshake alone nor for the wait for the response headers (its
// connect time-out covers TCP and TLS together), so both are enforced from the progress callback,
// which libcurl calls at least once a second in every phase of the exchange, also while a body
// trickles in. The checks below return the reason to abort with, or nothing.

// We open the sockets ourselves to see when TCP is up (getpeername succeeds): from then until
// libcurl reports the connection established, the TLS handshake runs (through a proxy, the
// CONNECT exchange counts too).
std::optional<std::string> CheckConnecting(Exchange& x, Clock::time_point now) {
  const TransportOptions& o = *x.opts;
  if (!x.tcp_up && AnyConnected(x.sockets)) x.tcp_up = now;
  if (!x.tcp_up) {
    long waited = ElapsedMs(x.start, now);
    if (o.connect_timeout_ms > 0 && waited > o.connect_timeout_ms) {
      return ConnectTimeoutReason(waited);
    }
  } else if (x.https && o.tls_handshake_timeout_ms > 0 &&
             ElapsedMs(*x.tcp_up, now) > o.tls_handshake_timeout_ms) {
    return "TLS handshake timeout";
  }
  return std::nullopt;
}

// The response-header wait counts from the moment the read callback handed over the last byte of
// the request (without a body, from the start of the transfer) until the first header line
// arrives.
std::optional<std::string> CheckResponseHeaderWait(Exchange& x, Clock::time_point now) {
  if (x.opts->response_header_timeout_ms <= 0 || x.headers_seen) return std::nullopt;
  std::optional<Clock::time_point> written = x.written;
  if (!written && x.payload->empty()) {
    curl_off_t pretransfer_us = 0;
    x.api->easy_getinfo(x.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    if (pretransfer_us != 0) written = x.start + std::chrono::microseconds(pretransfer_us);
  }
  if (written && ElapsedMs(*written, now) > x.opts->response_header_timeout_ms) {
    return "timeout awaiting response headers";
  }
  return std::nullopt;
}

// Returning non-zero aborts the transfer, and the reason recorded here replaces libcurl's generic
// message.
int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(data);
  Clock::time_point now = Clock::now();
  std::optional<std::string> reason;
  if (x->opts->total_timeout_ms > 0 && ElapsedMs(x->start, now) > x->opts->total_timeout_ms) {
    reason = TotalTimeoutReason(x->opts->total_timeout_ms);
  } else {
    curl_off_t connect_us = 0;
    curl_off_t app_connect_us = 0;
    x->api->easy_getinfo(x->easy, CURLINFO_CONNECT_TIME_T, &connect_us);
    x->api->easy_getinfo(x->easy, CURLINFO_APPCONNECT_TIME_T, &app_connect_us);
    reason = connect_us == 0 && app_connect_us == 0 ? CheckConnecting(*x, now)
                                                    : CheckResponseHeaderWait(*x, now);
  }
  if (!reason) return 0;
  x->abort_reason = std::move(*reason);
  return 1;
}

curl_socket_t OnOpenSocket(void* data, curlsocktype, curl_sockaddr* addr) {
  auto* x = static_cast<Exchange*>(data);
  curl_socket_t fd = socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd != CURL_SOCKET_BAD) x->sockets.push_back(fd);
  return fd;
}

int OnCloseSocket(void* data, curl_socket_t fd) {
  auto* x = static_cast<Exchange*>(data);
  std::erase(x->sockets, fd);
  return close(fd);
}

size_t OnRead(char* buf, size_t size, size_t n, void* data) {
  auto* x = static_cast<Exchange*>(data);
  size_t len = std::min(size * n, x->payload->size() - x->sent);
  std::memcpy(buf, x->payload->data() + x->sent, len);
  x->sent += len;
  if (x->sent == x->payload->size() && !x->written) x->written = Clock::now();
  return len;
}

// Returning less than was given aborts the transfer.
size_t OnHeader(char* buf, size_t size, size_t n, void* data) {
  auto* x = static_cast<Exchange*>(data);
  x->headers_seen = true;
  x->header_bytes += size * n;
  if (x->header_bytes > kMaxHeaderBytes) {
    x->abort_reason = HeadersTooLargeReason();
    return 0;
  }
  std::string_view line(buf, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) response came before, and its headers do not count.
    x->response.header = Header();
    x->headers_ended = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") x->headers_ended = true;
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    x->response.header.Add(platform::base::TrimSpace(line.substr(0, colon)),
                           std::string(platform::base::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

size_t OnWrite(char* buf, size_t size, size_t n, void* data) {
  auto* x = static_cast<Exchange*>(data);
  const size_t max = x->opts->max_body_bytes;
  if (x->response.body.size() + size * n > max) {
    x->abort_reason = BodyTooLargeReason(max);
    return 0;
  }
  x->response.body.append(buf, size * n);
  return size * n;
}

// What TLS and the proxy take from the environment; the texts must outlive the transfer.
struct Surroundings {
  std::string ca_bundle;  // the certificates of SSL_CERT_FILE, read here
  bool has_ca_bundle = false;
  std::string ca_dir;
  ProxySettings proxy;
};

// The trust store that SSL_CERT_FILE and SSL_CERT_DIR name, checked before the TLS library sees
// it. The file is read here, bounded, and handed over in memory: a FIFO, whose open would wait
// for a writer for ever, or a device, is refused, and nothing swapped in after the check is read.
// Each directory of SSL_CERT_DIR (a list, separated by ':') that exists must be a directory; the
// files in it are read by the TLS library as it needs them, within the exchange's deadline.
platform::base::Status ReadTrustStore(const EnvLookup& env, Surroundings& out) {
  auto bundle = ReadTrustFile(env);
  if (!bundle.ok()) return bundle.error();
  if (*bundle) {
    out.ca_bundle = std::move(**bundle);
    out.has_ca_bundle = true;
  }
  out.ca_dir = env("SSL_CERT_DIR").value_or("");
  for (const std::string& dir : platform::base::Split(out.ca_dir, ':')) {
    if (dir.empty()) continue;
    auto st = platform::os::RealFileSystem().Stat(dir);
    if (!st.ok()) return platform::base::Error("SSL_CERT_DIR: " + st.error().message());
    if (*st && !(*st)->IsDirectory()) {
      return platform::base::Error("SSL_CERT_DIR: " + platform::base::EscapeControl(dir) +
                                   " is not a directory");
    }
  }
  return platform::base::OkStatus();
}

// libcurl checks its limits only between the steps that it drives: a step that blocks in a system
// call (the TLS library opening a FIFO that stands in the trust directory, say) would hold the
// exchange for ever. From `after_ms` on, a timer interrupts this thread every 200 ms with a signal
// whose handler does nothing and which restarts no call, so that a blocked call fails with EINTR
// and the transfer ends, failing. Other threads are not disturbed.
class Watchdog {
 public:
  static constexpr int kSignal = SIGURG;  // ignored where no handler is installed

  explicit Watchdog(long after_ms) {
    if (after_ms <= 0) return;
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction action {};
      action.sa_handler = [](int) {};
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignal, &action, nullptr);
    });
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kSignal;
    event._sigev_un._tid = ::gettid();  // glibc names no accessor for the thread
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    armed_ = true;
    itimerspec when{};
    when.it_value.tv_sec = after_ms / 1000;
    when.it_value.tv_nsec = (after_ms % 1000) * 1'000'000;
    when.it_interval.tv_nsec = 200'000'000;
    ::timer_settime(timer_, 0, &when, nullptr);
  }
  ~Watchdog() {
    if (armed_) ::timer_delete(timer_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  timer_t timer_{};
  bool armed_ = false;
};

// Sets options on one handle and remembers whether libcurl refused any.
class OptionSetter {
 public:
  OptionSetter(const CurlApi& curl, CURL* easy) : curl_(curl), easy_(easy) {}
  template <typename T>
  void Set(CURLoption option, T value) {
    if (curl_.easy_setopt(easy_, option, value) != CURLE_OK) ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  const CurlApi& curl_;
  CURL* easy_;
  bool ok_ = true;
};

class CurlTransport : public Transport {
 public:
  CurlTransport(std::string library, EnvLookup env)
      : library_(std::move(library)),
        env_(env ? std::move(env) : EnvLookup(platform::os::GetEnv)) {}

  platform::base::Result<Response> RoundTrip(Request& req, const TransportOptions& opts) override;

 private:
  platform::base::Result<Surroundings> ReadSurroundings(const platform::url::Url& target,
                                                        const TransportOptions& opts) const;
  platform::base::Result<const CurlApi*> Api() {
    std::call_once(once_, [this] { api_.emplace(LoadCurl(library_)); });
    if (!api_->ok()) return api_->error();
    return &api_->value();
  }

  std::string library_;
  EnvLookup env_;
  std::once_flag once_;
  std::optional<platform::base::Result<CurlApi>> api_;
};

// Method and body. The body goes through the read callback, which tells us when it was sent.
void SetMethodAndBody(OptionSetter& set, const Request& req, Exchange& x) {
  const bool has_body = req.body != nullptr;
  if (req.method == "GET" && !has_body) {
    set.Set(CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD" && !has_body) {
    set.Set(CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST" || has_body) {
    set.Set(CURLOPT_POST, 1L);
    set.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.payload->size()));
    set.Set(CURLOPT_READFUNCTION, &OnRead);
    set.Set(CURLOPT_READDATA, static_cast<void*>(&x));
    if (req.method != "POST") set.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    set.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

// Headers: exactly the request's, plus Host, Content-Length and User-Agent. libcurl's own
// defaults (Accept, Expect, a form Content-Type) are switched off with empty entries. Returns the
// reason when the headers cannot be sent.
std::optional<std::string> SetHeaders(OptionSetter& set, const Request& req,
                                      const TransportOptions& opts, HeaderList& headers) {
  bool appended = true;
  for (const auto& [name, values] : req.header) {
    for (const auto& value : values) {
      if (!ValidHeaderValue(value))
        return "invalid header field value for " + platform::base::Quote(name);
      appended &= headers.Append(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  if (req.header.Values("Accept").empty()) appended &= headers.Append("Accept:");
  appended &= headers.Append("Expect:");
  if (req.body != nullptr && req.header.Values("Content-Type").empty())
    appended &= headers.Append("Content-Type:");
  if (opts.connection_close && req.header.Values("Connection").empty()) {
    appended &= headers.Append("Connection: close");
  }
  if (!appended) return "out of memory";
  set.Set(CURLOPT_HTTPHEADER, headers.Get());
  if (req.header.Values("User-Agent").empty()) set.Set(CURLOPT_USERAGENT, kClientUserAgent);
  return std::nullopt;
}

// TLS. Like other clients on this platform we take a trust store named by SSL_CERT_FILE or
// SSL_CERT_DIR in place of the system's. Proxy: always set explicitly, so libcurl never consults
// the environment by itself.
void SetTlsAndProxy(OptionSetter& set, const TransportOptions& opts, const Surroundings& env) {
  set.Set(CURLOPT_SSL_VERIFYPEER, opts.insecure_skip_tls_verify ? 0L : 1L);
  set.Set(CURLOPT_SSL_VERIFYHOST, opts.insecure_skip_tls_verify ? 0L : 2L);
  if (env.has_ca_bundle) {
    curl_blob blob{const_cast<char*>(env.ca_bundle.data()), env.ca_bundle.size(), CURL_BLOB_NOCOPY};
    set.Set(CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!env.ca_dir.empty()) set.Set(CURLOPT_CAPATH, env.ca_dir.c_str());
  set.Set(CURLOPT_PROXY, env.proxy.proxy.c_str());
  set.Set(CURLOPT_NOPROXY, opts.proxy_from_environment ? env.proxy.no_proxy.c_str() : "*");
  set.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// Time-outs and callbacks. libcurl's connect time-out covers the TLS handshake too, so it is
// given the sum; the progress callback enforces each part on its own, and the whole exchange.
// libcurl's own total time-out is a second later, in case the callback is not reached.
void SetTimeoutsAndCallbacks(OptionSetter& set, const TransportOptions& opts, Exchange& x) {
  long connect_ms = opts.connect_timeout_ms;
  if (connect_ms > 0 && x.https && opts.tls_handshake_timeout_ms > 0) {
    connect_ms += opts.tls_handshake_timeout_ms;
  }
  set.Set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  set.Set(CURLOPT_TIMEOUT_MS, opts.total_timeout_ms > 0 ? opts.total_timeout_ms + 1000 : 0L);
  // A body announced larger than the limit is refused before it is read.
  set.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts.max_body_bytes));
  if (opts.keep_alive_interval_sec > 0) {
    set.Set(CURLOPT_TCP_KEEPALIVE, 1L);
    set.Set(CURLOPT_TCP_KEEPIDLE, opts.keep_alive_interval_sec);
    set.Set(CURLOPT_TCP_KEEPINTVL, opts.keep_alive_interval_sec);
  }
  void* data = static_cast<void*>(&x);
  set.Set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  set.Set(CURLOPT_OPENSOCKETDATA, data);
  set.Set(CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  set.Set(CURLOPT_CLOSESOCKETDATA, data);
  set.Set(CURLOPT_NOPROGRESS, 0L);
  set.Set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set.Set(CURLOPT_XFERINFODATA, data);
  set.Set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set.Set(CURLOPT_HEADERDATA, data);
  set.Set(CURLOPT_WRITEFUNCTION, &OnWrite);
  set.Set(CURLOPT_WRITEDATA, data);
}

platform::base::Result<Surroundings> CurlTransport::ReadSurroundings(
    const platform::url::Url& target, const TransportOptions& opts) const {
  Surroundings env;
  // Without verification no trust store is needed, nor checked.
  if (!opts.insecure_skip_tls_verify) {
    if (platform::base::Status read = ReadTrustStore(env_, env); !read.ok()) return read.error();
  }
  if (opts.proxy_from_environment) env.proxy = ProxyFromEnvironment(target, env_);
  return env;
}

// Why a transfer failed: our own reason when a callback aborted it or a limit was reached, else
// libcurl's message. `urls` are the texts whose passwords must not show.
// libcurl refuses a header line past its limit as if memory had run out, and says nothing more.
bool HeaderLineTooLong(CURLcode rc, const Exchange& x) {
  return rc == CURLE_OUT_OF_MEMORY && x.abort_reason.empty() && x.headers_seen && !x.headers_ended;
}

std::string FailureReason(const CurlApi& curl, CURLcode rc, const Exchange& x, const char* errbuf,
                          const std::vector<std::string>& urls) {
  const TransportOptions& opts = *x.opts;
  if (!x.abort_reason.empty()) return x.abort_reason;
  if (HeaderLineTooLong(rc, x)) {
    return platform::base::Format(
        "a response header line is longer than %zu bytes, the most the HTTP library reads",
        kMaxHeaderLineBytes);
  }
  if (rc == CURLE_FILESIZE_EXCEEDED) return BodyTooLargeReason(opts.max_body_bytes);
  // Past the deadline, whatever failed was cut off by it (a call that the watchdog interrupted
  // fails in its own words).
  if (opts.total_timeout_ms > 0 && ElapsedMs(x.start, Clock::now()) >= opts.total_timeout_ms) {
    return TotalTimeoutReason(opts.total_timeout_ms);
  }
  return ShownLibraryMessage(errbuf[0] != '\0' ? errbuf : curl.easy_strerror(rc), urls);
}

platform::base::Result<Response> CurlTransport::RoundTrip(Request& req,
                                                          const TransportOptions& opts) {
  const std::string shown = RedactedUrl(req.url);
  auto fail = [&](std::string_view reason) {
    return platform::base::Error(OpName(req.method) + " " + platform::base::Quote(shown) + ": " +
                                 std::string(reason));
  };
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return fail("unsupported protocol scheme " + platform::base::Quote(req.url.scheme));
  }
  if (req.url.host.empty()) return fail("no Host in request URL");

  auto api = Api();
  if (!api.ok()) return api.error();
  const CurlApi& curl = **api;

  std::string payload;
  if (req.body) {
    auto read = ReadAll(*req.body);
    if (!read.ok()) return fail(read.error().message());
    payload = std::move(*read);
  }
  auto surroundings = ReadSurroundings(req.url, opts);
  if (!surroundings.ok()) return fail(surroundings.error().message());
  const Surroundings& env = *surroundings;

  // Declared before the handle, so that they outlive it: libcurl may still call the socket
  // callbacks while the handle is cleaned up.
  Exchange x;
  char errbuf[CURL_ERROR_SIZE] = {};
  HeaderList headers(curl);
  EasyHandle easy(curl);
  if (easy.Get() == nullptr) return fail("cannot create a libcurl handle");
  x.api = &curl;
  x.easy = easy.Get();
  x.opts = &opts;
  x.https = req.url.scheme == "https";
  x.payload = &payload;

  platform::url::Url target = req.url;
  target.fragment.clear();
  const std::string target_text = target.String();
  OptionSetter set(curl, easy.Get());
  set.Set(CURLOPT_URL, target_text.c_str());
  set.Set(CURLOPT_NOSIGNAL, 1L);
  set.Set(CURLOPT_ERRORBUFFER, errbuf);
  set.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set.Set(CURLOPT_FOLLOWLOCATION, 0L);
  set.Set(CURLOPT_FORBID_REUSE, 1L);
  SetMethodAndBody(set, req, x);
  if (auto bad = SetHeaders(set, req, opts, headers)) return fail(*bad);
  SetTlsAndProxy(set, opts, env);
  SetTimeoutsAndCallbacks(set, opts, x);
  const std::vector<std::string> urls = {target_text, env.proxy.proxy};
  if (!set.ok()) {
    return fail("the HTTP library rejected an option: " + ShownLibraryMessage(errbuf, urls));
  }
  // Recent libcurl only; an older one still never sees another scheme, as we checked it above.
  curl.easy_setopt(easy.Get(), CURLOPT_PROTOCOLS_STR, "http,https");

  x.start = Clock::now();
  CURLcode rc;
  {
    // After libcurl's own deadline, which is a second after ours.
    Watchdog watchdog(opts.total_timeout_ms > 0 ? opts.total_timeout_ms + 1000 : 0);
    rc = curl.easy_perform(easy.Get());
  }
  if (rc != CURLE_OK) {
    platform::base::Error failed = fail(FailureReason(curl, rc, x, errbuf, urls));
    if (HeaderLineTooLong(rc, x)) {
      failed = std::move(failed).WithCode(platform::base::Error::Code::kHeaderTooLong);
    }
    return failed;
  }
  long status = 0;
  curl.easy_getinfo(easy.Get(), CURLINFO_RESPONSE_CODE, &status);
  x.response.status = static_cast<int>(status);
  return std::move(x.response);
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransport(std::string library, EnvLookup env) {
  return std::make_unique<CurlTransport>(std::move(library), std::move(env));
}

Transport& DefaultTransport() {
  static CurlTransport* transport = new CurlTransport("libcurl.so.4", nullptr);
  return *transport;
}

}  // namespace zeb::platform::http
