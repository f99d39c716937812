// The password source's handling of what IAM answers, in the shape of fuzz/token_response.h.
#include <cstdint>

#include "fuzz/token_response.h"
#include "pkg/token/password.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr char kPassword[] = "pw-Secr3t-4711";
  static const zeb::fuzz::TokenResponseTarget target{
      .secret = kPassword,
      .secret_is_sent = true,
      .make_source = [](const std::string& endpoint, zeb::platform::http::Transport& transport) {
        return std::make_unique<zeb::pkg::token::PasswordTokenSource>(
            zeb::pkg::token::Options{.iam_endpoint = endpoint,
                                     .domain_name = "dom",
                                     .user_name = "alice",
                                     .password = kPassword,
                                     .project_name = "region-1"},
            transport);
      }};
  return zeb::fuzz::RunTokenResponse(target, data, size);
}
