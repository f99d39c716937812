#include "platform/http/client.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

// Only the declarations and constants of the header are used: the functions themselves come from
// the library loaded at run time. The type-checking macros would hide the plain declarations.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/base/strings.h"
#include "platform/os/os.h"

namespace zeb::platform::http {

TransportOptions TransportOptions::PasswordProfile(bool insecureSkipVerify) {
  TransportOptions o;
  o.insecureSkipVerify = insecureSkipVerify;
  o.proxyFromEnvironment = true;
  o.connectTimeoutMs = 30000;
  o.tlsHandshakeTimeoutMs = 10000;
  o.keepAliveIntervalSec = 30;
  return o;
}

TransportOptions TransportOptions::AccessKeyProfile(bool insecureSkipVerify) {
  TransportOptions o;
  o.insecureSkipVerify = insecureSkipVerify;
  o.connectTimeoutMs = 15000;
  o.responseHeaderTimeoutMs = 15000;
  o.connectionClose = true;
  return o;
}

namespace {

std::string FirstEnv(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = platform::os::GetEnv(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

ProxySettings ProxyFromEnvironment(const platform::url::Url& target) {
  ProxySettings s;
  if (target.scheme == "https") {
    s.proxy = FirstEnv("HTTPS_PROXY", "https_proxy");
  } else if (target.scheme == "http") {
    s.proxy = FirstEnv("HTTP_PROXY", "http_proxy");
  }
  if (!s.proxy.empty() && s.proxy.find("://") == std::string::npos) s.proxy = "http://" + s.proxy;
  s.noProxy = FirstEnv("NO_PROXY", "no_proxy");
  return s;
}

namespace {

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
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* err = dlerror();
    return Unavailable(err ? err : library);
  }
  CurlApi api;
  std::optional<platform::base::Error> missing;
  auto resolve = [&](auto& fn, const char* name) {
    if (missing) return;
    dlerror();
    void* sym = dlsym(lib, name);
    if (sym == nullptr) {
      const char* err = dlerror();
      missing = Unavailable(err ? err : name);
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  resolve(api.global_init, "curl_global_init");
  resolve(api.easy_init, "curl_easy_init");
  resolve(api.easy_setopt, "curl_easy_setopt");
  resolve(api.easy_perform, "curl_easy_perform");
  resolve(api.easy_getinfo, "curl_easy_getinfo");
  resolve(api.easy_cleanup, "curl_easy_cleanup");
  resolve(api.easy_strerror, "curl_easy_strerror");
  resolve(api.slist_append, "curl_slist_append");
  resolve(api.slist_free_all, "curl_slist_free_all");
  if (missing) return *missing;
  CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Unavailable(api.easy_strerror(rc));
  return api;
}

class EasyHandle {
 public:
  explicit EasyHandle(const CurlApi& api) : api_(&api), h_(api.easy_init()) {}
  EasyHandle(EasyHandle&& o) noexcept : api_(o.api_), h_(std::exchange(o.h_, nullptr)) {}
  EasyHandle& operator=(EasyHandle&&) = delete;
  ~EasyHandle() {
    if (h_ != nullptr) api_->easy_cleanup(h_);
  }
  CURL* get() const { return h_; }

 private:
  const CurlApi* api_;
  CURL* h_;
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
  curl_slist* get() const { return list_; }

 private:
  const CurlApi* api_;
  curl_slist* list_ = nullptr;
};

using Clock = std::chrono::steady_clock;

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
  std::optional<Clock::time_point> tcpUp;    // when a TCP connection was first seen up
  std::optional<Clock::time_point> written;  // when the whole request had been handed over
  bool headersSeen = false;
  std::string abortReason;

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
// which libcurl calls at least once a second in every phase of the exchange. We open the sockets
// ourselves to see when TCP is up (getpeername succeeds): from then until libcurl reports the
// connection established, the TLS handshake runs (through a proxy, the CONNECT exchange counts
// too). The response-header wait counts from the moment the read callback handed over the last
// byte of the request (without a body, from the start of the transfer) until the first header
// line arrives. Returning non-zero aborts the transfer, and the reason recorded here replaces
// libcurl's generic message.
int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(data);
  const TransportOptions& o = *x->opts;
  Clock::time_point now = Clock::now();
  curl_off_t connectUs = 0;
  curl_off_t appConnectUs = 0;
  x->api->easy_getinfo(x->easy, CURLINFO_CONNECT_TIME_T, &connectUs);
  x->api->easy_getinfo(x->easy, CURLINFO_APPCONNECT_TIME_T, &appConnectUs);
  if (connectUs == 0 && appConnectUs == 0) {
    if (!x->tcpUp && AnyConnected(x->sockets)) x->tcpUp = now;
    if (!x->tcpUp) {
      long waited = ElapsedMs(x->start, now);
      if (o.connectTimeoutMs > 0 && waited > o.connectTimeoutMs) {
        x->abortReason =
            platform::base::Format("Connection timed out after %ld milliseconds", waited);
        return 1;
      }
    } else if (x->https && o.tlsHandshakeTimeoutMs > 0 &&
               ElapsedMs(*x->tcpUp, now) > o.tlsHandshakeTimeoutMs) {
      x->abortReason = "TLS handshake timeout";
      return 1;
    }
    return 0;
  }
  if (o.responseHeaderTimeoutMs > 0 && !x->headersSeen) {
    std::optional<Clock::time_point> written = x->written;
    if (!written && x->payload->empty()) {
      curl_off_t pretransferUs = 0;
      x->api->easy_getinfo(x->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs);
      if (pretransferUs != 0) written = x->start + std::chrono::microseconds(pretransferUs);
    }
    if (written && ElapsedMs(*written, now) > o.responseHeaderTimeoutMs) {
      x->abortReason = "timeout awaiting response headers";
      return 1;
    }
  }
  return 0;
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

size_t OnHeader(char* buf, size_t size, size_t n, void* data) {
  auto* x = static_cast<Exchange*>(data);
  x->headersSeen = true;
  std::string_view line(buf, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) response came before, and its headers do not count.
    x->response.header = Header();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    x->response.header.Add(platform::base::TrimSpace(line.substr(0, colon)),
                           std::string(platform::base::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

size_t OnWrite(char* buf, size_t size, size_t n, void* data) {
  static_cast<Exchange*>(data)->response.body.append(buf, size * n);
  return size * n;
}

// "Post", "Get": the method as our error messages name it.
std::string OpName(std::string_view method) {
  std::string op = platform::base::ToLowerAscii(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

// The URL as errors show it: without the fragment, and with any password in it masked.
std::string RedactedURL(const platform::url::Url& u) {
  platform::url::Url copy = u;
  copy.fragment.clear();
  size_t colon = copy.userinfo.find(':');
  if (colon != std::string::npos) copy.userinfo = copy.userinfo.substr(0, colon) + ":xxxxx";
  return copy.String();
}

bool ValidHeaderValue(std::string_view v) {
  for (char c : v) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::string library) : library_(std::move(library)) {}

  platform::base::Result<Response> RoundTrip(Request& req, const TransportOptions& opts) override;

 private:
  platform::base::Result<const CurlApi*> Api() {
    std::call_once(once_, [this] { api_.emplace(LoadCurl(library_)); });
    if (!api_->ok()) return api_->error();
    return &api_->value();
  }

  std::string library_;
  std::once_flag once_;
  std::optional<platform::base::Result<CurlApi>> api_;
};

platform::base::Result<Response> CurlTransport::RoundTrip(Request& req,
                                                          const TransportOptions& opts) {
  const std::string shown = RedactedURL(req.url);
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

  // Declared before the handle, so that they outlive it: libcurl may still call the socket
  // callbacks while the handle is cleaned up.
  Exchange x;
  char errbuf[CURL_ERROR_SIZE] = {};
  HeaderList headers(curl);
  EasyHandle easy(curl);
  if (easy.get() == nullptr) return fail("cannot create a libcurl handle");
  x.api = &curl;
  x.easy = easy.get();
  x.opts = &opts;
  x.https = req.url.scheme == "https";
  x.payload = &payload;

  bool setupOk = true;
  auto set = [&](CURLoption opt, auto value) {
    if (curl.easy_setopt(easy.get(), opt, value) != CURLE_OK) setupOk = false;
  };

  platform::url::Url target = req.url;
  target.fragment.clear();
  set(CURLOPT_URL, target.String().c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_FORBID_REUSE, 1L);

  // Method and body. The body goes through the read callback, which tells us when it was sent.
  const bool hasBody = req.body != nullptr;
  if (req.method == "GET" && !hasBody) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD" && !hasBody) {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST" || hasBody) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    set(CURLOPT_READFUNCTION, &OnRead);
    set(CURLOPT_READDATA, static_cast<void*>(&x));
    if (req.method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // Headers: exactly the request's, plus Host, Content-Length and User-Agent. libcurl's own
  // defaults (Accept, Expect, a form Content-Type) are switched off with empty entries.
  bool appended = true;
  for (const auto& [name, values] : req.header.map()) {
    for (const auto& value : values) {
      if (!ValidHeaderValue(value))
        return fail("invalid header field value for " + platform::base::Quote(name));
      appended &= headers.Append(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  if (req.header.Values("Accept").empty()) appended &= headers.Append("Accept:");
  appended &= headers.Append("Expect:");
  if (hasBody && req.header.Values("Content-Type").empty())
    appended &= headers.Append("Content-Type:");
  if (opts.connectionClose && req.header.Values("Connection").empty()) {
    appended &= headers.Append("Connection: close");
  }
  if (!appended) return fail("out of memory");
  set(CURLOPT_HTTPHEADER, headers.get());
  if (req.header.Values("User-Agent").empty()) set(CURLOPT_USERAGENT, kClientUserAgent);

  // TLS. Like other clients on this platform we take a trust store named by SSL_CERT_FILE or
  // SSL_CERT_DIR in place of the system's.
  set(CURLOPT_SSL_VERIFYPEER, opts.insecureSkipVerify ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, opts.insecureSkipVerify ? 0L : 2L);
  std::string caFile = platform::os::GetEnv("SSL_CERT_FILE").value_or("");
  std::string caDir = platform::os::GetEnv("SSL_CERT_DIR").value_or("");
  if (!caFile.empty()) set(CURLOPT_CAINFO, caFile.c_str());
  if (!caDir.empty()) set(CURLOPT_CAPATH, caDir.c_str());

  // Proxy: always set explicitly, so libcurl never consults the environment by itself.
  ProxySettings proxy;
  if (opts.proxyFromEnvironment) proxy = ProxyFromEnvironment(req.url);
  set(CURLOPT_PROXY, proxy.proxy.c_str());
  set(CURLOPT_NOPROXY, opts.proxyFromEnvironment ? proxy.noProxy.c_str() : "*");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Time-outs. libcurl's connect time-out covers the TLS handshake too, so it is given the sum;
  // the progress callback enforces each part on its own.
  long connectMs = opts.connectTimeoutMs;
  if (connectMs > 0 && x.https && opts.tlsHandshakeTimeoutMs > 0) {
    connectMs += opts.tlsHandshakeTimeoutMs;
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  set(CURLOPT_TIMEOUT_MS, 0L);
  if (opts.keepAliveIntervalSec > 0) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, opts.keepAliveIntervalSec);
    set(CURLOPT_TCP_KEEPINTVL, opts.keepAliveIntervalSec);
  }
  set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&x));
  set(CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&x));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&x));
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&x));
  set(CURLOPT_WRITEFUNCTION, &OnWrite);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&x));
  if (!setupOk) return fail("the HTTP library rejected an option: " + std::string(errbuf));
  // Recent libcurl only; an older one still never sees another scheme, as we checked it above.
  curl.easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");

  x.start = Clock::now();
  CURLcode rc = curl.easy_perform(easy.get());
  if (rc != CURLE_OK) {
    if (!x.abortReason.empty()) return fail(x.abortReason);
    return fail(errbuf[0] != '\0' ? std::string(errbuf) : curl.easy_strerror(rc));
  }
  long status = 0;
  curl.easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  x.response.status = static_cast<int>(status);
  return std::move(x.response);
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransport(std::string library) {
  return std::make_unique<CurlTransport>(std::move(library));
}

Transport& DefaultTransport() {
  static CurlTransport* transport = new CurlTransport("libcurl.so.4");
  return *transport;
}

}  // namespace zeb::platform::http
