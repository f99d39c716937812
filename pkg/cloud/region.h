#pragma once

#include <string>
#include <string_view>

namespace zeb::pkg::cloud {

// Splits the text at every dot: exactly four pieces give the second piece as the region,
// anything else gives none (empty text). The text is not parsed as a URL.
std::string GetRegionNameFromEndpoint(std::string_view endpoint);

}  // namespace zeb::pkg::cloud
