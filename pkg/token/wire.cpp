#include "pkg/token/wire.h"

#include "platform/base/strings.h"

namespace zeb::pkg::token {

namespace {

std::string JsonKind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

}  // namespace

std::string EncodeRequestBody(const nlohmann::ordered_json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string LoggableHeaders(const platform::http::Header& header) {
  platform::http::Header shown = header;
  for (const char* name : {"X-Identity-Sign", "X-Auth-Token", "X-Subject-Token", "Authorization",
                           "Proxy-Authorization", "Cookie", "Set-Cookie"}) {
    if (!shown.Values(name).empty()) shown.Set(name, "***");
  }
  return platform::base::EscapeControl(shown.Render());
}

platform::base::Result<platform::timeutil::Instant> ExpiryFromBody(const nlohmann::json& body) {
  const platform::timeutil::Instant zero;
  if (body.is_null()) return zero;
  if (!body.is_object()) {
    return platform::base::Error("the response body is " + JsonKind(body) + ", not an object");
  }
  auto tok = body.find("token");
  if (tok == body.end() || tok->is_null()) return zero;
  if (!tok->is_object())
    return platform::base::Error("\"token\" is " + JsonKind(*tok) + ", not an object");
  auto exp = tok->find("expires_at");
  if (exp == tok->end() || exp->is_null()) return zero;
  if (!exp->is_string()) {
    return platform::base::Error("\"expires_at\" is " + JsonKind(*exp) + ", not RFC 3339 text");
  }
  return platform::timeutil::ParseRFC3339(exp->get_ref<const std::string&>());
}

}  // namespace zeb::pkg::token
