// Host names and IP addresses as TLS certificates and proxy exclusions name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::platform::http {

// The bytes of an IPv4 (4) or IPv6 (16) address in text form; nothing for any other text.
std::optional<std::string> ParseIpAddress(std::string_view text);

// The names that a server certificate is issued for.
struct CertificateNames {
  bool has_alt_names = false;             // whether it has a subject alternative name extension
  std::vector<std::string> dns_names;     // its DNS names, as written
  std::vector<std::string> ip_addresses;  // its IP addresses, as bytes (see ParseIpAddress)
  std::string common_name;                // the subject's common name
};

// Whether a certificate with these names serves `host` (a name or an IP address, without port or
// brackets): an IP address matches an equal address of the certificate, a name a DNS name without
// regard to case, where a leading "*." stands for exactly one label that is not the last two. The
// common name counts only in a certificate without alternative names.
bool CertificateMatchesHost(const CertificateNames& names, std::string_view host);

}  // namespace zeb::platform::http
