// SHA-256, HMAC-SHA-256 and SHA3-224 with lowercase hex, and base64, on Nettle (no start-up
// work).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeb::platform::crypto {

using Sha256Digest = std::array<uint8_t, 32>;
// SHA3-224.
using Sha3224Digest = std::array<uint8_t, 28>;

Sha256Digest Sha256(std::string_view data);
Sha256Digest HmacSha256(std::string_view key, std::string_view message);
Sha3224Digest Sha3224(std::string_view data);

std::string HexLower(const uint8_t* data, size_t size);
template <size_t N>
std::string HexLower(const std::array<uint8_t, N>& bytes) {
  return HexLower(bytes.data(), bytes.size());
}

// Base64 with padding (RFC 4648, section 4), in one line.
std::string Base64(std::string_view data);

inline std::string_view AsText(const Sha256Digest& d) {
  return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace zeb::platform::crypto
