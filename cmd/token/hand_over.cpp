#include "cmd/hand_over.h"
#include "cmd/token/token.h"

namespace zeb::cmd::token {

void DefineServingHits(platform::cli::Command& cmd, platform::config::Registry& registry,
                       std::span<const std::string_view> program_args) {
  DefineWithSource(cmd, registry, [program_args](pkg::token::Options& opts, bool for_client) {
    // Both are asked for only once no cached token serves, before anything is locked or written
    // for a fetch (pkg::token::NewTokenSource).
    Fetching fetching;
    fetching.make_remote = [program_args](pkg::token::Options&, pkg::token::Method)
        -> platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> {
      HandOver(program_args, "token");
    };
    fetching.read_secret = [program_args](pkg::token::Options&,
                                          const pkg::token::Principal&) -> platform::base::Status {
      HandOver(program_args, "token");
    };
    return NewSourceWith(opts, for_client, std::move(fetching));
  });
}

}  // namespace zeb::cmd::token
