// Sending requests over HTTP(S). The real transport loads libcurl only when the first request
// is sent, so that a run that sends nothing pays nothing for the HTTP stack.
#pragma once

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/http/request.h"

namespace zeb::platform::http {

// The agent text that the transport sends when a request names no "User-Agent" of its own.
inline constexpr char kClientUserAgent[] = "zeb-http/1.0.0";

// The two transport profiles of the IAM clients. The time-outs are plain fields so that tests can
// shorten them.
struct TransportOptions {
  bool insecureSkipVerify = false;
  // Proxy from HTTPS_PROXY, HTTP_PROXY, NO_PROXY and their lower-case forms; else never a proxy.
  bool proxyFromEnvironment = false;
  long connectTimeoutMs = 0;         // TCP connect; 0: none
  long tlsHandshakeTimeoutMs = 0;    // 0: none
  long responseHeaderTimeoutMs = 0;  // after the request was written; 0: none
  long keepAliveIntervalSec = 0;     // TCP keep-alive probes; 0: off
  bool connectionClose = false;      // send "Connection: close"

  // Password path: proxy from the environment, 30 s connect, keep-alive probes, 10 s TLS.
  static TransportOptions PasswordProfile(bool insecureSkipVerify);
  // Access-key path: no proxy, 15 s connect, 15 s for the response headers, Connection: close.
  static TransportOptions AccessKeyProfile(bool insecureSkipVerify);
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns the whole response, whatever its status. Redirects are not
  // followed. Errors read `<Method> "<url>": <reason>` and never hold the request body.
  virtual platform::base::Result<Response> RoundTrip(Request& req,
                                                     const TransportOptions& opts) = 0;
};

// The libcurl transport, shared by the process.
Transport& DefaultTransport();

// A libcurl transport that loads the given shared library on its first request. When that fails,
// every request fails with "HTTP support unavailable: <reason>".
std::unique_ptr<Transport> NewCurlTransport(std::string library = "libcurl.so.4");

// The proxy settings that the environment gives for a request URL: `proxy` from HTTPS_PROXY or
// https_proxy for https and from HTTP_PROXY or http_proxy for http ("" for none), and `noProxy`
// from NO_PROXY or no_proxy, the hosts reached directly (matched by libcurl: names, domains, IP
// ranges, "*").
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
};
ProxySettings ProxyFromEnvironment(const platform::url::Url& target);

}  // namespace zeb::platform::http
