// Sending requests over HTTP(S). The real transport loads libcurl only when the first request
// is sent, so that a run that sends nothing pays nothing for the HTTP stack.
#pragma once

#include <memory>

#include "platform/base/error.h"
#include "platform/http/request.h"

namespace http {

// The two transport profiles of the IAM clients.
struct TransportOptions {
  bool insecureSkipVerify = false;
  // Proxy from HTTPS_PROXY, HTTP_PROXY, NO_PROXY and their lower-case forms; else never a proxy.
  bool proxyFromEnvironment = false;
  long connectTimeoutMs = 0;         // 0: none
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
  // Sends the request and returns the whole response. Redirects are not followed.
  virtual base::Result<Response> RoundTrip(Request& req, const TransportOptions& opts) = 0;
};

// The libcurl transport, shared by the process.
Transport& DefaultTransport();

}  // namespace http
