// Sending requests over HTTP(S). The real transport loads libcurl only when the first request
// is sent, so that a run that sends nothing pays nothing for the HTTP stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/os/os.h"

namespace zeb::platform::http {

// The agent text that the transport sends when a request names no "User-Agent" of its own.
inline constexpr char kClientUserAgent[] = "zeb-http/1.0.0";

// The longest response header line the transport reads (the HTTP library's own limit, fixed when
// it is built); a longer one fails the exchange with Error::Code::kHeaderTooLong.
inline constexpr size_t kMaxHeaderLineBytes = 100 * 1024;

using EnvLookup = platform::os::EnvLookup;

// How one exchange is sent. The defaults bound every exchange in time and memory, whatever the
// profile; the time-outs are plain fields so that tests can shorten them.
struct TransportOptions {
  static constexpr long kDefaultResponseHeaderTimeoutMs = 60'000;
  static constexpr long kDefaultTotalTimeoutMs = 120'000;
  static constexpr size_t kDefaultMaxBodyBytes = 4 << 20;

  bool insecure_skip_tls_verify = false;
  // Proxy from HTTPS_PROXY, HTTP_PROXY, NO_PROXY and their lower-case forms; else never a proxy.
  bool proxy_from_environment = false;
  long connect_timeout_ms = 0;        // TCP connect; 0: none
  long tls_handshake_timeout_ms = 0;  // 0: none
  // From the moment the request was written until the first response header line; 0: none.
  long response_header_timeout_ms = kDefaultResponseHeaderTimeoutMs;
  // From the start of the exchange until the last byte of the response body; 0: none.
  long total_timeout_ms = kDefaultTotalTimeoutMs;
  // A larger response body fails the exchange; it is never held whole.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  long keep_alive_interval_sec = 0;  // TCP keep-alive probes; 0: off
  bool connection_close = false;     // send "Connection: close"

  // Password path: proxy from the environment, 30 s connect, keep-alive probes, 10 s TLS.
  static TransportOptions PasswordProfile(bool insecure_skip_tls_verify);
  // Access-key path: no proxy, 15 s connect, 15 s for the response headers, Connection: close.
  static TransportOptions AccessKeyProfile(bool insecure_skip_tls_verify);
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns the whole response, whatever its status. Redirects are not
  // followed. Errors read `<Method> "<url>": <reason>`, never hold the request body, show no
  // password of a URL and no control character.
  virtual platform::base::Result<Response> RoundTrip(Request& req,
                                                     const TransportOptions& opts) = 0;
};

// The libcurl transport, shared by the process.
Transport& DefaultTransport();

// The WinHTTP transport of the Windows build, under the same contract. It reads the proxy
// variables and SSL_CERT_FILE through `env`; null: the process environment.
std::unique_ptr<Transport> NewWinHttpTransport(EnvLookup env = nullptr);

// A libcurl transport that loads the given shared library on its first request. When that fails,
// every request fails with "HTTP support unavailable: <reason>". It reads the proxy variables and
// the trust store (SSL_CERT_FILE, SSL_CERT_DIR) through `env`; null: the process environment.
std::unique_ptr<Transport> NewCurlTransport(std::string library = "libcurl.so.4",
                                            EnvLookup env = nullptr);

// The proxy settings that the environment gives for a request URL: `proxy` from HTTPS_PROXY or
// https_proxy for https and from HTTP_PROXY or http_proxy for http ("" for none), and `no_proxy`
// from NO_PROXY or no_proxy, the hosts reached directly (matched by libcurl: names, domains, IP
// ranges, "*").
struct ProxySettings {
  std::string proxy;
  std::string no_proxy;
};
ProxySettings ProxyFromEnvironment(const platform::url::Url& target, const EnvLookup& env);

// Whether `no_proxy` (a NO_PROXY value) says that `host` (a name or an IP address, without port or
// brackets) is reached directly, by libcurl's rule: "*" for every host; else a list separated by
// commas of names, each matching itself and its subdomains (a leading "." is the same), and of IP
// addresses, IPv4 ones also as a range "a.b.c.d/n". Names compare without regard to case.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);

}  // namespace zeb::platform::http
