// The token cache file: any bytes through parseAndValidate, and every record that decodes
// written back with a fresh version hash, which must then read back valid and unchanged.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/cache_internal.h"

namespace {

constexpr char kSaltMarker[] = "s3cr3t-salt";

class FakeRemote : public zeb::pkg::token::RemoteTokenGetter {
 public:
  std::string CredentialID() const override { return std::string("alice_") + kSaltMarker; }
  zeb::platform::base::Result<zeb::pkg::token::TokenPtr> GetToken() override {
    return zeb::platform::base::Error("offline");
  }
  std::string UserID() const override { return "dom_alice_r1"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines& logs = zeb::fuzz::LogLines::Get();
  logs.Reset();
  const std::string_view text = zeb::fuzz::AsText(data, size);
  const bool inputHasSalt = text.find(kSaltMarker) != std::string_view::npos;

  static const zeb::fuzz::FixedClock clock(
      zeb::platform::timeutil::Instant::FromUnix(1700000000, 250000000));
  const zeb::pkg::token::cachedTokenImp cache(std::make_unique<FakeRemote>(), "/nonexistent",
                                              clock);

  auto valid = cache.parseAndValidate(text);
  if (valid) {
    zeb::fuzz::Check(
        valid->UpdateTime.AddSeconds(zeb::pkg::token::kCacheValiditySeconds).After(clock.Now()),
        "a stale record was served");
  }
  auto decoded = zeb::pkg::token::decodeVersionedToken(text);
  zeb::fuzz::Check(valid == std::nullopt || decoded.has_value(), "valid but not decodable");
  if (!decoded) return 0;

  zeb::pkg::token::versionedToken record = *decoded;
  record.CredentialSalt = FakeRemote().CredentialID();
  record.VersionHash = zeb::pkg::token::hashCachedToken(record);
  auto encoded = zeb::pkg::token::encodeVersionedToken(record);
  if (!encoded.ok()) return 0;
  if (!inputHasSalt) {
    zeb::fuzz::Check(encoded->find(kSaltMarker) == std::string::npos, "the salt reached the file");
  }
  auto back = cache.parseAndValidate(*encoded);
  const bool fresh =
      record.UpdateTime.AddSeconds(zeb::pkg::token::kCacheValiditySeconds).After(clock.Now());
  zeb::fuzz::Check(back.has_value() == fresh, "a rewritten record does not read back as valid");
  if (back) {
    zeb::fuzz::Check(back->Text == record.Text && back->ExpiredAt == record.ExpiredAt &&
                         back->UpdateTime == record.UpdateTime &&
                         back->VersionHash == record.VersionHash,
                     "a record changed on its way through the file");
  }
  if (!inputHasSalt) {
    zeb::fuzz::Check(logs.text().find(kSaltMarker) == std::string::npos,
                     "the salt reached a log line");
  }
  return 0;
}
