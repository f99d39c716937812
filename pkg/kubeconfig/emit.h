// The YAML writer of kubeconfig files, in kubectl's layout.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>

namespace zeb::pkg::kubeconfig {

// The YAML text of a node, keeping quoted scalars quoted so they read back as text. Sequences
// under a key start at the key's column, as kubectl writes them; `indent` shifts every line.
std::string EmitYAML(const YAML::Node& node, size_t indent = 0);

// A text scalar, marked for quoting when a YAML reader would otherwise take it for a boolean,
// a number or null.
YAML::Node TextNode(const std::string& text);

}  // namespace zeb::pkg::kubeconfig
