// Reading YAML text into yaml-cpp nodes.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace zeb::pkg::kubeconfig {

// Where a key of the top-level mapping and its value stand in the text (byte offsets).
struct KeySpan {
  std::string key;
  size_t key_end = 0;      // just after the key
  size_t value_begin = 0;  // the value's first byte; for an empty value, where the parser saw it
  size_t value_end = 0;    // just after the value's last character
  // An empty plain scalar without a tag or an anchor: its position is not reliable.
  bool empty_value = false;
  bool block_sequence = false;
  // Given as "? key": no ":" follows the key on its line.
  bool explicit_key = false;
};

// An item of a sequence under a key of the top-level mapping, handed over as soon as it is complete
// instead of joining the tree, so that a large file never exists as one tree.
struct Item {
  std::string_view list;  // the key of the sequence
  YAML::Node node;
  size_t begin = 0;        // the item's first byte (after its "- ")
  size_t content_end = 0;  // just after its last character
};

// The shape of the top level, collected while parsing.
struct Outline {
  bool block_root = false;  // the top level is a block mapping
  size_t root_column = 0;   // the indentation of the line of its first key
  bool anchors = false;     // the document defines an anchor
  std::vector<KeySpan> keys;
  size_t content_end = 0;       // just after the document's last character
  size_t block_scalar_end = 0;  // just after the last literal or folded scalar, if any
  // Receives the items of the sequences under these keys.
  std::vector<std::string> item_lists;
  std::function<void(Item&)> on_item;
};

// The document of `text` as the node tree that YAML::Load gives: the same node types, scalars,
// tags ("?" for a plain node without a tag, "!" for a quoted or block scalar without one),
// collection styles, and an alias is the very node of its anchor. A missing document is a null
// node. Refused, unlike YAML::Load: a key given twice in one mapping, a second document, and
// nesting deeper than `kMaxDepth`. Errors give the line and column. With `outline`, the top level
// is described there and the items of its lists go to its receiver.
platform::base::Result<YAML::Node> ParseYAML(std::string_view text, Outline* outline = nullptr);

// Nesting that no kubeconfig needs; it also bounds the recursion of the walks over a document.
inline constexpr size_t kMaxDepth = 1000;

}  // namespace zeb::pkg::kubeconfig
