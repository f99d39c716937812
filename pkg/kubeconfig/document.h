// One kubeconfig file: its entries, read from its text, and where each entry and each top-level
// list stands in that text, so that a write replaces only the lines of the entries that change.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pkg/kubeconfig/kubeconfig.h"
#include "pkg/kubeconfig/parse.h"
#include "platform/base/error.h"

namespace zeb::pkg::kubeconfig {

struct EntrySource {
  std::shared_ptr<const std::string> text;  // the document's text
  size_t begin = 0;                         // the start of the line of the item's "- "
  size_t end = 0;                           // the end of its last line
  size_t column = 0;                        // of the "-"
  bool unknown_keys = false;                // its body holds keys that no field table names

  std::string_view Lines() const { return std::string_view(*text).substr(begin, end - begin); }
};

// A list of named entries at the top level, as it stands in the text.
struct ListSpan {
  std::optional<KeySpan> key;
  std::vector<std::pair<std::string, Source>> items;  // by name, in order
};

struct Document {
  std::shared_ptr<const std::string> bytes;  // the file's content
  // What the places of the entries refer to: the bytes, or, when their layout cannot be kept
  // (anchors, flow lists, an indented top level, line breaks other than "\n" and "\r\n"), the
  // same document written anew in the layout that can.
  std::shared_ptr<const std::string> text;
  bool empty = true;                                   // no document (empty or comments only)
  std::map<std::string, ListSpan, std::less<>> lists;  // by key, those the text holds
  std::optional<KeySpan> current_context;
  size_t content_end = 0;
  Config config;  // entries get the file's path as their origin
};

// Refusal of a file whose layout cannot be kept and that would read differently once written
// anew; never expected, a fault of this library.
inline constexpr char kRewriteFault[] = "its layout cannot be written anew without changing it";

// The document of the file `path`, whose content is `bytes`. Refused, with the file named: text
// that is not UTF-8 or not YAML, a second document, a key given twice in a mapping, an entry name
// given twice in a list, and fields of the wrong type.
platform::base::Result<Document> ReadDocument(const std::string& path,
                                              std::shared_ptr<const std::string> bytes);

// What one file receives: entries by name (nullopt: remove the entry) and the current context.
template <typename Entry>
using Changes = std::map<std::string, std::optional<Entry>>;
struct FileChanges {
  std::tuple<Changes<Cluster>, Changes<AuthInfo>, Changes<Context>> entries;
  std::optional<std::string> current_context;
  bool holds_secret = false;
};

// The new text of the file `path` that holds `doc`, given the changes. A changed entry is written
// anew in kubectl's layout from its fields and what else its item held; every other line stays.
platform::base::Result<std::string> RenderChanges(const std::string& path, const Document& doc,
                                                  const FileChanges& changes);

}  // namespace zeb::pkg::kubeconfig
