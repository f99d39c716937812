#include "pkg/kubeconfig/fields.h"

#include "pkg/kubeconfig/emit.h"
#include "platform/base/strings.h"
#include "platform/os/fs_path.h"

namespace zeb::pkg::kubeconfig {

std::string Reader::Text(const YAML::Node& map, const char* key, const std::string& where) {
  std::string out;
  Read(map, key, where, out);
  return out;
}

YAML::Node Reader::Map(const YAML::Node& map, const char* key, const std::string& where) {
  const YAML::Node v = map[key];
  if (!v || v.IsNull()) return YAML::Node();
  if (!v.IsMap()) {
    Fail(where.empty() ? key : where + "." + key, "expected a mapping");
    return YAML::Node();
  }
  return v;
}

void Reader::Fail(const std::string& where, const std::string& what) {
  // Later errors are dropped, so the message names the first offending key met.
  if (!err_) err_ = Error(where + ": " + what);
}

platform::base::Error Reader::Error(const std::string& detail) const {
  return platform::base::Error("error loading config file " + platform::base::Quote(file_) + ": " +
                               detail);
}

bool IsKey(const YAML::Node& node, const char* key) {
  return node.IsScalar() && node.Scalar() == key;
}

YAML::Node ValueNode(const std::string& text) { return TextNode(text); }

YAML::Node ValueNode(bool value) { return YAML::Node(value); }

bool SameConfig(const Config& a, const Config& b) {
  bool same = a.current_context == b.current_context;
  (void)ForEachKind([&](auto schema) {
    const auto& x = a.*decltype(schema)::kEntries;
    const auto& y = b.*decltype(schema)::kEntries;
    same = same &&
           std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
             // SameFields walks the table, so origin, source and holds_secret do not count.
             return p.first == q.first && SameFields(p.second, q.second);
           });
    return platform::base::OkStatus();
  });
  return same;
}

std::string RelativePath(const std::string& path, const std::filesystem::path& base) {
  if (path.empty()) return path;
  // Text that no file on this system can be named by is left as written.
  const std::optional<std::filesystem::path> given = platform::os::FsPath(path);
  if (!given) return path;
  const std::filesystem::path abs = (base / *given).lexically_normal();
  const std::filesystem::path rel = abs.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return platform::os::PathText(abs);
  return platform::os::PathText(rel);
}

}  // namespace zeb::pkg::kubeconfig
