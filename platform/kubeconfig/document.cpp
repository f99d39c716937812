#include "platform/kubeconfig/document.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/base/strings.h"
#include "platform/kubeconfig/parse.h"

namespace zeb::platform::kubeconfig {

namespace {

constexpr char kQuotedTag[] = "!";  // the tag yaml-cpp gives a quoted scalar

// Field reads with the first type error kept, worded with the path to the offending key.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::string file) : file_(std::move(file)) {}

  std::string Text(const YAML::Node& map, const char* key, const std::string& where) {
    const YAML::Node v = map[key];
    if (!v || v.IsNull()) return "";
    if (!v.IsScalar()) {
      Fail(At(where, key), "expected a string");
      return "";
    }
    return v.Scalar();
  }

  bool Bool(const YAML::Node& map, const char* key, const std::string& where) {
    const YAML::Node v = map[key];
    if (!v || v.IsNull()) return false;
    bool b = false;
    if (!v.IsScalar() || !YAML::convert<bool>::decode(v, b)) {
      Fail(At(where, key), "expected a boolean");
      return false;
    }
    return b;
  }

  std::vector<std::string> TextList(const YAML::Node& map, const char* key,
                                    const std::string& where) {
    std::vector<std::string> out;
    const YAML::Node v = map[key];
    if (!v || v.IsNull()) return out;
    if (!v.IsSequence()) {
      Fail(At(where, key), "expected a list");
      return out;
    }
    for (size_t i = 0; i < v.size(); ++i) {
      const YAML::Node item = v[i];
      if (!item.IsScalar()) {
        Fail(platform::base::Format("%s[%zu]", At(where, key).c_str(), i), "expected a string");
        return out;
      }
      out.push_back(item.Scalar());
    }
    return out;
  }

  // The mapping under `key`, or a null node when the key is absent or null.
  YAML::Node Map(const YAML::Node& map, const char* key, const std::string& where) {
    const YAML::Node v = map[key];
    if (!v || v.IsNull()) return YAML::Node();
    if (!v.IsMap()) {
      Fail(At(where, key), "expected a mapping");
      return YAML::Node();
    }
    return v;
  }

  // The path of a key below `where`; a key of the top level stands alone.
  static std::string At(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
  }

  void Fail(const std::string& where, const char* what) {
    if (!err_) err_ = Error(where + ": " + what);
  }
  platform::base::Error Error(const std::string& detail) const {
    return platform::base::Error("error loading config file " + platform::base::Quote(file_) +
                                 ": " + detail);
  }
  bool Failed() const { return err_.has_value(); }
  const platform::base::Error& error() const { return *err_; }

 private:
  std::string file_;
  std::optional<platform::base::Error> err_;
};

Cluster ReadCluster(Reader& r, const YAML::Node& body, const std::string& where) {
  Cluster c;
  if (body.IsNull()) return c;
  c.server = r.Text(body, "server", where);
  c.insecure_skip_tls_verify = r.Bool(body, "insecure-skip-tls-verify", where);
  c.certificate_authority = r.Text(body, "certificate-authority", where);
  c.certificate_authority_data = r.Text(body, "certificate-authority-data", where);
  return c;
}

std::vector<ExecEnvVar> ReadEnv(Reader& r, const YAML::Node& exec, const std::string& where) {
  std::vector<ExecEnvVar> out;
  const YAML::Node env = exec["env"];
  if (!env || env.IsNull()) return out;
  if (!env.IsSequence()) {
    r.Fail(where + ".env", "expected a list");
    return out;
  }
  for (size_t i = 0; i < env.size(); ++i) {
    std::string at = platform::base::Format("%s.env[%zu]", where.c_str(), i);
    const YAML::Node item = env[i];
    if (!item.IsMap()) {
      r.Fail(at, "expected a mapping");
      break;
    }
    out.push_back({r.Text(item, "name", at), r.Text(item, "value", at)});
  }
  return out;
}

ExecConfig ReadExec(Reader& r, const YAML::Node& body, const std::string& where) {
  ExecConfig e;
  e.api_version = r.Text(body, "apiVersion", where);
  e.command = r.Text(body, "command", where);
  e.args = r.TextList(body, "args", where);
  e.env = ReadEnv(r, body, where);
  return e;
}

AuthInfo ReadAuthInfo(Reader& r, const YAML::Node& body, const std::string& where) {
  AuthInfo a;
  if (body.IsNull()) return a;
  a.client_certificate = r.Text(body, "client-certificate", where);
  a.client_key = r.Text(body, "client-key", where);
  a.token_file = r.Text(body, "tokenFile", where);
  YAML::Node exec = r.Map(body, "exec", where);
  if (!exec.IsNull()) a.exec = ReadExec(r, exec, where + ".exec");
  return a;
}

Context ReadContext(Reader& r, const YAML::Node& body, const std::string& where) {
  Context c;
  if (body.IsNull()) return c;
  c.cluster = r.Text(body, "cluster", where);
  c.user = r.Text(body, "user", where);
  c.namespace_name = r.Text(body, "namespace", where);
  return c;
}

// Reads one item of the list `list_key` of named entries, with its content under `body_key`. A
// name defined twice keeps its first entry.
template <typename Entry, typename ReadFn>
void ReadItem(Reader& r, const YAML::Node& item, const std::string& where, const char* body_key,
              const std::string& origin, Source source, std::map<std::string, Entry>& out,
              ReadFn read) {
  if (!item.IsMap()) {
    r.Fail(where, "expected a mapping");
    return;
  }
  std::string name = r.Text(item, "name", where);
  YAML::Node body = r.Map(item, body_key, where);
  Entry entry = read(r, body, where + "." + body_key);
  entry.location_of_origin = origin;
  if (!body.IsNull()) entry.source = std::move(source);
  out.emplace(std::move(name), std::move(entry));
}

// The name under which an item is found when it is set or removed ("" for none or null).
std::string ItemName(const YAML::Node& item) {
  const YAML::Node name = item.IsMap() ? item["name"] : YAML::Node();
  return name && name.IsScalar() ? name.Scalar() : "";
}

bool NeedsQuotes(const std::string& s) {
  static const std::set<std::string> kReserved = {"y",     "n",  "yes", "no",   "true",
                                                  "false", "on", "off", "null", "~"};
  if (s.empty() || kReserved.count(platform::base::ToLowerAscii(s)) > 0) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  char c = s[0];
  if (digit(c) || c == '.') return true;
  return (c == '+' || c == '-') && s.size() > 1 && (digit(s[1]) || s[1] == '.');
}

// Field writes: a field whose value already matches the node is left as it is, so unchanged
// fields keep their spelling; an empty or false value removes the key.
void SetText(YAML::Node& n, const char* key, const std::string& value) {
  const YAML::Node cur = std::as_const(n)[key];
  if (cur && cur.IsScalar() && cur.Scalar() == value) return;
  if ((!cur || cur.IsNull()) && value.empty()) return;
  if (value.empty()) {
    n.remove(key);
  } else {
    n[key] = TextNode(value);
  }
}

void SetBool(YAML::Node& n, const char* key, bool value) {
  const YAML::Node cur = std::as_const(n)[key];
  bool b = false;
  if (cur && cur.IsScalar() && YAML::convert<bool>::decode(cur, b) && b == value) return;
  if ((!cur || cur.IsNull()) && !value) return;
  if (!value) {
    n.remove(key);
  } else {
    n[key] = true;
  }
}

// True when the node's list under `key` already holds `values` (an absent or null key holds
// the empty list).
bool ListMatches(const YAML::Node& n, const char* key, const std::vector<std::string>& values) {
  Reader r;
  return r.TextList(n, key, "") == values && !r.Failed();
}

void SetTextList(YAML::Node& n, const char* key, const std::vector<std::string>& values) {
  if (ListMatches(n, key, values)) return;
  if (values.empty()) {
    n.remove(key);
    return;
  }
  YAML::Node list(YAML::NodeType::Sequence);
  for (const std::string& v : values) list.push_back(TextNode(v));
  n[key] = list;
}

void SetEnv(YAML::Node& n, const std::vector<ExecEnvVar>& env) {
  Reader r;
  std::vector<ExecEnvVar> cur = ReadEnv(r, n, "");
  if (cur == env && !r.Failed()) return;
  if (env.empty()) {
    n.remove("env");
    return;
  }
  YAML::Node list(YAML::NodeType::Sequence);
  for (const ExecEnvVar& v : env) {
    YAML::Node item(YAML::NodeType::Map);
    item["name"] = TextNode(v.name);
    item["value"] = TextNode(v.value);
    list.push_back(item);
  }
  n["env"] = list;
}

YAML::Node Start(const YAML::Node& read) {
  return read && read.IsMap() ? YAML::Clone(read) : YAML::Node(YAML::NodeType::Map);
}

// `n` holds the exec mapping as read, if any.
void SetExec(YAML::Node& n, const ExecConfig& e) {
  SetText(n, "apiVersion", e.api_version);
  SetText(n, "command", e.command);
  SetTextList(n, "args", e.args);
  SetEnv(n, e.env);
}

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

constexpr const char* kListKeys[3] = {"clusters", "users", "contexts"};
constexpr const char* kBodyKeys[3] = {"cluster", "user", "context"};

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

int ListIndex(std::string_view key) {
  for (int i = 0; i < 3; ++i) {
    if (key == kListKeys[i]) return i;
  }
  return -1;
}

// Reads a document whose lists stream past as items; false when its text cannot be kept as it
// is (then the caller parses it again keeping the tree).
platform::base::Result<bool> ReadStreamed(Reader& r, const std::string& path, Document& doc) {
  const std::string& text = *doc.text;
  Outline outline;
  outline.item_lists = {kListKeys[0], kListKeys[1], kListKeys[2]};
  // Lines are found by their "\n" alone.
  bool keep = !HasOtherLineBreaks(text);
  size_t counts[3] = {0, 0, 0};
  outline.on_item = [&](Item& item) {
    int k = ListIndex(item.list);
    if (k < 0 || r.Failed()) return;
    ListSpan& list = doc.lists[k];
    std::string where = platform::base::Format("%s[%zu]", list.key, counts[k]++);
    auto source = std::make_shared<EntrySource>();
    source->text = doc.text;
    source->begin = LineStart(text, item.begin);
    source->end = LineEnd(text, item.content_end);
    source->body_key = list.body_key;
    if (auto column = DashColumn(text, item.begin)) {
      source->column = *column;
    } else {
      keep = false;
    }
    list.names.push_back(ItemName(item.node));
    list.items.push_back(source);
    switch (k) {
      case 0:
        ReadItem(r, item.node, where, list.body_key, path, source, doc.config.clusters,
                 ReadCluster);
        break;
      case 1:
        ReadItem(r, item.node, where, list.body_key, path, source, doc.config.auth_infos,
                 ReadAuthInfo);
        break;
      default:
        ReadItem(r, item.node, where, list.body_key, path, source, doc.config.contexts,
                 ReadContext);
    }
  };
  auto root = ParseYAML(text, &outline);
  if (!root.ok()) return r.Error(root.error().message());
  if (r.Failed()) return r.error();
  doc.empty = root->IsNull();
  if (doc.empty) return true;
  if (!root->IsMap()) return r.Error("expected a mapping at the top level");
  if (outline.anchors || !outline.block_root || outline.root_column != 0) return false;
  for (const KeySpan& k : outline.keys) {
    int i = ListIndex(k.key);
    if (i >= 0) {
      const YAML::Node value = (*root)[k.key];
      // Items of a flow sequence stay in the tree; only an empty one can be replaced whole.
      if (value.IsSequence() && !k.block_sequence && value.size() > 0) return false;
      if (!value.IsSequence() && !value.IsNull()) r.Fail(k.key, "expected a list");
      doc.lists[i].span = k;
    } else if (k.key == "current-context") {
      doc.current_context = k;
    }
  }
  doc.config.current_context = r.Text(*root, "current-context", "");
  if (r.Failed()) return r.error();
  doc.content_end = outline.content_end;
  doc.keeps_text = keep;
  return keep;
}

// Reads the lists of a document kept as one tree.
platform::base::Status ReadTree(Reader& r, const std::string& path, const std::string& text,
                                Document& doc) {
  auto root = ParseYAML(text);
  if (!root.ok()) return r.Error(root.error().message());
  doc.root = std::move(*root);
  doc.empty = doc.root.IsNull();
  if (doc.empty) return platform::base::OkStatus();
  // Without aliases a document has fewer nodes than bytes.
  size_t budget = 4 * text.size() + 1000;
  std::vector<YAML::Node> ancestors;
  if (auto err = CheckGraph(doc.root, ancestors, budget)) return r.Error(*err);
  if (!doc.root.IsMap()) return r.Error("expected a mapping at the top level");
  for (int k = 0; k < 3 && !r.Failed(); ++k) {
    const char* key = kListKeys[k];
    const YAML::Node list = doc.root[key];
    if (!list || list.IsNull()) continue;
    if (!list.IsSequence()) {
      r.Fail(key, "expected a list");
      break;
    }
    for (size_t i = 0; i < list.size() && !r.Failed(); ++i) {
      std::string where = platform::base::Format("%s[%zu]", key, i);
      const YAML::Node item = list[i];
      auto source = std::make_shared<EntrySource>();
      source->body_key = kBodyKeys[k];
      if (item.IsMap()) {
        YAML::Node body = YAML::Node(item)[kBodyKeys[k]];  // not const: no zombie for a missing key
        if (body.IsMap()) source->node = body;
      }
      if (k == 0)
        ReadItem(r, item, where, kBodyKeys[k], path, source, doc.config.clusters, ReadCluster);
      if (k == 1) {
        ReadItem(r, item, where, kBodyKeys[k], path, source, doc.config.auth_infos, ReadAuthInfo);
      }
      if (k == 2)
        ReadItem(r, item, where, kBodyKeys[k], path, source, doc.config.contexts, ReadContext);
    }
  }
  doc.config.current_context = r.Text(doc.root, "current-context", "");
  if (r.Failed()) return r.error();
  return platform::base::OkStatus();
}

// The item that a source stands for, parsed again from its lines.
YAML::Node ItemNode(const EntrySource& s) {
  auto parsed = ParseYAML(std::string_view(*s.text).substr(s.begin, s.end - s.begin));
  if (!parsed.ok() || !parsed->IsSequence() || parsed->size() != 1) return YAML::Node();
  return (*parsed)[0];
}

// Sets (or, for a null node, removes) the first entry of that name in a list of named entries.
void SetNamed(YAML::Node& root, const char* list_key, const char* body_key, const std::string& name,
              const YAML::Node& body) {
  const YAML::Node existing = std::as_const(root)[list_key];
  if (!existing || !existing.IsSequence()) {
    if (body.IsNull()) return;
    root[list_key] = YAML::Node(YAML::NodeType::Sequence);
  }
  YAML::Node list = root[list_key];
  for (size_t i = 0; i < list.size(); ++i) {
    YAML::Node item = list[i];
    if (ItemName(item) != name) continue;
    if (!body.IsNull()) {
      item[body_key] = body;
    } else {
      list.remove(i);
    }
    return;
  }
  if (body.IsNull()) return;
  // An empty "[]" would otherwise hold the new entry on one line.
  if (list.size() == 0) list.SetStyle(YAML::EmitterStyle::Block);
  YAML::Node item(YAML::NodeType::Map);
  item["name"] = TextNode(name);
  item[body_key] = body;
  list.push_back(item);
}

// One replacement of a byte range of the text. Insertions at one place go in order of `late`:
// the end of a list before new keys after it.
struct Edit {
  size_t begin;
  size_t end;
  std::string text;
  bool late = false;
};

// A list as one block sequence item, at column `column`.
std::string ItemText(const YAML::Node& item, size_t column) {
  YAML::Node seq(YAML::NodeType::Sequence);
  seq.push_back(item);
  return EmitYAML(seq, column);
}

// The edits that apply one list's changes to a document whose text is kept.
platform::base::Status ListEdits(const std::string& path, const Document& doc, int k,
                                 const std::map<std::string, YAML::Node>& changes,
                                 std::vector<Edit>& edits) {
  const ListSpan& list = doc.lists[k];
  const std::string& text = *doc.text;
  std::string added;
  const size_t column = list.items.empty() ? 0 : list.items[0]->column;
  for (const auto& [name, body] : changes) {
    auto at = std::find(list.names.begin(), list.names.end(), name);
    if (at != list.names.end()) {
      const EntrySource& src = *list.items[at - list.names.begin()];
      if (body.IsNull()) {
        edits.push_back({src.begin, src.end, ""});
        continue;
      }
      YAML::Node item = ItemNode(src);
      if (!item.IsMap()) {
        return platform::base::Error("error loading config file " + platform::base::Quote(path) +
                                     ": cannot read an entry again");
      }
      item[list.body_key] = body;
      edits.push_back({src.begin, src.end, ItemText(item, src.column)});
      continue;
    }
    if (body.IsNull()) continue;
    YAML::Node item(YAML::NodeType::Map);
    item["name"] = TextNode(name);
    item[list.body_key] = body;
    added += ItemText(item, column);
  }
  if (added.empty()) return platform::base::OkStatus();
  if (!list.items.empty()) {
    edits.push_back({list.items.back()->end, list.items.back()->end, added});
  } else if (list.span) {
    // A null or empty list: the key's line becomes the head of a block list.
    const KeySpan& span = *list.span;
    size_t end =
        LineEnd(text, span.empty_value ? span.key_end : std::max(span.key_end, span.value_end));
    edits.push_back({span.key_end, end, ":\n" + added});
  } else {
    size_t end = LineEnd(text, doc.content_end);
    edits.push_back({end, end, std::string(list.key) + ":\n" + added, true});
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

YAML::Node SourceNode(const Source& source) {
  if (!source) return YAML::Node();
  if (!source->text) return source->node;
  YAML::Node item = ItemNode(*source);
  if (!item.IsMap()) return YAML::Node();
  YAML::Node body = item[source->body_key];
  return body && body.IsMap() ? body : YAML::Node();
}

YAML::Node TextNode(const std::string& text) {
  YAML::Node n(text);
  if (NeedsQuotes(text)) n.SetTag(kQuotedTag);
  return n;
}

platform::base::Result<Document> ParseDocument(const std::string& path, std::string_view text,
                                               bool keep_tree) {
  return ParseDocument(path, std::make_shared<const std::string>(text), keep_tree);
}

platform::base::Result<Document> ParseDocument(const std::string& path,
                                               std::shared_ptr<const std::string> shared,
                                               bool keep_tree) {
  std::string_view text = *shared;
  Reader r(path);
  // Bytes that are not UTF-8 would come back as replacement characters when the file is written.
  if (auto at = InvalidUTF8(text)) {
    return r.Error(platform::base::Format("not UTF-8 text: invalid byte at offset %zu", *at));
  }
  Document doc;
  doc.text = std::move(shared);
  for (int k = 0; k < 3; ++k) {
    doc.lists[k].key = kListKeys[k];
    doc.lists[k].body_key = kBodyKeys[k];
  }
  if (!keep_tree) {
    auto kept = ReadStreamed(r, path, doc);
    if (!kept.ok()) return kept.error();
    if (*kept || doc.empty) return doc;
  }
  Document tree;
  tree.text = doc.text;
  for (int k = 0; k < 3; ++k) tree.lists[k] = {kListKeys[k], kBodyKeys[k], {}, {}, {}};
  Reader again(path);
  platform::base::Status read = ReadTree(again, path, *tree.text, tree);
  if (!read.ok()) return read.error();
  return tree;
}

platform::base::Result<std::string> RenderChanges(const std::string& path, const Document& doc,
                                                  const FileChanges& changes) {
  if (doc.empty) {
    auto fresh = ParseDocument(path, EmitYAML(NewRootNode()));
    if (!fresh.ok()) return fresh.error();
    return RenderChanges(path, *fresh, changes);
  }
  const std::map<std::string, YAML::Node>* lists[3] = {&changes.clusters, &changes.users,
                                                       &changes.contexts};
  if (!doc.keeps_text) {
    YAML::Node root = YAML::Clone(doc.root);
    for (int k = 0; k < 3; ++k) {
      for (const auto& [name, body] : *lists[k])
        SetNamed(root, kListKeys[k], kBodyKeys[k], name, body);
    }
    if (changes.current_context) root["current-context"] = TextNode(*changes.current_context);
    return EmitYAML(root);
  }
  std::vector<Edit> edits;
  for (int k = 0; k < 3; ++k) {
    platform::base::Status s = ListEdits(path, doc, k, *lists[k], edits);
    if (!s.ok()) return s.error();
  }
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

YAML::Node NewRootNode() {
  YAML::Node root(YAML::NodeType::Map);
  root["apiVersion"] = "v1";
  root["kind"] = "Config";
  root["preferences"] = YAML::Node(YAML::NodeType::Map);
  return root;
}

YAML::Node ClusterNode(const Cluster& c) {
  YAML::Node n = Start(SourceNode(c.source));
  SetText(n, "server", c.server);
  SetBool(n, "insecure-skip-tls-verify", c.insecure_skip_tls_verify);
  SetText(n, "certificate-authority", c.certificate_authority);
  SetText(n, "certificate-authority-data", c.certificate_authority_data);
  return n;
}

YAML::Node AuthInfoNode(const AuthInfo& a) {
  YAML::Node n = Start(SourceNode(a.source));
  SetText(n, "client-certificate", a.client_certificate);
  SetText(n, "client-key", a.client_key);
  SetText(n, "tokenFile", a.token_file);
  if (a.exec) {
    YAML::Node exec = Start(std::as_const(n)["exec"]);
    SetExec(exec, *a.exec);
    n["exec"] = exec;
  } else if (std::as_const(n)["exec"]) {
    n.remove("exec");
  }
  return n;
}

YAML::Node ContextNode(const Context& c) {
  YAML::Node n = Start(SourceNode(c.source));
  SetText(n, "cluster", c.cluster);
  SetText(n, "user", c.user);
  SetText(n, "namespace", c.namespace_name);
  return n;
}

bool SameFields(const Cluster& a, const Cluster& b) {
  return a.server == b.server && a.insecure_skip_tls_verify == b.insecure_skip_tls_verify &&
         a.certificate_authority == b.certificate_authority &&
         a.certificate_authority_data == b.certificate_authority_data;
}

bool SameFields(const AuthInfo& a, const AuthInfo& b) {
  return a.client_certificate == b.client_certificate && a.client_key == b.client_key &&
         a.token_file == b.token_file && a.exec == b.exec;
}

bool SameFields(const Context& a, const Context& b) {
  return a.cluster == b.cluster && a.user == b.user && a.namespace_name == b.namespace_name;
}

}  // namespace zeb::platform::kubeconfig
