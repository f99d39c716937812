#include "pkg/token/password.h"

#include "platform/log/log.h"

#include <nlohmann/json.hpp>

#include "pkg/token/failure.h"
#include "pkg/token/wire.h"
#include "platform/base/strings.h"
#include "platform/url/url.h"

namespace zeb::pkg::token {

namespace {

constexpr char kAgentPrefix[] = "zeb-iam-authenticator/1.0.0";

bool IsVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The path before its first version element: a "v" followed by digits or dots, anywhere in the
// path, even inside a longer segment ("/dev1/x" becomes "/de").
std::string CutBeforeVersion(const std::string& path) {
  // The bound leaves room for path[i + 1] and, written as a sum, does not wrap around for an empty
  // path. The first match wins: "/identity/v2.0" is cut to "/identity/".
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == 'v' && IsVersionChar(path[i + 1])) return path.substr(0, i);
  }
  return path;
}

// The error for a status other than 201 and 202. The server's text is shown with its control
// characters escaped, so that it cannot drive the terminal.
platform::base::Error StatusError(int status, const std::string& token_url,
                                  const std::string& body) {
  const std::string target = "[POST " + token_url + "]";
  const std::string message = platform::base::EscapeControl(body);
  // 404, 405, 408, 429, 500 and 503 give fixed texts without the URL or the server's message. 200
  // lands in the default case, because only 201 and 202 are accepted.
  switch (status) {
    case 400:
      return platform::base::Error("Bad request with: " + target + ", error message: " + message);
    case 401:
      return Rejection("Authentication failed", body);
    case 403:
      return platform::base::Error("Request forbidden: " + target + ", error message: " + message);
    case 404:
      return platform::base::Error("Resource not found");
    case 405:
      return platform::base::Error("Method not allowed");
    case 408:
      return platform::base::Error("The server timed out waiting for the request");
    case 429:
      return platform::base::Error(
          "Too many requests have been sent in a given amount of time. Pause requests, wait up to "
          "one minute, and try again.");
    case 500:
      return platform::base::Error("Internal Server Error");
    case 503:
      return platform::base::Error(
          "The service is currently unable to handle the request due to a temporary overloading "
          "or maintenance. This is a temporary condition. Try again later.");
    default:
      return platform::base::Error(
          platform::base::Format(
              "Expected HTTP response code [201 202] when accessing %s, but got %d instead\n",
              target.c_str(), status) +
          message);
  }
}

// The body, in the member order the identity service documents.
nlohmann::ordered_json RequestBody(const Options& opts) {
  using Json = nlohmann::ordered_json;
  // An ID stands alone even when a name is also set. A name is looked up within a domain, so it is
  // sent together with the domain name.
  Json project = opts.project_id.empty()
                     ? Json{{"domain", {{"name", opts.domain_name}}}, {"name", opts.project_name}}
                     : Json{{"id", opts.project_id}};
  Json user = {{"domain", {{"name", opts.domain_name}}},
               {"name", PasswordUserName(opts)},
               {"password", opts.password}};
  // Json::array is needed for the methods: a bare braced list with one element can collapse into
  // the plain string.
  return {{"auth",
           {{"identity",
             {{"methods", Json::array({"password"})}, {"password", {{"user", std::move(user)}}}}},
            {"scope", {{"project", std::move(project)}}}}}};
}

}  // namespace

platform::base::Result<std::string> PasswordTokenURL(const std::string& endpoint) {
  auto u = platform::url::Parse(endpoint);
  if (!u.ok()) {
    return platform::base::Error("create openstack authentication client failed: " +
                                 u.error().message());
  }
  u->raw_query.clear();
  u->force_query = false;
  u->fragment.clear();
  u->path = CutBeforeVersion(u->path);
  // The raw path still holds the uncut path, so it must not outlive the change to path.
  u->raw_path.clear();
  std::string v3 = u->String();
  if (!v3.ends_with("/")) v3 += '/';
  v3 += "v3/";
  // The joined string is parsed once more before use; its own error prefix tells this failure from
  // an endpoint that did not parse.
  if (auto parsed = platform::url::Parse(v3); !parsed.ok()) {
    return platform::base::Error("initializing openstack authentication client failed: " +
                                 parsed.error().message());
  }
  return v3 + "auth/tokens";
}

platform::base::Result<Token> PasswordTokenSource::GetToken() {
  VLOG(6) << "Fetch token from IAM with configured domain name/password";

  auto token_url = PasswordTokenURL(opts_.iam_endpoint);
  if (!token_url.ok()) return token_url.error();

  auto req = platform::http::NewRequest(
      "POST", *token_url,
      std::make_unique<platform::http::BytesBody>(EncodeRequestBody(RequestBody(opts_))));
  if (!req.ok()) return req.error();
  req->header.Set("Content-Type", "application/json");
  req->header.Set("Accept", "application/json");
  req->header.Set("User-Agent", std::string(kAgentPrefix) + " " + platform::http::kClientUserAgent);
  req->header.Set("Connection", "close");
  WarnIfUnencrypted(req->url);

  auto resp = transport_.RoundTrip(
      *req, platform::http::TransportOptions::PasswordProfile(opts_.insecure_skip_tls_verify));
  if (!resp.ok()) return ExchangeError(resp.error());
  if (resp->status != 201 && resp->status != 202) {
    return StatusError(resp->status, *token_url, resp->body);
  }

  // Only the first JSON value of the body counts.
  bool not_json = false;
  auto expiry = ExpiryFromBody(resp->body, JsonExtent::kFirstValue, &not_json);
  if (!expiry.ok()) {
    if (not_json) return expiry.error();
    return platform::base::Error("extract token from response failed: " + expiry.error().message());
  }
  Token token{resp->header.Get("X-Subject-Token"), *expiry};
  if (platform::base::Status usable = CheckTokenText(token.text); !usable.ok()) {
    return usable.error();
  }
  return token;
}

}  // namespace zeb::pkg::token
