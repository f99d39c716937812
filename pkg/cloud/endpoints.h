// The cloud's endpoints. The domain is set when building (ZEB_CLOUD_DOMAIN).
#pragma once

#include <string>

#ifndef ZEB_CLOUD_DOMAIN
#define ZEB_CLOUD_DOMAIN "cloud.example"
#endif

namespace zeb::pkg::cloud {

// Texts known when building, so that no run spends start-up time making them.
// The global IAM endpoint: its text has exactly two dots, so no region is derived from it.
inline constexpr char kGlobalIAMEndpoint[] = "https://iam." ZEB_CLOUD_DOMAIN;

// The regional IAM endpoint: the IAM label, the region and the two labels of the domain.
inline std::string RegionalIAMEndpoint(const std::string& region) {
  return "https://iam." + region + "." ZEB_CLOUD_DOMAIN;
}

// The shape of a regional ZEB endpoint, for messages.
inline constexpr char kZEBEndpointForm[] = "https://zeb.REGION." ZEB_CLOUD_DOMAIN;

// The examples in help texts; the macros join other literals at compile time.
#define ZEB_EXAMPLE_IAM_ENDPOINT "https://iam.region-1." ZEB_CLOUD_DOMAIN
#define ZEB_EXAMPLE_ZEB_ENDPOINT "https://zeb.region-1." ZEB_CLOUD_DOMAIN

}  // namespace zeb::pkg::cloud
