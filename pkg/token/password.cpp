#include "pkg/token/password.h"

#include <glog/logging.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base/strings.h"
#include "platform/url/url.h"

namespace zeb::pkg::token {

namespace {

constexpr char kAgentPrefix[] = "zeb-iam-authenticator/1.0.0";

bool IsVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The path before its first version element: a "v" followed by digits or dots, anywhere in the
// path, even inside a longer segment ("/dev1/x" becomes "/de").
std::string CutBeforeVersion(const std::string& path) {
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == 'v' && IsVersionChar(path[i + 1])) return path.substr(0, i);
  }
  return path;
}

std::string JSONKind(const nlohmann::json& v) {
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

// The expiry from the body of an accepted answer: absent or null members give the zero instant.
platform::base::Result<platform::timeutil::Instant> extractExpiry(const nlohmann::json& body) {
  platform::timeutil::Instant zero;
  if (body.is_null()) return zero;
  if (!body.is_object()) {
    return platform::base::Error("the response body is " + JSONKind(body) + ", not an object");
  }
  auto tok = body.find("token");
  if (tok == body.end() || tok->is_null()) return zero;
  if (!tok->is_object())
    return platform::base::Error("\"token\" is " + JSONKind(*tok) + ", not an object");
  auto exp = tok->find("expires_at");
  if (exp == tok->end() || exp->is_null()) return zero;
  if (!exp->is_string()) {
    return platform::base::Error("\"expires_at\" is " + JSONKind(*exp) + ", not RFC 3339 text");
  }
  return platform::timeutil::ParseRFC3339(exp->get<std::string>());
}

// The error for a status other than 201 and 202.
platform::base::Error statusError(int status, const std::string& tokenURL,
                                  const std::string& body) {
  const std::string target = "[POST " + tokenURL + "]";
  switch (status) {
    case 400:
      return platform::base::Error("Bad request with: " + target + ", error message: " + body);
    case 401:
      return platform::base::Error("Authentication failed");
    case 403:
      return platform::base::Error("Request forbidden: " + target + ", error message: " + body);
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
          body);
  }
}

}  // namespace

platform::base::Result<identityClient> newIdentityClient(const std::string& endpoint,
                                                         platform::http::Transport& transport) {
  auto u = platform::url::Parse(endpoint);
  if (!u.ok()) return u.error();
  u->rawQuery.clear();
  u->forceQuery = false;
  u->fragment.clear();
  u->path = CutBeforeVersion(u->path);
  u->rawPath.clear();
  identityClient client;
  client.identityBase = u->String();
  if (!client.identityBase.ends_with("/")) client.identityBase += '/';
  client.userAgent = platform::http::kClientUserAgent;
  client.transport = &transport;
  return client;
}

void patchTLSConfig(identityClient& client, bool skipTLSVerify) {
  if (client.transportOptions) return;
  client.transportOptions = platform::http::TransportOptions::PasswordProfile(skipTLSVerify);
}

std::string passwordTokenImp::CredentialID() const { return opts_.Username + "_" + opts_.Password; }

std::string passwordTokenImp::UserID() const {
  const std::string& project = opts_.ProjectName.empty() ? opts_.ProjectID : opts_.ProjectName;
  if (opts_.DomainName == opts_.Username) return opts_.DomainName + "_" + project;
  return opts_.DomainName + "_" + opts_.Username + "_" + project;
}

platform::base::Result<TokenPtr> passwordTokenImp::GetToken() {
  VLOG(6) << "Fetch token from IAM with configured domain name/password";

  auto client = newIdentityClient(opts_.IdentityEndpoint, *transport_);
  if (!client.ok()) {
    return platform::base::Error("create openstack authentication client failed: " +
                                 client.error().message());
  }
  patchTLSConfig(*client, skipTLSVerify_);
  client->userAgent = std::string(kAgentPrefix) + " " + client->userAgent;

  const std::string v3 = client->identityBase + "v3/";
  if (auto parsed = platform::url::Parse(v3); !parsed.ok()) {
    return platform::base::Error("initializing openstack authentication client failed: " +
                                 parsed.error().message());
  }
  const std::string tokenURL = v3 + "auth/tokens";

  // nlohmann::json keeps object members sorted by key, which is the order the body needs.
  nlohmann::json user = {{"domain", {{"name", opts_.DomainName}}},
                         {"name", opts_.Username},
                         {"password", opts_.Password}};
  nlohmann::json project;
  if (!opts_.ProjectID.empty()) {
    project = {{"id", opts_.ProjectID}};
  } else {
    project = {{"domain", {{"name", opts_.DomainName}}}, {"name", opts_.ProjectName}};
  }
  nlohmann::json auth = {{"auth",
                          {{"identity",
                            {{"methods", nlohmann::json::array({"password"})},
                             {"password", {{"user", std::move(user)}}}}},
                           {"scope", {{"project", std::move(project)}}}}}};
  std::string body = auth.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  auto req = platform::http::NewRequest(
      "POST", tokenURL, std::make_unique<platform::http::BytesBody>(std::move(body)));
  if (!req.ok()) return req.error();
  req->header.Set("Content-Type", "application/json");
  req->header.Set("Accept", "application/json");
  req->header.Set("User-Agent", client->userAgent);
  req->header.Set("Connection", "close");

  auto resp = client->transport->RoundTrip(*req, *client->transportOptions);
  if (!resp.ok()) return resp.error();
  if (resp->status != 201 && resp->status != 202) {
    return statusError(resp->status, tokenURL, resp->body);
  }

  // Only the first JSON value of the body counts; reading from a stream stops after it.
  nlohmann::json parsed;
  try {
    std::istringstream in(resp->body);
    in >> parsed;
  } catch (const nlohmann::json::exception& e) {
    return platform::base::Error(e.what());
  }
  auto expiry = extractExpiry(parsed);
  if (!expiry.ok()) {
    return platform::base::Error("extract token from response failed: " + expiry.error().message());
  }
  auto tok = std::make_unique<Token>();
  tok->Text = resp->header.Get("X-Subject-Token");
  tok->ExpiredAt = *expiry;
  return tok;
}

std::unique_ptr<RemoteTokenGetter> NewPasswordTokenGetter(PasswordAuthOptions opts,
                                                          bool skipTLSVerify) {
  return std::make_unique<passwordTokenImp>(std::move(opts), skipTLSVerify,
                                            platform::http::DefaultTransport());
}

}  // namespace zeb::pkg::token
