#include "pkg/token/aksk.h"

#include <glog/logging.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/base/strings.h"

namespace zeb::pkg::token {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr char kTokenPath[] = "/v3/auth/tokens";
constexpr char kSubjectTokenHeader[] = "X-Subject-Token";
constexpr int kStatusCreated = 201;
constexpr int64_t kFallbackLifetimeSeconds = 23 * 3600;

// The body of the token request. Members are written in declaration order.
struct AccessKey {
  std::string Key;
};
struct PaaSIAMAccessKey {
  AccessKey Access;
};
struct IdentityWithAK {
  std::vector<std::string> Methods;
  PaaSIAMAccessKey KxAccessKey;
};
struct PaaSIAMProject {
  std::string Name;  // omitted when empty
  std::string Id;    // omitted when empty
};
struct ProjectScope {
  PaaSIAMProject Project;
};
struct AuthDataWithAK {
  IdentityWithAK Identity;
  ordered_json Scope;  // always a ProjectScope
};
struct PaaSIAMTokenData {
  AuthDataWithAK Auth;
};

void to_json(ordered_json& j, const AccessKey& v) { j = ordered_json{{"key", v.Key}}; }
void to_json(ordered_json& j, const PaaSIAMAccessKey& v) { j = ordered_json{{"access", v.Access}}; }
void to_json(ordered_json& j, const IdentityWithAK& v) {
  j = ordered_json::object();
  j["methods"] = v.Methods;
  j["kx_access_key"] = v.KxAccessKey;
}
void to_json(ordered_json& j, const PaaSIAMProject& v) {
  j = ordered_json::object();
  if (!v.Name.empty()) j["name"] = v.Name;
  if (!v.Id.empty()) j["id"] = v.Id;
}
void to_json(ordered_json& j, const ProjectScope& v) { j = ordered_json{{"project", v.Project}}; }
void to_json(ordered_json& j, const AuthDataWithAK& v) {
  j = ordered_json::object();
  j["identity"] = v.Identity;
  j["scope"] = v.Scope;
}
void to_json(ordered_json& j, const PaaSIAMTokenData& v) { j = ordered_json{{"auth", v.Auth}}; }

platform::base::Result<std::string> encodeBody(const PaaSIAMTokenData& data) {
  try {
    // Invalid UTF-8 in a configured value becomes U+FFFD rather than failing the request.
    return ordered_json(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return platform::base::Error(e.what());
  }
}

// The expiry from the response body: zero when the body does not decode cleanly into
// {"token": {"expires_at": <RFC 3339 text>}} (members of other names are ignored).
platform::timeutil::Instant decodeExpiredAt(const std::string& body) {
  const platform::timeutil::Instant unset;
  auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return unset;
  if (doc.is_null()) return unset;
  if (!doc.is_object()) return unset;
  auto token = doc.find("token");
  if (token == doc.end() || token->is_null()) return unset;
  if (!token->is_object()) return unset;
  auto expires = token->find("expires_at");
  if (expires == token->end() || expires->is_null()) return unset;
  if (!expires->is_string()) return unset;
  auto parsed = platform::timeutil::ParseRFC3339(expires->get<std::string>());
  return parsed.ok() ? *parsed : unset;
}

// Header values by name without regard to case, also for names stored as they arrived.
std::vector<std::string> headerValues(const platform::http::Header& header,
                                      const std::string& name) {
  const std::string want = platform::base::ToLowerAscii(name);
  std::vector<std::string> out;
  for (const auto& [key, values] : header.map()) {
    if (platform::base::ToLowerAscii(key) == want)
      out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

}  // namespace

std::unique_ptr<RemoteTokenGetter> NewAKSKTokenGetter(
    const std::string& endpoint, const std::string& accessKeyID, const std::string& secretAccessKey,
    const std::string& projectName, const std::string& projectID, bool skipTLSVerify) {
  return std::make_unique<akskTokenImp>(platform::timeutil::SystemClock(),
                                        platform::http::DefaultTransport(), endpoint, accessKeyID,
                                        secretAccessKey, projectName, projectID, skipTLSVerify);
}

akskTokenImp::akskTokenImp(const platform::timeutil::Clock& clock,
                           platform::http::Transport& transport, std::string endpoint,
                           std::string accessKeyID, std::string secretAccessKey,
                           std::string projectName, std::string projectID, bool skipTLSVerify)
    : signer(std::make_unique<pkg::token::signer::Signer>(accessKeyID, secretAccessKey, projectName,
                                                          "ZEB", clock.Now())),
      Endpoint(std::move(endpoint)),
      AccessKeyID(std::move(accessKeyID)),
      AccessSecret(std::move(secretAccessKey)),
      ProjectName(std::move(projectName)),
      ProjectID(std::move(projectID)),
      skipTLSVerify(skipTLSVerify),
      clock_(clock),
      transport_(transport) {}

std::string akskTokenImp::CredentialID() const { return AccessKeyID + "_" + AccessSecret; }

std::string akskTokenImp::UserID() const {
  return AccessKeyID + "_" + (ProjectName.empty() ? ProjectID : ProjectName);
}

platform::base::Result<TokenPtr> akskTokenImp::GetToken() { return getTokenFromIam(); }

platform::base::Result<TokenPtr> akskTokenImp::getTokenFromIam() {
  VLOG(6) << "Fetch token from IAM with configured AKSK";

  PaaSIAMTokenData data;
  data.Auth.Identity.Methods = {"kx_access_key"};
  data.Auth.Identity.KxAccessKey.Access.Key = AccessKeyID;
  data.Auth.Scope = ProjectScope{PaaSIAMProject{ProjectName, ProjectID}};
  auto body = encodeBody(data);
  if (!body.ok()) {
    LOG(ERROR) << "Error generating get token req body: " << body.error().message();
    return body.error();
  }
  VLOG(8) << "AKSK request body: " << *body;

  // Plain concatenation: the endpoint is used exactly as configured.
  auto req = buildRequest("POST", Endpoint + kTokenPath,
                          std::make_unique<platform::http::BytesBody>(*body), "");
  if (!req.ok()) {
    LOG(ERROR) << "Error generate http request to get token: " << req.error().message();
    return req.error();
  }
  platform::base::Status signedOk = signer->Sign(*req);
  if (!signedOk.ok()) return signedOk.error();

  httpClient client = newHttpClient(transport_, skipTLSVerify);
  httpResponse resp = client.sendRequest(*req);
  if (!resp.err.ok()) {
    LOG(ERROR) << "Error get token: " << resp.err.error().message();
    return resp.err.error();
  }
  if (resp.statusCode != kStatusCreated) {
    LOG(ERROR) << "Error get token, statusCode from PaaS-IAM :  " << resp.statusCode << " "
               << ProjectName << " " << ProjectID << " " << resp.body;
    return platform::base::Error(
        platform::base::Format("error statusCode from PaaS-IAM: %d", resp.statusCode));
  }

  std::vector<std::string> tokens = headerValues(resp.header, kSubjectTokenHeader);
  if (tokens.empty()) {
    LOG(ERROR) << "Error get admin token: token list is empty, " << resp.header.Render();
    return platform::base::Error("token list empty");
  }

  platform::timeutil::Instant expiry =
      clock_.Now().RoundToSecond().AddSeconds(kFallbackLifetimeSeconds).UTC();
  platform::timeutil::Instant fromBody = decodeExpiredAt(resp.body);
  if (!fromBody.IsZero()) expiry = fromBody;

  return std::make_unique<Token>(Token{tokens.front(), expiry});
}

platform::base::Result<platform::http::Request> buildRequest(
    const std::string& method, const std::string& url, std::unique_ptr<platform::http::Body> body,
    const std::string& token) {
  auto req = platform::http::NewRequest(method, url, std::move(body));
  if (!req.ok()) return req.error();
  if (!token.empty()) req->header.Add("X-Auth-Token", token);
  req->header.Add("Content-Type", "application/json");
  return req;
}

httpClient newHttpClient(platform::http::Transport& transport, bool skipTLSVerify) {
  return httpClient(transport, platform::http::TransportOptions::AccessKeyProfile(skipTLSVerify));
}

httpResponse httpClient::sendRequest(platform::http::Request& req) {
  VLOG(8) << "header: " << req.header.Render();
  auto resp = transport_.RoundTrip(req, client);
  if (!resp.ok()) return httpResponse{{}, "", 500, resp.error()};
  return httpResponse{std::move(resp->header), std::move(resp->body), resp->status,
                      platform::base::OkStatus()};
}

}  // namespace zeb::pkg::token
