#include "pkg/token/aksk.h"

#include "platform/log/log.h"

#include <nlohmann/json.hpp>

#include "pkg/token/failure.h"
#include "pkg/token/wire.h"
#include "platform/base/strings.h"

namespace zeb::pkg::token {

namespace {

constexpr char kSubjectTokenHeader[] = "X-Subject-Token";
constexpr int kStatusCreated = 201;
constexpr int64_t kFallbackLifetimeSeconds = 23 * 3600;

// The body of the token request; an empty project name or ID is left out.
nlohmann::ordered_json RequestBody(const Options& opts) {
  using Json = nlohmann::ordered_json;
  // Starting from an object, not a default value, makes an empty project encode as {} rather than
  // null.
  Json project = Json::object();
  if (!opts.project_name.empty()) project["name"] = opts.project_name;
  if (!opts.project_id.empty()) project["id"] = opts.project_id;
  return {{"auth",
           {{"identity",
             {{"methods", Json::array({"kx_access_key"})},
              {"kx_access_key", {{"access", {{"key", opts.access_key_id}}}}}}},
            {"scope", {{"project", std::move(project)}}}}}};
}

}  // namespace

std::string AccessKeyTokenURL(const std::string& endpoint) { return endpoint + "/v3/auth/tokens"; }

AccessKeyTokenSource::AccessKeyTokenSource(Options opts, const platform::timeutil::Clock& clock,
                                           platform::http::Transport& transport)
    : opts_(std::move(opts)),
      signer_(opts_.access_key_id, opts_.secret_access_key, opts_.project_name, "ZEB", clock),
      clock_(clock),
      transport_(transport) {}

platform::base::Result<Token> AccessKeyTokenSource::GetToken() {
  VLOG(6) << "Fetch token from IAM with configured AKSK";

  std::string body = EncodeRequestBody(RequestBody(opts_));
  VLOG(8) << "AKSK request body: " << body;

  auto req =
      platform::http::NewRequest("POST", AccessKeyTokenURL(opts_.iam_endpoint),
                                 std::make_unique<platform::http::BytesBody>(std::move(body)));
  if (!req.ok()) {
    LOG(ERROR) << "Error generate http request to get token: " << req.error().message();
    return req.error();
  }
  req->header.Add("Content-Type", "application/json");
  WarnIfUnencrypted(req->url);
  if (platform::base::Status signed_ok = signer_.Sign(*req); !signed_ok.ok()) {
    return signed_ok.error();
  }

  VLOG(8) << "header: " << LoggableHeaders(req->header);
  auto resp = transport_.RoundTrip(
      *req, platform::http::TransportOptions::AccessKeyProfile(opts_.insecure_skip_tls_verify));
  if (!resp.ok()) {
    LOG(ERROR) << "Error get token: " << resp.error().message();
    return ExchangeError(resp.error());
  }
  if (resp->status != kStatusCreated) {
    LOG(ERROR) << "Error get token, statusCode from PaaS-IAM :  " << resp->status << " "
               << opts_.project_name << " " << opts_.project_id << " "
               << platform::base::EscapeControl(resp->body);
    std::string message =
        platform::base::Format("error statusCode from PaaS-IAM: %d", resp->status);
    if (resp->status == 401) return Rejection(std::move(message), resp->body);
    return platform::base::Error(std::move(message));
  }

  std::vector<std::string> tokens = resp->header.Values(kSubjectTokenHeader);
  if (tokens.empty()) {
    LOG(ERROR) << "Error get admin token: token list is empty, " << LoggableHeaders(resp->header);
    return platform::base::Error("token list empty");
  }
  if (platform::base::Status usable = CheckTokenText(tokens.front()); !usable.ok()) {
    return usable.error();
  }

  // A body that does not decode cleanly gives the fallback, as one without an expiry does.
  auto decoded = ExpiryFromBody(resp->body, JsonExtent::kWhole);
  platform::timeutil::Instant expiry = decoded.ok() ? *decoded : platform::timeutil::Instant();
  if (expiry.IsZero()) {
    expiry = clock_.Now().RoundToSecond().AddSeconds(kFallbackLifetimeSeconds).UTC();
  }
  return Token{std::move(tokens.front()), expiry};
}

}  // namespace zeb::pkg::token
