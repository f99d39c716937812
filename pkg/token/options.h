// The options of token acquisition.
#pragma once

#include <string>

namespace zeb::pkg::token {

struct TokenGeneratorOptions {
  std::string iam_endpoint;
  bool insecure_skip_tls_verify = false;
  bool cache_token = false;
  std::string domain_name;
  std::string user_name;
  std::string password;
  std::string access_key_id;
  std::string secret_access_key;
  std::string project_id;
  std::string project_name;
};

}  // namespace zeb::pkg::token
