#include "platform/crypto/digest.h"

#include "platform/base/strings.h"

#include <nettle/base64.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>

namespace zeb::platform::crypto {

namespace {
const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
}  // namespace

Sha256Digest Sha256(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), Bytes(data));
  Sha256Digest out;
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view message) {
  hmac_sha256_ctx ctx;
  // HMAC first hashes a key longer than SHA-256's 64-byte block, so the key may have any length.
  hmac_sha256_set_key(&ctx, key.size(), Bytes(key));
  hmac_sha256_update(&ctx, message.size(), Bytes(message));
  Sha256Digest out;
  hmac_sha256_digest(&ctx, out.size(), out.data());
  return out;
}

Sha3224Digest Sha3224(std::string_view data) {
  sha3_224_ctx ctx;
  sha3_224_init(&ctx);
  sha3_224_update(&ctx, data.size(), Bytes(data));
  Sha3224Digest out;
  sha3_224_digest(&ctx, out.size(), out.data());
  return out;
}

std::string HexLower(const uint8_t* data, size_t size) {
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, to keep the usual reading order: 0xba gives 0xba >> 4 = 11, "b", then
    // 0xba & 15 = 10, "a".
    out[2 * i] = platform::base::kLowerHex[data[i] >> 4];
    out[2 * i + 1] = platform::base::kLowerHex[data[i] & 15];
  }
  return out;
}

std::string Base64(std::string_view data) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
  base64_encode_raw(out.data(), data.size(), Bytes(data));
  return out;
}

}  // namespace zeb::platform::crypto
