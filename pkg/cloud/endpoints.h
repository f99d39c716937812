// The cloud's endpoints. The domain is set when building (ZEB_CLOUD_DOMAIN).
#pragma once

#include <string>

#ifndef ZEB_CLOUD_DOMAIN
#define ZEB_CLOUD_DOMAIN "cloud.example"
#endif

namespace zeb::pkg::cloud {

// The global IAM endpoint: its text has exactly two dots, so no region is derived from it.
inline const std::string kGlobalIAMEndpoint = "https://iam." ZEB_CLOUD_DOMAIN;

// The regional IAM endpoint: the IAM label, the region and the two labels of the domain.
inline std::string RegionalIAMEndpoint(const std::string& region) {
  return "https://iam." + region + "." ZEB_CLOUD_DOMAIN;
}

inline const std::string kExampleIAMEndpoint = RegionalIAMEndpoint("region-1");
inline const std::string kExampleZEBEndpoint = "https://zeb.region-1." ZEB_CLOUD_DOMAIN;

}  // namespace zeb::pkg::cloud
