// Between the in-memory entries and the YAML of one kubeconfig file.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/kubeconfig/kubeconfig.h"

namespace zeb::platform::kubeconfig {

// One file as parsed: its root node (null for an empty or missing file) and its entries.
struct Document {
  YAML::Node root;
  Config config;
};

// Parses a file's text; entries get `path` as their origin. Errors name the file.
platform::base::Result<Document> ParseDocument(const std::string& path, std::string_view text);

// The root node of a file that does not exist yet.
YAML::Node NewRootNode();

// The mapping of an entry as it is to be written: the node it was read from with every modelled
// field that differs set anew, or a new mapping for a new entry.
YAML::Node ClusterNode(const Cluster& cluster);
YAML::Node AuthInfoNode(const AuthInfo& authInfo);
YAML::Node ContextNode(const Context& context);

// A text scalar, marked for quoting when a YAML reader would otherwise take it for a boolean,
// a number or null.
YAML::Node TextNode(const std::string& text);

}  // namespace zeb::platform::kubeconfig
