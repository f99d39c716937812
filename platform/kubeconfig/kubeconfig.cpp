#include "platform/kubeconfig/kubeconfig.h"

#include <errno.h>
#include <fcntl.h>
#include "platform/log/log.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "platform/base/strings.h"
#include "platform/kubeconfig/document.h"
#include "platform/os/lock_file.h"
#include "platform/os/os.h"

namespace zeb::platform::kubeconfig {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Parses a file's text, or hands back the document parsed before when the file still has exactly
// the bytes it had then. Writing reads every file again under the locks, usually just after the
// same run loaded it, and parsing is most of the time a large kubeconfig costs. Any change in
// between, even one that keeps size and time stamps, means a fresh parse. The trees kept here are
// shared with every caller, so nothing may change them in place: a file to be changed is built
// from a copy (WriteChanges).
platform::base::Result<Document> ParseFile(const std::string& path, const std::string& text) {
  struct Parsed {
    std::string text;
    Document doc;
  };
  static std::mutex mu;
  static std::map<std::string, Parsed> last;
  {
    std::lock_guard<std::mutex> l(mu);
    auto it = last.find(path);
    if (it != last.end() && it->second.text == text) return it->second.doc;
  }
  auto doc = ParseDocument(path, text);
  if (!doc.ok()) return doc;
  std::lock_guard<std::mutex> l(mu);
  last[path] = Parsed{text, *doc};
  return doc;
}

// What one file receives: entry mappings by name (null: remove the entry) and the current
// context.
struct FileChanges {
  std::map<std::string, YAML::Node> clusters;
  std::map<std::string, YAML::Node> users;
  std::map<std::string, YAML::Node> contexts;
  std::optional<std::string> currentContext;
  bool holdsSecret = false;
};

platform::base::Result<std::string> AbsoluteDir(const std::string& file) {
  std::string path = file;
  if (path.empty() || path[0] != '/') {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return platform::os::ErrnoError("getcwd", ".", errno);
    path = std::string(buf) + "/" + path;
  }
  return platform::os::Dir(platform::os::CleanPath(path));
}

// Makes a path relative to `base` (a clean absolute directory) when it lies inside it; a path
// outside it becomes absolute, since a relative form would climb out of the directory.
void Relativize(std::string& path, const std::string& base) {
  if (path.empty()) return;
  std::string abs =
      path[0] == '/' ? platform::os::CleanPath(path) : platform::os::JoinPath({base, path});
  if (abs == base) {
    path = ".";
  } else if (base == "/") {
    path = abs.substr(1);
  } else if (abs.starts_with(base + "/")) {
    path = abs.substr(base.size() + 1);
  } else {
    path = abs;
  }
}

void RelativizeCluster(Cluster& c, const std::string& base) {
  Relativize(c.certificateAuthority, base);
}

void RelativizeAuthInfo(AuthInfo& a, const std::string& base) {
  Relativize(a.clientCertificate, base);
  Relativize(a.clientKey, base);
  Relativize(a.tokenFile, base);
  // A command without a slash is looked up in the search path, not in the file system.
  if (a.exec && a.exec->command.find('/') != std::string::npos) {
    Relativize(a.exec->command, base);
  }
}

// Collects the entries of one kind that differ from the starting document. With `loaded`, the
// entries that the caller started from, only the caller's own changes count: an entry that it
// left as loaded, or that it never saw, stays as the files hold it now.
template <typename Entry, typename NodeFn, typename RelativizeFn>
platform::base::Status CollectChanges(const std::map<std::string, Entry>& wanted,
                                      const std::map<std::string, Entry>& starting,
                                      const std::map<std::string, Entry>* loaded,
                                      const std::string& defaultFile, bool relativize,
                                      std::map<std::string, FileChanges>& files,
                                      std::map<std::string, YAML::Node> FileChanges::*kind,
                                      NodeFn toNode, RelativizeFn relativizeEntry) {
  for (const auto& [name, entry] : wanted) {
    YAML::Node node = toNode(entry);
    auto it = starting.find(name);
    if (it != starting.end() && EmitYAML(node) == EmitYAML(toNode(it->second))) continue;
    if (loaded != nullptr) {
      auto was = loaded->find(name);
      if (was != loaded->end() && EmitYAML(node) == EmitYAML(toNode(was->second))) continue;
    }
    const std::string& file = entry.LocationOfOrigin.empty() ? defaultFile : entry.LocationOfOrigin;
    if (relativize) {
      auto base = AbsoluteDir(file);
      if (!base.ok()) return base.error();
      Entry copy = entry;
      relativizeEntry(copy, *base);
      node = toNode(copy);
    }
    FileChanges& changes = files[file];
    (changes.*kind)[name] = node;
    if constexpr (std::is_same_v<Entry, AuthInfo>) {
      changes.holdsSecret = changes.holdsSecret || entry.holdsSecret;
    }
  }
  for (const auto& [name, entry] : starting) {
    if (wanted.count(name) == 0 && (loaded == nullptr || loaded->count(name) != 0)) {
      (files[entry.LocationOfOrigin].*kind)[name] = YAML::Node();
    }
  }
  return platform::base::OkStatus();
}

// Sets (or, for a null node, removes) the first entry of that name in a list of named entries.
void SetNamed(YAML::Node& root, const char* listKey, const char* bodyKey, const std::string& name,
              const YAML::Node& body) {
  const YAML::Node existing = std::as_const(root)[listKey];
  if (!existing || !existing.IsSequence()) {
    if (body.IsNull()) return;
    root[listKey] = YAML::Node(YAML::NodeType::Sequence);
  }
  YAML::Node list = root[listKey];
  for (size_t i = 0; i < list.size(); ++i) {
    YAML::Node item = list[i];
    const YAML::Node itemName = std::as_const(item)["name"];
    if (!(itemName && itemName.IsScalar() && itemName.Scalar() == name) &&
        !(name.empty() && (!itemName || itemName.IsNull()))) {
      continue;
    }
    if (!body.IsNull()) {
      item[bodyKey] = body;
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
  item[bodyKey] = body;
  list.push_back(item);
}

platform::base::Status WriteChanges(const std::string& file, const FileChanges& changes) {
  int readErr = 0;
  auto text = platform::os::ReadFile(file, &readErr);
  bool exists = text.ok();
  if (!exists && readErr != ENOENT) return text.error();
  auto doc = ParseFile(file, exists ? *text : std::string());
  if (!doc.ok()) return doc.error();
  YAML::Node root = doc->root.IsNull() ? NewRootNode() : YAML::Clone(doc->root);

  for (const auto& [name, body] : changes.clusters)
    SetNamed(root, "clusters", "cluster", name, body);
  for (const auto& [name, body] : changes.users) SetNamed(root, "users", "user", name, body);
  for (const auto& [name, body] : changes.contexts)
    SetNamed(root, "contexts", "context", name, body);
  if (changes.currentContext) root["current-context"] = TextNode(*changes.currentContext);

  platform::base::Status dir = platform::os::MkdirAll(platform::os::Dir(file), 0755);
  if (!dir.ok()) return dir;
  struct stat st {};
  if (changes.holdsSecret && ::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    // Restricted before the write, so the credential is never in a file others can read. A file
    // that may not be written keeps its mode as well as its content.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
      return platform::os::ErrnoError("open", file, errno);
    }
    if (::chmod(file.c_str(), 0600) != 0) return platform::os::ErrnoError("chmod", file, errno);
    LOG(WARNING) << "kubeconfig file " << file << " was readable by group or others (mode "
                 << platform::base::Format("%04o", st.st_mode & 07777)
                 << "); restricted it to 0600 because it now holds a credential";
  }
  return platform::os::WriteFileAtomic(file, EmitYAML(root), 0600);
}

}  // namespace

std::vector<std::string> PathOptions::GetEnvVarFiles() const {
  std::vector<std::string> files;
  std::optional<std::string> value = env ? env(envVar) : std::nullopt;
  if (!value) return files;
  std::set<std::string> seen;
  for (std::string& path : platform::base::Split(*value, ':')) {
    if (path.empty() || !seen.insert(path).second) continue;
    files.push_back(std::move(path));
  }
  return files;
}

std::vector<std::string> PathOptions::GetLoadingPrecedence() const {
  if (IsExplicitFile()) return {explicitPath};
  std::vector<std::string> files = GetEnvVarFiles();
  if (!files.empty()) return files;
  return {globalFile};
}

std::string PathOptions::GetDefaultFilename() const {
  if (IsExplicitFile()) return explicitPath;
  std::vector<std::string> files = GetEnvVarFiles();
  if (files.empty()) return globalFile;
  if (files.size() == 1) return files[0];
  for (const std::string& f : files) {
    if (Exists(f)) return f;
  }
  return files.back();
}

platform::base::Result<Config> PathOptions::GetStartingConfig() const {
  Config merged;
  for (const std::string& path : GetLoadingPrecedence()) {
    auto loaded = LoadFromFile(path);
    if (!loaded.ok()) return loaded.error();
    // map::insert keeps an existing entry: the earlier file wins.
    merged.clusters.insert(loaded->clusters.begin(), loaded->clusters.end());
    merged.authInfos.insert(loaded->authInfos.begin(), loaded->authInfos.end());
    merged.contexts.insert(loaded->contexts.begin(), loaded->contexts.end());
    if (merged.currentContext.empty()) merged.currentContext = loaded->currentContext;
  }
  return merged;
}

PathOptions NewDefaultPathOptions(EnvLookup env) {
  if (!env) env = [](const std::string& name) { return platform::os::GetEnv(name.c_str()); };
  PathOptions o;
  o.globalFile = platform::os::JoinPath({env("HOME").value_or(""), ".kube", "config"});
  o.env = std::move(env);
  return o;
}

platform::base::Result<Config> LoadFromFile(const std::string& path) {
  int err = 0;
  auto text = platform::os::ReadFile(path, &err);
  if (!text.ok()) {
    if (err == ENOENT) return Config();
    return text.error();
  }
  auto doc = ParseFile(path, *text);
  if (!doc.ok()) return doc.error();
  return std::move(doc->config);
}

platform::base::Status ModifyConfig(const PathOptions& access, const Config& config,
                                    bool relativizePaths, const Config* loaded) {
  std::vector<std::string> paths = access.GetLoadingPrecedence();
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  platform::os::LockOptions lock_options = platform::os::DefaultLockOptions();
  lock_options.what = "kubeconfig lock file";
  auto locks = platform::os::LockFilesForWriting(paths, lock_options);
  if (!locks.ok()) return locks.error();

  // Read again under the locks: the files may have changed since the caller loaded them.
  auto starting = access.GetStartingConfig();
  if (!starting.ok()) return starting.error();
  const std::string defaultFile = access.GetDefaultFilename();

  std::map<std::string, FileChanges> files;
  platform::base::Status s = CollectChanges(
      config.clusters, starting->clusters, loaded ? &loaded->clusters : nullptr, defaultFile,
      relativizePaths, files, &FileChanges::clusters, ClusterNode, RelativizeCluster);
  if (s.ok()) {
    s = CollectChanges(config.authInfos, starting->authInfos, loaded ? &loaded->authInfos : nullptr,
                       defaultFile, relativizePaths, files, &FileChanges::users, AuthInfoNode,
                       RelativizeAuthInfo);
  }
  if (s.ok()) {
    s = CollectChanges(config.contexts, starting->contexts, loaded ? &loaded->contexts : nullptr,
                       defaultFile, relativizePaths, files, &FileChanges::contexts, ContextNode,
                       [](Context&, const std::string&) {});
  }
  if (!s.ok()) return s;
  if (config.currentContext != starting->currentContext &&
      (loaded == nullptr || config.currentContext != loaded->currentContext)) {
    files[defaultFile].currentContext = config.currentContext;
  }

  for (const auto& [file, changes] : files) {
    platform::base::Status written = WriteChanges(file, changes);
    if (!written.ok()) return written;
  }
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::kubeconfig
