#include "pkg/token/wire.h"

#include "platform/base/strings.h"
#include "platform/log/log.h"

namespace zeb::pkg::token {

namespace {

// Far beyond the few levels of any answer of the identity service. The reader keeps every byte
// of a run of brackets in memory until the next scalar, so a limit keeps that short too.
constexpr size_t kMaxJsonDepth = 128;

// What a JSON value is, as the shape errors name it.
enum class Kind { kAbsent, kNull, kBoolean, kNumber, kString, kArray, kObject };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kArray:
      return "an array";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kObject:
      return "an object";
    case Kind::kNull:
      return "null";
    default:
      return "a number";
  }
}

// The events of one pass over a body (nlohmann's SAX interface), keeping only the kinds of the
// body, of its "token" member and of that member's "expires_at", and the latter's text.
class ExpiryReader {
 public:
  using Json = nlohmann::json;

  Kind body = Kind::kAbsent;
  Kind token = Kind::kAbsent;
  Kind expires = Kind::kAbsent;
  std::string expires_text;
  std::string error;  // the JSON reader's message

  // The member names are the ones nlohmann's SAX interface calls.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Value(Kind::kNull); }
  bool boolean(bool) { return Value(Kind::kBoolean); }
  bool number_integer(Json::number_integer_t) { return Value(Kind::kNumber); }
  bool number_unsigned(Json::number_unsigned_t) { return Value(Kind::kNumber); }
  bool number_float(Json::number_float_t, const std::string&) { return Value(Kind::kNumber); }
  bool binary(Json::binary_t&) { return Value(Kind::kString); }
  bool string(std::string& text) {
    if (At() == Slot::kExpires) expires_text = std::move(text);
    return Value(Kind::kString);
  }
  bool start_object(size_t) {
    const bool token_opens = At() == Slot::kToken;
    Value(Kind::kObject);
    if (!Open()) return false;
    if (token_opens) in_token_ = true;
    return true;
  }
  bool key(std::string& name) {
    if (depth_ == 1) next_is_token_ = name == "token";
    if (depth_ == 2 && in_token_) next_is_expires_ = name == "expires_at";
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) {
    Value(Kind::kArray);
    return Open();
  }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

 private:
  enum class Slot { kOther, kBody, kToken, kExpires };

  // Where the next value goes. A value after a key is that key's, and keys reset the flags.
  Slot At() const {
    if (depth_ == 0) return Slot::kBody;
    if (depth_ == 1 && body == Kind::kObject && next_is_token_) return Slot::kToken;
    if (depth_ == 2 && in_token_ && next_is_expires_) return Slot::kExpires;
    return Slot::kOther;
  }

  bool Value(Kind kind) {
    switch (At()) {
      case Slot::kBody:
        body = kind;
        break;
      case Slot::kToken:
        // A repeated "token" replaces the one before, as it would in a document.
        token = kind;
        expires = Kind::kAbsent;
        expires_text.clear();
        break;
      case Slot::kExpires:
        expires = kind;
        if (kind != Kind::kString) expires_text.clear();
        break;
      case Slot::kOther:
        break;
    }
    if (depth_ == 1) next_is_token_ = false;
    if (depth_ == 2) next_is_expires_ = false;
    return true;
  }

  bool Open() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error = platform::base::Format("the response body nests deeper than %zu levels", kMaxJsonDepth);
    return false;
  }

  bool Close() {
    --depth_;
    if (depth_ == 1) in_token_ = false;
    return true;
  }

  size_t depth_ = 0;  // containers open around the next value
  bool next_is_token_ = false;
  bool next_is_expires_ = false;
  bool in_token_ = false;  // the container open at depth 2 is the "token" member
};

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

platform::base::Result<platform::timeutil::Instant> ExpiryFromBody(std::string_view body,
                                                                   JsonExtent extent,
                                                                   bool* not_json) {
  ExpiryReader reader;
  const bool parsed = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/extent == JsonExtent::kWhole);
  if (not_json != nullptr) *not_json = !parsed;
  if (!parsed) return platform::base::Error(platform::base::EscapeControl(reader.error));

  const platform::timeutil::Instant zero;
  if (reader.body == Kind::kNull) return zero;
  if (reader.body != Kind::kObject) {
    return platform::base::Error(std::string("the response body is ") + KindName(reader.body) +
                                 ", not an object");
  }
  if (reader.token == Kind::kAbsent || reader.token == Kind::kNull) return zero;
  if (reader.token != Kind::kObject) {
    return platform::base::Error(std::string("\"token\" is ") + KindName(reader.token) +
                                 ", not an object");
  }
  if (reader.expires == Kind::kAbsent || reader.expires == Kind::kNull) return zero;
  if (reader.expires != Kind::kString) {
    return platform::base::Error(std::string("\"expires_at\" is ") + KindName(reader.expires) +
                                 ", not RFC 3339 text");
  }
  return platform::timeutil::ParseRFC3339(reader.expires_text);
}

void WarnIfUnencrypted(const platform::url::Url& url) {
  if (url.scheme != "http") return;
  LOG(WARNING) << "IAM endpoint " << platform::base::EscapeControl("http://" + url.host)
               << " is not https: the credentials and the token travel unencrypted";
}

}  // namespace zeb::pkg::token
