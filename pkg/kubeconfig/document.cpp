#include "pkg/kubeconfig/document.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pkg/kubeconfig/emit.h"
#include "pkg/kubeconfig/fields.h"
#include "platform/base/strings.h"

namespace zeb::pkg::kubeconfig {

namespace {

// What a new file starts from.
constexpr char kNewFile[] = "apiVersion: v1\nkind: Config\npreferences: {}\n";

// The offset of the first byte that is not part of well-formed UTF-8 text, if any. NUL counts as
// such a byte: it is no YAML character, and the parser takes text with NUL bytes for UTF-16.
std::optional<size_t> InvalidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != 0 && c < 0x80) {
      ++i;
      continue;
    }
    char32_t rune = 0;
    size_t n = c == 0 ? 0 : platform::base::DecodeRune(s, i, &rune);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

// Refuses a node graph that cannot be written back: an alias inside its own anchor makes a cycle,
// which would nest without end, and aliases of aliases can stand for more nodes than memory holds.
// `path` holds the node's ancestors; `budget` is the number of nodes, aliases expanded, that the
// walk may still visit.
std::optional<std::string> CheckGraph(const YAML::Node& n, std::vector<YAML::Node>& path,
                                      size_t& budget) {
  for (const YAML::Node& ancestor : path) {
    if (ancestor.is(n)) return "an alias inside its own anchor";
  }
  if (path.size() >= kMaxDepth) {
    return platform::base::Format("nested more than %zu levels deep", kMaxDepth);
  }
  if (budget == 0) return "document contains excessive aliasing";
  --budget;
  if (!n.IsSequence() && !n.IsMap()) return std::nullopt;
  path.push_back(n);
  std::optional<std::string> err;
  if (n.IsSequence()) {
    for (const YAML::Node& item : n) {
      if ((err = CheckGraph(item, path, budget))) break;
    }
  } else {
    for (const auto& kv : n) {
      if ((err = CheckGraph(kv.first, path, budget)) ||
          (err = CheckGraph(kv.second, path, budget))) {
        break;
      }
    }
  }
  path.pop_back();
  return err;
}

size_t LineStart(std::string_view text, size_t at) {
  size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Just past the end of the line that holds `at`; a position right after a line break is already
// at the end of its line.
size_t LineEnd(std::string_view text, size_t at) {
  if (at > 0 && at <= text.size() && text[at - 1] == '\n') return at;
  size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The column of the "-" of a block sequence item that starts at `begin`, when nothing but that
// indicator stands before it on its line.
std::optional<size_t> DashColumn(std::string_view text, size_t begin) {
  size_t line = LineStart(text, begin);
  std::string_view before = text.substr(line, begin - line);
  size_t dash = before.find_first_not_of(' ');
  if (dash == std::string_view::npos || before[dash] != '-' || dash + 1 >= before.size() ||
      before.find_first_not_of(' ', dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return dash;
}

// True when the text breaks lines with more than "\n" and "\r\n": a lone carriage return, or
// the next-line, line and paragraph separators, which YAML 1.1 readers take as line breaks too.
bool HasOtherLineBreaks(std::string_view text) {
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 >= text.size() || text[at + 1] != '\n') return true;
  }
  return text.find("\xc2\x85") != std::string_view::npos ||
         text.find("\xe2\x80\xa8") != std::string_view::npos ||
         text.find("\xe2\x80\xa9") != std::string_view::npos;
}

// Reads an item of the list of `Entry`s into the document. `keep` turns false when the item does
// not stand on lines of its own.
template <typename Entry>
void ReadItem(Reader& r, const std::string& path, const Item& item, Document& doc, bool& keep) {
  using S = Schema<Entry>;
  ListSpan& list = doc.lists[S::kList];
  const std::string where = S::kList + ("[" + std::to_string(list.items.size()) + "]");
  if (!item.node.IsMap()) return r.Fail(where, "expected a mapping");
  r.unknown_keys = false;
  std::string name = r.Text(item.node, "name", where);
  Entry entry = r.Record<Entry>(r.Map(item.node, S::kBody, where), where + "." + S::kBody);
  const std::string_view text = *doc.text;
  auto source = std::make_shared<EntrySource>(EntrySource{
      doc.text, LineStart(text, item.begin), LineEnd(text, item.content_end), 0, r.unknown_keys});
  if (auto column = DashColumn(text, item.begin)) {
    source->column = *column;
  } else {
    keep = false;
  }
  entry.location_of_origin = path;
  entry.source = source;
  // kubectl refuses such a file; which of the two entries a write would change is unclear.
  if (!(doc.config.*S::kEntries).emplace(name, std::move(entry)).second) {
    return r.Fail(where, "duplicate name " + platform::base::Quote(name));
  }
  list.items.emplace_back(std::move(name), std::move(source));
}

// Reads a document as it stands, its lists item by item. `keep` turns false when the layout of the
// text cannot be kept.
platform::base::Result<Document> Scan(Reader& r, const std::string& path,
                                      std::shared_ptr<const std::string> text, bool& keep) {
  Document doc;
  doc.bytes = text;
  doc.text = std::move(text);
  Outline outline;
  (void)ForEachKind([&](auto schema) {
    outline.item_lists.emplace_back(schema.kList);
    return platform::base::OkStatus();
  });
  // Lines are found by their "\n" alone.
  keep = !HasOtherLineBreaks(*doc.text);
  outline.on_item = [&](Item& item) {
    (void)ForEachKind([&](auto schema) {
      if (item.list == schema.kList && !r.Failed()) {
        ReadItem<typename decltype(schema)::Entry>(r, path, item, doc, keep);
      }
      return platform::base::OkStatus();
    });
  };
  auto root = ParseYAML(*doc.text, &outline);
  if (!root.ok()) return r.Error(root.error().message());
  if (r.Failed()) return r.error();
  doc.empty = root->IsNull();
  if (doc.empty) return doc;
  if (!root->IsMap()) return r.Error("expected a mapping at the top level");
  keep = keep && !outline.anchors && outline.block_root && outline.root_column == 0;
  // Lines written after a block scalar that ends the text without a line break would give it one.
  const std::string_view all = *doc.text;
  if (!all.ends_with('\n') && outline.block_scalar_end > 0 &&
      all.find_first_not_of(" \t\r", outline.block_scalar_end) == std::string_view::npos) {
    keep = false;
  }
  for (const KeySpan& k : outline.keys) {
    auto list = std::find(outline.item_lists.begin(), outline.item_lists.end(), k.key);
    const bool edited = k.key == "current-context" || list != outline.item_lists.end();
    // A new value is written just after its key, where a "? key" has no ":".
    if (edited && k.explicit_key) keep = false;
    if (k.key == "current-context") doc.current_context = k;
    if (list == outline.item_lists.end()) continue;
    const YAML::Node value = (*root)[k.key];
    if (!value.IsSequence() && !value.IsNull()) r.Fail(k.key, "expected a list");
    ListSpan& span = doc.lists[k.key];
    span.key = k;
    // Items of a flow list share their lines; only an empty one can be replaced whole.
    if (!k.block_sequence && !span.items.empty()) keep = false;
  }
  doc.config.current_context = r.Text(*root, "current-context", "");
  if (r.Failed()) return r.error();
  doc.content_end = outline.content_end;
  return doc;
}

// The text of a document whose layout cannot be kept, written anew in one that can: the top level
// and its lists in block style, aliases written out. An empty top level gives an empty text.
platform::base::Result<std::string> Rewrite(Reader& r, std::string_view text) {
  auto root = ParseYAML(text);
  if (!root.ok()) return r.Error(root.error().message());
  // Without aliases a document has fewer nodes than bytes.
  size_t budget = 4 * text.size() + 1000;
  std::vector<YAML::Node> ancestors;
  if (auto err = CheckGraph(*root, ancestors, budget)) return r.Error(*err);
  if (root->size() == 0) return std::string();
  root->SetStyle(YAML::EmitterStyle::Block);
  (void)ForEachKind([&](auto schema) {
    const YAML::Node list = std::as_const(*root)[schema.kList];
    if (list && list.IsSequence()) YAML::Node(list).SetStyle(YAML::EmitterStyle::Block);
    return platform::base::OkStatus();
  });
  return EmitYAML(*root);
}

// One replacement of a byte range of the text. Insertions at one place go in order of `late`:
// the end of a list before new keys after it.
struct Edit {
  size_t begin;
  size_t end;
  std::string text;
  bool late = false;
};

// The item that a source stands for, read again from its lines.
platform::base::Result<YAML::Node> ItemNode(const std::string& path, const EntrySource& source) {
  auto read = ParseYAML(source.Lines());
  if (!read.ok() || !read->IsSequence() || read->size() != 1 || !(*read)[0].IsMap()) {
    return platform::base::Error("error loading config file " + platform::base::Quote(path) +
                                 ": cannot read an entry again");
  }
  return (*read)[0];
}

// The entry `name` as a block sequence item at `column`. It replaces the item `target` (null for
// none), whose keys beside the body stay; the body is the one the entry was read from, with its
// fields set anew.
template <typename Entry>
platform::base::Result<std::string> ItemText(const std::string& path, const std::string& name,
                                             const Entry& entry, const EntrySource* target,
                                             size_t column) {
  // Nodes are only ever initialized here: assigning to a YAML::Node changes the node it refers to.
  const auto read_item = [&](const EntrySource* source) -> platform::base::Result<YAML::Node> {
    if (source != nullptr) return ItemNode(path, *source);
    YAML::Node item(YAML::NodeType::Map);
    item["name"] = TextNode(name);
    return item;
  };
  const char* key = Schema<Entry>::kBody;
  platform::base::Result<YAML::Node> item = read_item(target);
  if (!item.ok()) return item.error();
  platform::base::Result<YAML::Node> read =
      entry.source.get() == target ? item : read_item(entry.source.get());
  if (!read.ok()) return read.error();
  const YAML::Node read_body = std::as_const(*read)[key];
  YAML::Node body = read_body && read_body.IsMap() ? read_body : YAML::Node(YAML::NodeType::Map);
  WriteFields(entry, body);
  (*item)[key] = body;
  YAML::Node seq(YAML::NodeType::Sequence);
  seq.push_back(*item);
  return EmitYAML(seq, column);
}

// The edits that apply the changes of one list.
template <typename Entry>
platform::base::Status ListEdits(const std::string& path, const Document& doc,
                                 const Changes<Entry>& changes, std::vector<Edit>& edits) {
  static const ListSpan kNone;
  auto found = doc.lists.find(Schema<Entry>::kList);
  const ListSpan& list = found != doc.lists.end() ? found->second : kNone;
  const std::string& text = *doc.text;
  std::string added;
  const size_t column = list.items.empty() ? 0 : list.items[0].second->column;
  for (const auto& [name, entry] : changes) {
    auto at = list.items.begin();
    while (at != list.items.end() && at->first != name) ++at;
    const bool read = at != list.items.end();
    if (!entry) {
      if (read) edits.push_back({at->second->begin, at->second->end, ""});
      continue;
    }
    auto item = read ? ItemText(path, name, *entry, at->second.get(), at->second->column)
                     : ItemText(path, name, *entry, nullptr, column);
    if (!item.ok()) return item.error();
    if (read) {
      edits.push_back({at->second->begin, at->second->end, std::move(*item)});
    } else {
      added += *item;
    }
  }
  if (added.empty()) return platform::base::OkStatus();
  if (!list.items.empty()) {
    edits.push_back({list.items.back().second->end, list.items.back().second->end, added});
  } else if (list.key) {
    // A null or empty list: the key's line becomes the head of a block list.
    const KeySpan& span = *list.key;
    size_t end =
        LineEnd(text, span.empty_value ? span.key_end : std::max(span.key_end, span.value_end));
    edits.push_back({span.key_end, end, ":\n" + added});
  } else {
    size_t end = LineEnd(text, doc.content_end);
    edits.push_back({end, end, std::string(Schema<Entry>::kList) + ":\n" + added, true});
  }
  return platform::base::OkStatus();
}

// The text with the edits applied, each edit's text ending its line where the text it replaces
// did.
std::string ApplyEdits(std::string_view text, std::vector<Edit>& edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.late < b.late;
  });
  std::string out;
  size_t extra = 0;
  for (const Edit& e : edits) extra += e.text.size() + 1;
  out.reserve(text.size() + extra);
  size_t at = 0;
  for (Edit& e : edits) {
    out.append(text, at, e.begin - at);
    if (!e.text.empty() && !out.empty() && out.back() != '\n' && e.begin == e.end) out += '\n';
    out += e.text;
    if (e.end > e.begin && text[e.end - 1] == '\n' && !e.text.empty() && e.text.back() != '\n') {
      out += '\n';
    }
    at = e.end;
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace

platform::base::Result<Document> ReadDocument(const std::string& path,
                                              std::shared_ptr<const std::string> bytes) {
  Reader r(path);
  // Bytes that are not UTF-8 would come back as replacement characters when the file is written.
  if (auto at = InvalidUTF8(*bytes)) {
    return r.Error(platform::base::Format("not UTF-8 text: invalid byte at offset %zu", *at));
  }
  bool keep = true;
  auto doc = Scan(r, path, bytes, keep);
  if (!doc.ok() || doc->empty || keep) return doc;
  auto text = Rewrite(r, *bytes);
  if (!text.ok()) return text.error();
  Reader again(path);
  auto rewritten = Scan(again, path, std::make_shared<const std::string>(std::move(*text)), keep);
  if (!rewritten.ok() || !keep || !SameConfig(rewritten->config, doc->config)) {
    return r.Error(kRewriteFault);
  }
  rewritten->bytes = std::move(bytes);
  return rewritten;
}

platform::base::Result<std::string> RenderChanges(const std::string& path, const Document& doc,
                                                  const FileChanges& changes) {
  if (doc.empty) {
    auto fresh = ReadDocument(path, std::make_shared<const std::string>(kNewFile));
    if (!fresh.ok()) return fresh.error();
    return RenderChanges(path, *fresh, changes);
  }
  std::vector<Edit> edits;
  platform::base::Status s = ForEachKind([&](auto schema) {
    using Entry = typename decltype(schema)::Entry;
    return ListEdits<Entry>(path, doc, std::get<Changes<Entry>>(changes.entries), edits);
  });
  if (!s.ok()) return s.error();
  if (changes.current_context) {
    YAML::Node map(YAML::NodeType::Map);
    map["current-context"] = TextNode(*changes.current_context);
    std::string line = EmitYAML(map);
    const std::string& text = *doc.text;
    if (!doc.current_context) {
      size_t end = LineEnd(text, doc.content_end);
      edits.push_back({end, end, line, true});
    } else {
      const KeySpan& span = *doc.current_context;
      size_t end =
          LineEnd(text, span.empty_value ? span.key_end : std::max(span.key_end, span.value_end));
      edits.push_back({span.key_end, end, line.substr(std::string_view("current-context").size())});
    }
  }
  return ApplyEdits(*doc.text, edits);
}

}  // namespace zeb::pkg::kubeconfig
