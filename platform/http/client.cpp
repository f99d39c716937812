#include "platform/http/client.h"

#include <utility>

#include "platform/base/strings.h"
#include "platform/http/host_name.h"
#include "platform/http/transport_common.h"
#include "platform/os/file.h"

namespace zeb::platform::http {

TransportOptions TransportOptions::PasswordProfile(bool insecure_skip_tls_verify) {
  TransportOptions o;
  o.insecure_skip_tls_verify = insecure_skip_tls_verify;
  o.proxy_from_environment = true;
  o.connect_timeout_ms = 30000;
  o.tls_handshake_timeout_ms = 10000;
  o.keep_alive_interval_sec = 30;
  return o;
}

TransportOptions TransportOptions::AccessKeyProfile(bool insecure_skip_tls_verify) {
  TransportOptions o;
  o.insecure_skip_tls_verify = insecure_skip_tls_verify;
  o.connect_timeout_ms = 15000;
  o.response_header_timeout_ms = 15000;
  o.connection_close = true;
  return o;
}

namespace {

std::string FirstEnv(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = env(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

ProxySettings ProxyFromEnvironment(const platform::url::Url& target, const EnvLookup& env) {
  ProxySettings s;
  if (target.scheme == "https") {
    s.proxy = FirstEnv(env, "HTTPS_PROXY", "https_proxy");
  } else if (target.scheme == "http") {
    s.proxy = FirstEnv(env, "HTTP_PROXY", "http_proxy");
  }
  if (!s.proxy.empty() && s.proxy.find("://") == std::string::npos) s.proxy = "http://" + s.proxy;
  s.no_proxy = FirstEnv(env, "NO_PROXY", "no_proxy");
  return s;
}

namespace {

// Whether `ip` lies in the range `entry` ("a.b.c.d/n"), or equals it without a prefix length.
bool IpInRange(const std::string& ip, std::string_view entry) {
  const size_t slash = entry.find('/');
  auto base = ParseIpAddress(entry.substr(0, slash));
  if (!base || base->size() != ip.size()) return false;
  if (slash == std::string_view::npos) return *base == ip;
  const std::string_view bits_text = entry.substr(slash + 1);
  size_t bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9' || bits > ip.size() * 8) return false;
    bits = bits * 10 + static_cast<size_t>(c - '0');
  }
  if (bits_text.empty() || bits > ip.size() * 8) return false;
  for (size_t i = 0; i < bits; ++i) {
    const auto mask = static_cast<unsigned char>(0x80u >> (i % 8));
    if ((static_cast<unsigned char>(ip[i / 8]) & mask) !=
        (static_cast<unsigned char>((*base)[i / 8]) & mask)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool NoProxyMatches(std::string_view no_proxy, std::string_view host) {
  if (platform::base::TrimSpace(no_proxy) == "*") return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::optional<std::string> ip = ParseIpAddress(host);
  const std::string name = platform::base::ToLowerAscii(host);
  for (const std::string& raw : platform::base::Split(no_proxy, ',')) {
    std::string_view entry = platform::base::TrimSpace(raw);
    if (entry.starts_with('[') && entry.find(']') != std::string_view::npos) {
      entry = entry.substr(1, entry.find(']') - 1);
    }
    if (entry.empty()) continue;
    if (ip) {
      if (IpInRange(*ip, entry)) return true;
      continue;
    }
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    const std::string want = platform::base::ToLowerAscii(entry);
    if (want.empty()) continue;
    if (name == want || (name.size() > want.size() && name.ends_with("." + want))) return true;
  }
  return false;
}

namespace transport {

std::string TotalTimeoutReason(long total_ms) {
  return platform::base::Format("timeout: no complete response within %ld milliseconds", total_ms);
}

std::string ConnectTimeoutReason(long waited_ms) {
  return platform::base::Format("Connection timed out after %ld milliseconds", waited_ms);
}

std::string HeadersTooLargeReason() {
  return platform::base::Format("server response headers exceeded %zu bytes", kMaxHeaderBytes);
}

std::string BodyTooLargeReason(size_t max) {
  return platform::base::Format("response body larger than %zu bytes", max);
}

std::string OpName(std::string_view method) {
  std::string op = platform::base::ToLowerAscii(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

std::string RedactedUrl(const platform::url::Url& u) {
  platform::url::Url copy = u;
  copy.fragment.clear();
  return platform::url::MaskCredentials(copy.String());
}

std::string ShownLibraryMessage(std::string message, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    const std::string masked = platform::url::MaskCredentials(url);
    if (url.empty() || masked == url) continue;
    for (size_t at = message.find(url); at != std::string::npos; at = message.find(url, at)) {
      message.replace(at, url.size(), masked);
      at += masked.size();
    }
    // The password on its own: the text that masking took out, after the first ":" of the
    // authority.
    const size_t scheme_end = url.find("://");
    const size_t from = url.find(':', scheme_end == std::string::npos ? 0 : scheme_end + 3) + 1;
    const size_t kept_tail = masked.size() - from - 5;
    const std::string password = url.substr(from, url.size() - kept_tail - from);
    if (password.size() < 3) continue;
    for (size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at)) {
      message.replace(at, password.size(), "xxxxx");
    }
  }
  return platform::base::EscapeControl(message);
}

bool ValidHeaderValue(std::string_view v) {
  for (char c : v) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// A trust store is a few hundred KiB; libcurl takes at most 8 MB in memory.
constexpr size_t kMaxTrustFileBytes = 4 << 20;

platform::base::Result<std::optional<std::string>> ReadTrustFile(const EnvLookup& env) {
  const std::string file = env("SSL_CERT_FILE").value_or("");
  if (file.empty()) return std::optional<std::string>();
  platform::os::ReadOptions read;
  read.max_bytes = kMaxTrustFileBytes;
  auto bundle = platform::os::RealFileSystem().ReadFile(file, read);
  if (!bundle.ok()) return platform::base::Error("SSL_CERT_FILE: " + bundle.error().message());
  return std::optional<std::string>(std::move(*bundle));
}

}  // namespace transport

}  // namespace zeb::platform::http
