// The fields of a kubeconfig that this library models, one table per record: the YAML key, the
// member that holds the value (its type is the kind of value) and whether the value is a file
// path. Reading, writing, comparing and relativizing an entry walk its table; no other place
// names a field.
#pragma once

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/kubeconfig/kubeconfig.h"
#include "platform/base/error.h"

namespace zeb::pkg::kubeconfig {

// Which texts are file paths, written relative to the directory of the file that holds them.
enum class PathRule {
  kNone,
  kPath,
  kCommand,  // a path only when it holds a "/": a bare name is looked up in the search path
};

template <typename T>
struct Field {
  const char* key;
  std::variant<std::string T::*, bool T::*, std::vector<std::string> T::*,
               std::vector<ExecEnvVar> T::*, std::optional<ExecConfig> T::*>
      member;
  PathRule path = PathRule::kNone;
};

// The table of a record, in the order in which a new mapping lists its keys. An entry kind also
// names its top-level list, the key of an item's body and the configuration's map of its entries.
template <typename T>
struct Schema;

template <>
struct Schema<ExecEnvVar> {
  static constexpr Field<ExecEnvVar> kFields[] = {{"name", &ExecEnvVar::name},
                                                  {"value", &ExecEnvVar::value}};
};

template <>
struct Schema<ExecConfig> {
  static constexpr Field<ExecConfig> kFields[] = {
      {"apiVersion", &ExecConfig::api_version},
      {"command", &ExecConfig::command, PathRule::kCommand},
      {"args", &ExecConfig::args},
      {"env", &ExecConfig::env},
      {"installHint", &ExecConfig::install_hint},
  };
};

template <>
struct Schema<Cluster> {
  using Entry = Cluster;
  static constexpr const char* kList = "clusters";
  static constexpr const char* kBody = "cluster";
  static constexpr auto kEntries = &Config::clusters;
  static constexpr Field<Cluster> kFields[] = {
      {"server", &Cluster::server},
      {"insecure-skip-tls-verify", &Cluster::insecure_skip_tls_verify},
      {"certificate-authority", &Cluster::certificate_authority, PathRule::kPath},
      {"certificate-authority-data", &Cluster::certificate_authority_data},
  };
};

template <>
struct Schema<AuthInfo> {
  using Entry = AuthInfo;
  static constexpr const char* kList = "users";
  static constexpr const char* kBody = "user";
  static constexpr auto kEntries = &Config::auth_infos;
  static constexpr Field<AuthInfo> kFields[] = {
      {"client-certificate", &AuthInfo::client_certificate, PathRule::kPath},
      {"client-key", &AuthInfo::client_key, PathRule::kPath},
      {"tokenFile", &AuthInfo::token_file, PathRule::kPath},
      {"exec", &AuthInfo::exec},
  };
};

template <>
struct Schema<Context> {
  using Entry = Context;
  static constexpr const char* kList = "contexts";
  static constexpr const char* kBody = "context";
  static constexpr auto kEntries = &Config::contexts;
  static constexpr Field<Context> kFields[] = {
      {"cluster", &Context::cluster},
      {"user", &Context::user},
      {"namespace", &Context::namespace_name},
  };
};

// Calls `f` with the schema of each entry kind, in the order of a file's lists, until one fails.
template <typename F>
platform::base::Status ForEachKind(F&& f) {
  platform::base::Status s = f(Schema<Cluster>());
  if (s.ok()) s = f(Schema<AuthInfo>());
  if (s.ok()) s = f(Schema<Context>());
  return s;
}

// Reads records out of YAML nodes. Keeps the first type error, worded with the file and the path
// to the offending key, and notes mappings that hold keys no table names.
class Reader {
 public:
  explicit Reader(std::string file = "") : file_(std::move(file)) {}

  // The record in `map` (absent or null: the empty record); `where` is the path to it.
  template <typename T>
  T Record(const YAML::Node& map, const std::string& where);
  // The text under `key`; absent or null reads as empty.
  std::string Text(const YAML::Node& map, const char* key, const std::string& where);
  // The mapping under `key`, or a null node when the key is absent or null.
  YAML::Node Map(const YAML::Node& map, const char* key, const std::string& where);

  void Fail(const std::string& where, const std::string& what);
  platform::base::Error Error(const std::string& detail) const;
  bool Failed() const { return err_.has_value(); }
  const platform::base::Error& error() const { return *err_; }

  // The value under `key`, of the kind of `out`.
  template <typename V>
  void Read(const YAML::Node& map, const char* key, const std::string& where, V& out);

  // Set when a mapping read held a key that no table names; the caller clears it.
  bool unknown_keys = false;

 private:
  std::string file_;
  std::optional<platform::base::Error> err_;
};

// True when `node` is the scalar `key`.
bool IsKey(const YAML::Node& node, const char* key);

// True when two configurations hold the same entries (by their fields) and current context.
bool SameConfig(const Config& a, const Config& b);

// `path` relative to `base`, a clean absolute directory, when it lies inside it; a path outside it
// becomes absolute, since a relative form would climb out of the directory.
std::string RelativePath(const std::string& path, const std::filesystem::path& base);

template <typename T>
T Reader::Record(const YAML::Node& map, const std::string& where) {
  T out{};
  if (!map || map.IsNull()) return out;
  for (const Field<T>& f : Schema<T>::kFields) {
    std::visit([&](auto member) { Read(map, f.key, where, out.*member); }, f.member);
  }
  for (auto it = map.begin(); !unknown_keys && it != map.end(); ++it) {
    unknown_keys = std::none_of(std::begin(Schema<T>::kFields), std::end(Schema<T>::kFields),
                                [&](const Field<T>& f) { return IsKey(it->first, f.key); });
  }
  return out;
}

template <typename V>
void Reader::Read(const YAML::Node& map, const char* key, const std::string& where, V& out) {
  const YAML::Node v = map[key];
  if (!v || v.IsNull()) return;
  const std::string at = where.empty() ? key : where + "." + key;
  if constexpr (std::is_same_v<V, std::string>) {
    if (!v.IsScalar()) return Fail(at, "expected a string");
    out = v.Scalar();
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!v.IsScalar() || !YAML::convert<bool>::decode(v, out)) Fail(at, "expected a boolean");
  } else if constexpr (std::is_same_v<V, std::optional<ExecConfig>>) {
    if (!v.IsMap()) return Fail(at, "expected a mapping");
    out = Record<ExecConfig>(v, at);
  } else {
    if (!v.IsSequence()) return Fail(at, "expected a list");
    for (size_t i = 0; i < v.size(); ++i) {
      const YAML::Node item = v[i];
      const std::string item_at = at + "[" + std::to_string(i) + "]";
      if constexpr (std::is_same_v<V, std::vector<std::string>>) {
        if (!item.IsScalar()) return Fail(item_at, "expected a string");
        out.push_back(item.Scalar());
      } else {
        if (!item.IsMap()) return Fail(item_at, "expected a mapping");
        out.push_back(Record<typename V::value_type>(item, item_at));
      }
    }
  }
}

// Sets the fields of `value` in `map`, the mapping as read or a new one. A field whose value the
// mapping already holds keeps its spelling, an empty or false value removes its key, and keys that
// no table names stay.
template <typename T>
void WriteFields(const T& value, YAML::Node& map);

// The node that a value is written as.
YAML::Node ValueNode(const std::string& text);
YAML::Node ValueNode(bool value);
template <typename V>
YAML::Node ValueNode(const std::vector<V>& list) {
  YAML::Node seq(YAML::NodeType::Sequence);
  for (const V& item : list) {
    if constexpr (std::is_same_v<V, std::string>) {
      seq.push_back(ValueNode(item));
    } else {
      YAML::Node map(YAML::NodeType::Map);
      WriteFields(item, map);
      seq.push_back(map);
    }
  }
  return seq;
}

template <typename T>
void WriteFields(const T& value, YAML::Node& map) {
  for (const Field<T>& f : Schema<T>::kFields) {
    std::visit(
        [&](auto member) {
          const auto& v = value.*member;
          using V = std::decay_t<decltype(v)>;
          const YAML::Node read = std::as_const(map)[f.key];
          if constexpr (std::is_same_v<V, std::optional<ExecConfig>>) {
            if (!v) {
              if (read) map.remove(f.key);
              return;
            }
            YAML::Node sub = read && read.IsMap() ? read : YAML::Node(YAML::NodeType::Map);
            WriteFields(*v, sub);
            map[f.key] = sub;
          } else {
            Reader r;
            V current{};
            r.Read(map, f.key, "", current);
            if (!r.Failed() && current == v) return;
            if (v == V{}) {
              map.remove(f.key);
            } else {
              map[f.key] = ValueNode(v);
            }
          }
        },
        f.member);
  }
}

// True when two records hold the same values in the fields of their table.
template <typename T>
bool SameFields(const T& a, const T& b) {
  return std::all_of(
      std::begin(Schema<T>::kFields), std::end(Schema<T>::kFields), [&](const Field<T>& f) {
        return std::visit([&](auto member) { return a.*member == b.*member; }, f.member);
      });
}

// Makes the file paths of `value` relative to `base` (see RelativePath).
template <typename T>
void RelativizePaths(T& value, const std::filesystem::path& base) {
  for (const Field<T>& f : Schema<T>::kFields) {
    std::visit(
        [&](auto member) {
          auto& v = value.*member;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            if (f.path == PathRule::kPath ||
                (f.path == PathRule::kCommand && v.find('/') != std::string::npos)) {
              v = RelativePath(v, base);
            }
          } else if constexpr (std::is_same_v<V, std::optional<ExecConfig>> &&
                               std::is_same_v<T, AuthInfo>) {
            // Only a user entry has an exec section; GCC's -O3 would warn of the others.
            if (v) RelativizePaths(*v, base);
          }
        },
        f.member);
  }
}

}  // namespace zeb::pkg::kubeconfig
