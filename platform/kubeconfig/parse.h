// Reading YAML text into yaml-cpp nodes.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::kubeconfig {

// The first document of `text` as the node tree that YAML::Load gives: the same node types,
// scalars, tags ("?" for a plain node without a tag, "!" for a quoted or block scalar without
// one), collection styles, and an alias is the very node of its anchor. A missing document is a
// null node. Errors give the line and column.
platform::base::Result<YAML::Node> ParseYAML(std::string_view text);

}  // namespace zeb::platform::kubeconfig
