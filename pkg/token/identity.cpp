#include "pkg/token/identity.h"

namespace zeb::pkg::token {

Method MethodOf(const Options& opts) {
  return !opts.access_key_id.empty() && !opts.secret_access_key.empty() ? Method::kAccessKey
                                                                        : Method::kPassword;
}

const std::string& PasswordUserName(const Options& opts) {
  return opts.user_name.empty() ? opts.domain_name : opts.user_name;
}

const std::string& Account(const Options& opts) {
  return MethodOf(opts) == Method::kAccessKey ? opts.access_key_id : PasswordUserName(opts);
}

Identity IdentityOf(const Options& opts) {
  const std::string& project = opts.project_name.empty() ? opts.project_id : opts.project_name;
  if (MethodOf(opts) == Method::kAccessKey) {
    return {opts.access_key_id + "_" + project, opts.access_key_id + "_" + opts.secret_access_key};
  }
  const std::string& user = PasswordUserName(opts);
  std::string user_id = opts.domain_name == user ? opts.domain_name + "_" + project
                                                 : opts.domain_name + "_" + user + "_" + project;
  return {std::move(user_id), user + "_" + opts.password};
}

}  // namespace zeb::pkg::token
