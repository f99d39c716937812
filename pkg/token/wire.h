// The JSON that both methods exchange with IAM: request bodies out, the expiry in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// A request body as compact JSON, members in the order written. Invalid UTF-8 in a configured
// value becomes U+FFFD rather than failing the request.
std::string EncodeRequestBody(const nlohmann::ordered_json& doc);

// The expiry of an accepted answer, {"token": {"expires_at": <RFC 3339 text>}}: members of other
// names are ignored and an absent or null member gives the zero instant; anything else of the
// wrong shape is an error saying what was found.
platform::base::Result<platform::timeutil::Instant> ExpiryFromBody(const nlohmann::json& body);

// Headers as a log line may show them (Header::Render, control characters escaped), with "***"
// for the values of headers that carry a secret: the request signature, which can be replayed
// while its signing window lasts, tokens and credentials.
std::string LoggableHeaders(const platform::http::Header& header);

}  // namespace zeb::pkg::token
