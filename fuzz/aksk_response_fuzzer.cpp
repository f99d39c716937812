// The access-key source's handling of what IAM answers, in the shape of fuzz/token_response.h.
#include <cstdint>

#include "fuzz/token_response.h"
#include "pkg/token/aksk.h"
#include "platform/testing/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr char kSecretKey[] = "sk-Secr3t-0815";
  static const zeb::platform::testing::FakeClock clock(
      zeb::platform::timeutil::Instant{1700000000, 500000000});
  static const zeb::fuzz::TokenResponseTarget target{
      .secret = kSecretKey,
      .make_source = [](const std::string& endpoint, zeb::platform::http::Transport& transport) {
        return std::make_unique<zeb::pkg::token::AccessKeyTokenSource>(
            zeb::pkg::token::Options{.iam_endpoint = endpoint,
                                     .access_key_id = "AKFUZZ",
                                     .secret_access_key = kSecretKey,
                                     .project_name = "region-1"},
            clock, transport);
      }};
  return zeb::fuzz::RunTokenResponse(target, data, size);
}
