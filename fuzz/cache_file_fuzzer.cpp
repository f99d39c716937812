// The token cache file: any bytes through the validation, and every record that decodes written
// back with a fresh version hash, which must then read back valid (when fresh) and unchanged.
// Nothing stale, past its own expiry or unusable as a token is ever served.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/cache_internal.h"

namespace {

constexpr char kSalt[] = "alice_s3cr3t-salt";
// A part of kSalt, so a search for it also finds the whole salt.
constexpr char kSaltMarker[] = "s3cr3t-salt";
constexpr char kScope[] = "8:password";

// States the serving rule independently of the validation, to compare the two. Both time limits
// are strict: a record whose validity ends exactly at `now` is already stale. A zero `expires_at`
// means that the token has no expiry of its own.
bool Servable(const zeb::pkg::token::VersionedToken& r,
              const zeb::platform::timeutil::Instant& now) {
  return r.update_time.AddSeconds(zeb::pkg::token::kCacheValiditySeconds).After(now) &&
         (r.expires_at.IsZero() || r.expires_at.After(now)) &&
         zeb::pkg::token::CheckTokenText(r.text).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines& logs = zeb::fuzz::LogLines::Get();
  logs.Reset();
  const std::string_view text = zeb::fuzz::AsText(data, size);
  // Input that already holds the marker may carry it into the file or the log by itself, so the
  // leak checks would prove nothing.
  const bool input_has_salt = text.find(kSaltMarker) != std::string_view::npos;
  const auto now = zeb::platform::timeutil::Instant{1700000000, 250000000};

  const zeb::pkg::token::Identity identity{"dom_alice_r1", kSalt, kScope};
  auto valid = zeb::pkg::token::ValidateCachedToken(text, identity, now);
  // Checked in one direction only, since a servable record may still be rejected for its hash or
  // identity.
  if (valid) zeb::fuzz::Check(Servable(*valid, now), "an unservable record was served");
  auto decoded = zeb::pkg::token::DecodeVersionedToken(text);
  zeb::fuzz::Check(valid == std::nullopt || decoded.has_value(), "valid but not decodable");
  if (!decoded) return 0;

  zeb::pkg::token::VersionedToken record = *decoded;
  record.credential_salt = kSalt;
  record.scope = kScope;
  // The hash is computed last, over the salt and scope just set, so that it fits the identity used
  // for the second validation.
  record.version_hash = zeb::pkg::token::HashCachedToken(record);
  auto encoded = zeb::pkg::token::EncodeVersionedToken(record);
  if (!encoded.ok()) return 0;
  if (!input_has_salt) {
    zeb::fuzz::Check(encoded->find(kSaltMarker) == std::string::npos, "the salt reached the file");
  }
  // Encoding can lengthen the text, so the cap binds only inputs below a sixth of it: were it 600
  // bytes, a 99-byte input would have to fit and a 100-byte one might not.
  zeb::fuzz::Check(encoded->size() <= zeb::pkg::token::kMaxTokenFileBytes ||
                       text.size() * 6 >= zeb::pkg::token::kMaxTokenFileBytes,
                   "a small record grew past the file size cap");
  auto back = zeb::pkg::token::ValidateCachedToken(*encoded, identity, now);
  // Here both directions count, because the hash now matches: a servable record must come back,
  // and a stale or unusable one must not.
  zeb::fuzz::Check(back.has_value() == Servable(record, now),
                   "a rewritten record does not read back as it should");
  if (back) {
    zeb::fuzz::Check(back->text == record.text && back->expires_at == record.expires_at &&
                         back->update_time == record.update_time &&
                         back->version_hash == record.version_hash,
                     "a record changed on its way through the file");
  }
  if (!input_has_salt) {
    zeb::fuzz::Check(logs.text().find(kSaltMarker) == std::string::npos,
                     "the salt reached a log line");
  }
  return 0;
}
