// What the two transports (libcurl, WinHTTP) share: the limits they hold to, the texts of their
// errors, and how they read the trust store that SSL_CERT_FILE names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace zeb::platform::http::transport {

// Response headers beyond this size fail the exchange (the body has its own limit).
inline constexpr size_t kMaxHeaderBytes = 256 << 10;

// "Post", "Get": the method as our error messages name it.
std::string OpName(std::string_view method);
// The URL as errors show it: without the fragment, and with any password in it masked.
std::string RedactedUrl(const platform::url::Url& u);
// A library's own message may quote a URL that it could not use (a proxy setting, say): the
// URL's password is masked wherever it shows, and control characters are escaped.
std::string ShownLibraryMessage(std::string message, const std::vector<std::string>& urls);
bool ValidHeaderValue(std::string_view v);

std::string TotalTimeoutReason(long total_ms);
std::string ConnectTimeoutReason(long waited_ms);
std::string HeadersTooLargeReason();
std::string BodyTooLargeReason(size_t max);

// The certificates of the file that SSL_CERT_FILE names, read here with a bound, so that a FIFO
// (whose open would wait for a writer for ever) or a device is refused; nothing when the
// variable is unset or empty.
platform::base::Result<std::optional<std::string>> ReadTrustFile(const EnvLookup& env);

}  // namespace zeb::platform::http::transport
