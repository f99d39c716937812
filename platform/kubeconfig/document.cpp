#include "platform/kubeconfig/document.h"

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
  bool failed() const { return err_.has_value(); }
  const platform::base::Error& error() const { return *err_; }

 private:
  std::string file_;
  std::optional<platform::base::Error> err_;
};

Cluster ReadCluster(Reader& r, const YAML::Node& body, const std::string& where) {
  Cluster c;
  if (body.IsNull()) return c;
  c.node = body;
  c.server = r.Text(body, "server", where);
  c.insecureSkipTLSVerify = r.Bool(body, "insecure-skip-tls-verify", where);
  c.certificateAuthority = r.Text(body, "certificate-authority", where);
  c.certificateAuthorityData = r.Text(body, "certificate-authority-data", where);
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
  e.node = body;
  e.apiVersion = r.Text(body, "apiVersion", where);
  e.command = r.Text(body, "command", where);
  e.args = r.TextList(body, "args", where);
  e.env = ReadEnv(r, body, where);
  return e;
}

AuthInfo ReadAuthInfo(Reader& r, const YAML::Node& body, const std::string& where) {
  AuthInfo a;
  if (body.IsNull()) return a;
  a.node = body;
  a.clientCertificate = r.Text(body, "client-certificate", where);
  a.clientKey = r.Text(body, "client-key", where);
  a.tokenFile = r.Text(body, "tokenFile", where);
  YAML::Node exec = r.Map(body, "exec", where);
  if (!exec.IsNull()) a.exec = ReadExec(r, exec, where + ".exec");
  return a;
}

Context ReadContext(Reader& r, const YAML::Node& body, const std::string& where) {
  Context c;
  if (body.IsNull()) return c;
  c.node = body;
  c.cluster = r.Text(body, "cluster", where);
  c.user = r.Text(body, "user", where);
  c.namespaceName = r.Text(body, "namespace", where);
  return c;
}

// Reads the list `listKey` of named entries, each with its content under `bodyKey`. A name
// defined twice keeps its first entry.
template <typename Entry, typename ReadFn>
void ReadNamed(Reader& r, const YAML::Node& root, const char* listKey, const char* bodyKey,
               const std::string& origin, std::map<std::string, Entry>& out, ReadFn read) {
  const YAML::Node list = root[listKey];
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) {
    r.Fail(listKey, "expected a list");
    return;
  }
  for (size_t i = 0; i < list.size() && !r.failed(); ++i) {
    std::string where = platform::base::Format("%s[%zu]", listKey, i);
    const YAML::Node item = list[i];
    if (!item.IsMap()) {
      r.Fail(where, "expected a mapping");
      return;
    }
    std::string name = r.Text(item, "name", where);
    YAML::Node body = r.Map(item, bodyKey, where);
    Entry entry = read(r, body, where + "." + bodyKey);
    entry.LocationOfOrigin = origin;
    out.emplace(std::move(name), std::move(entry));
  }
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
  return r.TextList(n, key, "") == values && !r.failed();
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
  if (cur == env && !r.failed()) return;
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

YAML::Node ExecNode(const ExecConfig& e) {
  YAML::Node n = Start(e.node);
  SetText(n, "apiVersion", e.apiVersion);
  SetText(n, "command", e.command);
  SetTextList(n, "args", e.args);
  SetEnv(n, e.env);
  return n;
}

// The offset of the first byte that is not part of well-formed UTF-8 text, if any. NUL counts as
// such a byte: it is no YAML character, and the parser takes text with NUL bytes for UTF-16.
std::optional<size_t> InvalidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c == 0             ? 0
               : c < 0x80         ? 1
               : (c >> 5) == 0x6  ? 2
               : (c >> 4) == 0xe  ? 3
               : (c >> 3) == 0x1e ? 4
                                  : 0;
    if (n == 0 || i + n > s.size()) return i;
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return i;
      cp = (cp << 6) | (cc & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    i += n;
  }
  return std::nullopt;
}

// Nesting that no kubeconfig needs; it also bounds the recursion of the walks over a document.
constexpr size_t kMaxDepth = 1000;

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

}  // namespace

YAML::Node TextNode(const std::string& text) {
  YAML::Node n(text);
  if (NeedsQuotes(text)) n.SetTag(kQuotedTag);
  return n;
}

platform::base::Result<Document> ParseDocument(const std::string& path, std::string_view text) {
  Reader r(path);
  Document doc;
  // Bytes that are not UTF-8 would come back as replacement characters when the file is written.
  if (auto at = InvalidUTF8(text)) {
    return r.Error(platform::base::Format("not UTF-8 text: invalid byte at offset %zu", *at));
  }
  auto root = ParseYAML(text);
  if (!root.ok()) return r.Error(root.error().message());
  doc.root = std::move(*root);
  if (doc.root.IsNull()) return doc;
  // Without aliases a document has fewer nodes than bytes.
  size_t budget = 4 * text.size() + 1000;
  std::vector<YAML::Node> ancestors;
  if (auto err = CheckGraph(doc.root, ancestors, budget)) return r.Error(*err);
  if (!doc.root.IsMap()) return r.Error("expected a mapping at the top level");
  ReadNamed(r, doc.root, "clusters", "cluster", path, doc.config.clusters, ReadCluster);
  ReadNamed(r, doc.root, "users", "user", path, doc.config.authInfos, ReadAuthInfo);
  ReadNamed(r, doc.root, "contexts", "context", path, doc.config.contexts, ReadContext);
  doc.config.currentContext = r.Text(doc.root, "current-context", "");
  if (r.failed()) return r.error();
  return doc;
}

YAML::Node NewRootNode() {
  YAML::Node root(YAML::NodeType::Map);
  root["apiVersion"] = "v1";
  root["kind"] = "Config";
  root["preferences"] = YAML::Node(YAML::NodeType::Map);
  return root;
}

YAML::Node ClusterNode(const Cluster& c) {
  YAML::Node n = Start(c.node);
  SetText(n, "server", c.server);
  SetBool(n, "insecure-skip-tls-verify", c.insecureSkipTLSVerify);
  SetText(n, "certificate-authority", c.certificateAuthority);
  SetText(n, "certificate-authority-data", c.certificateAuthorityData);
  return n;
}

YAML::Node AuthInfoNode(const AuthInfo& a) {
  YAML::Node n = Start(a.node);
  SetText(n, "client-certificate", a.clientCertificate);
  SetText(n, "client-key", a.clientKey);
  SetText(n, "tokenFile", a.tokenFile);
  if (a.exec) {
    n["exec"] = ExecNode(*a.exec);
  } else if (std::as_const(n)["exec"]) {
    n.remove("exec");
  }
  return n;
}

YAML::Node ContextNode(const Context& c) {
  YAML::Node n = Start(c.node);
  SetText(n, "cluster", c.cluster);
  SetText(n, "user", c.user);
  SetText(n, "namespace", c.namespaceName);
  return n;
}

}  // namespace zeb::platform::kubeconfig
