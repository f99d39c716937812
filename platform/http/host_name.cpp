#include "platform/http/host_name.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/base/strings.h"

namespace zeb::platform::http {

namespace {

std::optional<std::string> ParseIpv4(std::string_view text) {
  std::string out;
  for (const std::string& part : platform::base::Split(text, '.')) {
    unsigned value = 0;
    if (part.empty() || part.size() > 3) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  if (out.size() != 4) return std::nullopt;
  return out;
}

// Groups of up to four hex digits separated by ":", one "::" for a run of zero groups, and an
// IPv4 address in place of the last two groups.
std::optional<std::string> ParseIpv6(std::string_view text) {
  std::vector<uint16_t> head, tail;
  bool gap = false;
  const size_t double_colon = text.find("::");
  auto groups = [](std::string_view part, std::vector<uint16_t>& out, bool last) -> bool {
    if (part.empty()) return true;
    const std::vector<std::string> pieces = platform::base::Split(part, ':');
    for (size_t i = 0; i < pieces.size(); ++i) {
      const std::string& p = pieces[i];
      if (last && i + 1 == pieces.size() && p.find('.') != std::string::npos) {
        auto v4 = ParseIpv4(p);
        if (!v4) return false;
        out.push_back(static_cast<uint16_t>((static_cast<uint8_t>((*v4)[0]) << 8) |
                                            static_cast<uint8_t>((*v4)[1])));
        out.push_back(static_cast<uint16_t>((static_cast<uint8_t>((*v4)[2]) << 8) |
                                            static_cast<uint8_t>((*v4)[3])));
        continue;
      }
      unsigned value = 0;
      if (p.empty() || p.size() > 4) return false;
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value, 16);
      if (ec != std::errc() || end != p.data() + p.size()) return false;
      out.push_back(static_cast<uint16_t>(value));
    }
    return true;
  };
  if (double_colon != std::string_view::npos) {
    gap = true;
    if (text.find("::", double_colon + 1) != std::string_view::npos) return std::nullopt;
    if (!groups(text.substr(0, double_colon), head, false) ||
        !groups(text.substr(double_colon + 2), tail, true)) {
      return std::nullopt;
    }
  } else if (!groups(text, head, true)) {
    return std::nullopt;
  }
  const size_t count = head.size() + tail.size();
  if (gap ? count > 7 : count != 8) return std::nullopt;
  head.resize(8 - tail.size(), 0);
  head.insert(head.end(), tail.begin(), tail.end());
  std::string out;
  for (uint16_t g : head) {
    out.push_back(static_cast<char>(g >> 8));
    out.push_back(static_cast<char>(g & 0xff));
  }
  return out;
}

bool DnsNameMatches(std::string_view pattern, std::string_view host) {
  const std::string p = platform::base::ToLowerAscii(pattern);
  const std::string h = platform::base::ToLowerAscii(host);
  if (!p.starts_with("*.")) return !p.empty() && p == h;
  // "*.b.c" serves "a.b.c" only: one label, and never a name of two labels or fewer.
  const std::string_view suffix = std::string_view(p).substr(1);
  if (std::count(suffix.begin(), suffix.end(), '.') < 2) return false;
  if (h.size() <= suffix.size() || !h.ends_with(suffix)) return false;
  const std::string_view label = std::string_view(h).substr(0, h.size() - suffix.size());
  return label.find('.') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> ParseIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIpv6(text);
  return ParseIpv4(text);
}

bool CertificateMatchesHost(const CertificateNames& names, std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  if (auto ip = ParseIpAddress(host)) {
    return std::find(names.ip_addresses.begin(), names.ip_addresses.end(), *ip) !=
               names.ip_addresses.end() ||
           (!names.has_alt_names && ParseIpAddress(names.common_name) == ip);
  }
  for (const std::string& dns : names.dns_names) {
    if (DnsNameMatches(dns, host)) return true;
  }
  return !names.has_alt_names && DnsNameMatches(names.common_name, host);
}

}  // namespace zeb::platform::http
