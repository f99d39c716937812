#pragma once

#include <memory>

#include "pkg/token/token.h"

namespace zeb::pkg::token {

// The one TokenGenerator: it hands GetToken to its fetcher, the cache wrapper around the remote
// getter when caching is on, else the remote getter itself.
class tokenGenerator : public TokenGenerator {
 public:
  explicit tokenGenerator(std::unique_ptr<TokenGetter> fetcher) : fetcher_(std::move(fetcher)) {}
  platform::base::Result<std::string> FormatJSON(const Token* token) const override;
  platform::base::Result<TokenPtr> GetToken() override { return fetcher_->GetToken(); }

  TokenGetter& fetcher() { return *fetcher_; }

 private:
  std::unique_ptr<TokenGetter> fetcher_;
};

// Presents a RemoteTokenGetter as a TokenGetter, for when caching is off.
class remoteFetcher : public TokenGetter {
 public:
  explicit remoteFetcher(std::unique_ptr<RemoteTokenGetter> remote) : remote_(std::move(remote)) {}
  platform::base::Result<TokenPtr> GetToken() override { return remote_->GetToken(); }
  RemoteTokenGetter& remote() { return *remote_; }

 private:
  std::unique_ptr<RemoteTokenGetter> remote_;
};

}  // namespace zeb::pkg::token
