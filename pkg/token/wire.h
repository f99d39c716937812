// The JSON that both methods exchange with IAM: request bodies out, the expiry in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/timeutil/instant.h"
#include "platform/url/url.h"

namespace zeb::pkg::token {

// A request body as compact JSON, members in the order written. Invalid UTF-8 in a configured
// value becomes U+FFFD rather than failing the request.
std::string EncodeRequestBody(const nlohmann::ordered_json& doc);

// How much of a body must be JSON: its first value (what follows is ignored), or all of it.
enum class JsonExtent { kFirstValue, kWhole };

// The expiry of an accepted answer, {"token": {"expires_at": <RFC 3339 text>}}, read in one pass
// that builds no document, so that memory stays within a small multiple of the body's size.
// Members of other names are ignored, a repeated member counts with its last value, and an absent
// or null member gives the zero instant. Fails with the JSON reader's message (escaped and cut;
// `*not_json` set when given) for a body that is not JSON or nests deeper than 128 levels, and
// saying what was found for one of the wrong shape.
platform::base::Result<platform::timeutil::Instant> ExpiryFromBody(std::string_view body,
                                                                   JsonExtent extent,
                                                                   bool* not_json = nullptr);

// Warns that a request to an IAM endpoint without TLS carries the credentials (the password, or a
// signature that can be replayed for a while) and the token in clear text.
void WarnIfUnencrypted(const platform::url::Url& url);

// Headers as a log line may show them (Header::Render, control characters escaped), with "***"
// for the values of headers that carry a secret: the request signature, which can be replayed
// while its signing window lasts, tokens and credentials.
std::string LoggableHeaders(const platform::http::Header& header);

}  // namespace zeb::pkg::token
