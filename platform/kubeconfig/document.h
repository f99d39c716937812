// Between the in-memory entries and the YAML of one kubeconfig file.
#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/kubeconfig/kubeconfig.h"
#include "platform/kubeconfig/parse.h"

namespace zeb::platform::kubeconfig {

// Where an entry was read from: a line range of its file's text, parsed again when the entry is
// written, or, for a file whose layout is not kept (anchors, flow lists), the node itself.
struct EntrySource {
  std::shared_ptr<const std::string> text;
  size_t begin = 0;   // the start of the line of the item's "- "
  size_t end = 0;     // the end of its last line
  size_t column = 0;  // of the "-"
  const char* body_key = "";
  YAML::Node node;  // set when the tree is kept
};

// The entry's mapping as read (a null node for a new entry). Never changed in place.
YAML::Node SourceNode(const Source& source);

// A list of named entries at the top level, as it stands in the text.
struct ListSpan {
  const char* key = "";
  const char* body_key = "";
  std::optional<KeySpan> span;     // absent: no such key
  std::vector<std::string> names;  // of the items, in order ("" for an item without a name)
  std::vector<Source> items;       // where each item stands
};

// One file as parsed: its text and entries, and either where its lists stand in the text (so a
// write replaces only the lines of changed entries) or, when that cannot be kept, the whole tree.
struct Document {
  std::shared_ptr<const std::string> text;
  bool empty = true;        // no document at all (an empty or comment-only file)
  bool keeps_text = false;  // written by replacing lines; otherwise `root` is written whole
  YAML::Node root;          // when !keeps_text
  ListSpan lists[3];        // clusters, users, contexts
  std::optional<KeySpan> current_context;
  size_t content_end = 0;
  Config config;
};

// Parses a file's text; entries get `path` as their origin. Errors name the file. With
// `keep_tree`, the whole tree is kept even when the text could be kept instead.
platform::base::Result<Document> ParseDocument(const std::string& path, std::string_view text,
                                               bool keep_tree = false);
// The same for a text that the document shares.
platform::base::Result<Document> ParseDocument(const std::string& path,
                                               std::shared_ptr<const std::string> text,
                                               bool keep_tree = false);

// What one file receives: entry mappings by name (null: remove the entry) and the current
// context.
struct FileChanges {
  std::map<std::string, YAML::Node> clusters;
  std::map<std::string, YAML::Node> users;
  std::map<std::string, YAML::Node> contexts;
  std::optional<std::string> current_context;
  bool holds_secret = false;
};

// The new text of the file `path` that holds `doc`, given the changes.
platform::base::Result<std::string> RenderChanges(const std::string& path, const Document& doc,
                                                  const FileChanges& changes);

// The root node of a file that does not exist yet.
YAML::Node NewRootNode();

// The mapping of an entry as it is to be written: the node it was read from with every modelled
// field that differs set anew, or a new mapping for a new entry.
YAML::Node ClusterNode(const Cluster& cluster);
YAML::Node AuthInfoNode(const AuthInfo& auth_info);
YAML::Node ContextNode(const Context& context);

// A text scalar, marked for quoting when a YAML reader would otherwise take it for a boolean,
// a number or null.
YAML::Node TextNode(const std::string& text);

// The YAML text of a node, keeping quoted scalars quoted so they read back as text. Sequences
// under a key start at the key's column, as kubectl writes them; `indent` shifts every line.
std::string EmitYAML(const YAML::Node& node, size_t indent = 0);

}  // namespace zeb::platform::kubeconfig
