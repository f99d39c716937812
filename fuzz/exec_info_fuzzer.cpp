// KUBERNETES_EXEC_INFO as a client passes it: any bytes give one of the two API versions, the
// same as the JSON parser reads from them, and the document in that version stays the eight-line
// JSON of the token.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pkg/token/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string info(zeb::fuzz::AsText(data, size));
  const std::string_view version = zeb::pkg::token::ExecCredentialAPIVersion(info);
  zeb::fuzz::Check(version == zeb::pkg::token::ParsedExecCredentialAPIVersion(info),
                   "the plain reading and the JSON parser disagree");
  zeb::fuzz::Check(version == zeb::pkg::token::kExecCredentialAPIVersion ||
                       version == zeb::pkg::token::kExecCredentialAPIVersionV1,
                   "an API version other than v1 and v1beta1");
  if (version == zeb::pkg::token::kExecCredentialAPIVersionV1) {
    zeb::fuzz::Check(info.find("client.authentication.k8s.io/v1") != std::string::npos,
                     "v1 without the client asking for it");
  }
  const zeb::pkg::token::Token token{"tok", zeb::platform::timeutil::Instant{1700000000}};
  auto doc = zeb::pkg::token::FormatExecCredential(token, version);
  zeb::fuzz::Check(doc.ok(), "the document cannot be formatted");
  zeb::fuzz::Check(std::count(doc->begin(), doc->end(), '\n') == 7, "not eight lines");
  auto parsed = nlohmann::json::parse(*doc, nullptr, false);
  zeb::fuzz::Check(!parsed.is_discarded() && parsed["apiVersion"] == version,
                   "the document does not carry the version");
  return 0;
}
