#include "pkg/cloud/region.h"

#include "platform/base/strings.h"

namespace zeb::pkg::cloud {

std::string GetRegionNameFromEndpoint(std::string_view endpoint) {
  auto pieces = platform::base::Split(endpoint, '.');
  if (pieces.size() != 4) return "";
  return pieces[1];
}

}  // namespace zeb::pkg::cloud
