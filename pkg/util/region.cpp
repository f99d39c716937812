/*
 * Takes the second of exactly four dot-separated parts, else an empty string: "a.b.c.d" gives "b".
 */
#include "pkg/util/region.h"

#include "platform/base/strings.h"

namespace util {

std::string GetRegionNameFromEndpoint(std::string_view endpoint) {
  auto pieces = base::Split(endpoint, '.');
  if (pieces.size() != 4) return "";
  return pieces[1];
}

}  // namespace util
