#include "platform/kubeconfig/kubeconfig.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/log/log.h"

#include <algorithm>
#include <memory>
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
  Relativize(c.certificate_authority, base);
}

void RelativizeAuthInfo(AuthInfo& a, const std::string& base) {
  Relativize(a.client_certificate, base);
  Relativize(a.client_key, base);
  Relativize(a.token_file, base);
  // A command without a slash is looked up in the search path, not in the file system.
  if (a.exec && a.exec->command.find('/') != std::string::npos) {
    Relativize(a.exec->command, base);
  }
}

// True when writing `want` would leave `have` as it is: the same modelled fields and, unless both
// come from the same YAML, the same mapping.
template <typename Entry, typename NodeFn>
bool SameEntry(const Entry& want, const Entry& have, NodeFn to_node) {
  if (!SameFields(want, have)) return false;
  return want.source == have.source || EmitYAML(to_node(want)) == EmitYAML(to_node(have));
}

// Collects the entries of one kind that differ from the starting document. With `loaded`, the
// entries that the caller started from, only the caller's own changes count: an entry that it
// left as loaded, or that it never saw, stays as the files hold it now.
template <typename Entry, typename NodeFn, typename RelativizeFn>
platform::base::Status CollectChanges(const std::map<std::string, Entry>& wanted,
                                      const std::map<std::string, Entry>& starting,
                                      const std::map<std::string, Entry>* loaded,
                                      const std::string& default_file, bool relativize,
                                      std::map<std::string, FileChanges>& files,
                                      std::map<std::string, YAML::Node> FileChanges::*kind,
                                      NodeFn to_node, RelativizeFn relativize_entry) {
  for (const auto& [name, entry] : wanted) {
    auto it = starting.find(name);
    if (it != starting.end() && SameEntry(entry, it->second, to_node)) continue;
    if (loaded != nullptr) {
      auto was = loaded->find(name);
      if (was != loaded->end() && SameEntry(entry, was->second, to_node)) continue;
    }
    const std::string& file =
        entry.location_of_origin.empty() ? default_file : entry.location_of_origin;
    YAML::Node node;
    if (relativize) {
      auto base = AbsoluteDir(file);
      if (!base.ok()) return base.error();
      Entry copy = entry;
      relativize_entry(copy, *base);
      node = to_node(copy);
    } else {
      node = to_node(entry);
    }
    FileChanges& changes = files[file];
    (changes.*kind)[name] = node;
    if constexpr (std::is_same_v<Entry, AuthInfo>) {
      changes.holds_secret = changes.holds_secret || entry.holds_secret;
    }
  }
  for (const auto& [name, entry] : starting) {
    if (wanted.count(name) == 0 && (loaded == nullptr || loaded->count(name) != 0)) {
      (files[entry.location_of_origin].*kind)[name] = YAML::Node();
    }
  }
  return platform::base::OkStatus();
}

// Restricts a file that is about to hold a credential to its owner, before the credential is in
// it. A file that may not be written keeps its mode as well as its content.
platform::base::Status KeepPrivate(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return platform::base::OkStatus();
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
    return platform::os::ErrnoError("open", file, errno);
  }
  if (::chmod(file.c_str(), 0600) != 0) return platform::os::ErrnoError("chmod", file, errno);
  LOG(WARNING) << "kubeconfig file " << file << " was readable by group or others (mode "
               << platform::base::Format("%04o", st.st_mode & 07777)
               << "); restricted it to 0600 because it now holds a credential";
  return platform::base::OkStatus();
}

platform::base::Status WriteChanges(const std::string& file, const Document& doc,
                                    const FileChanges& changes) {
  auto text = RenderChanges(file, doc, changes);
  if (!text.ok()) return text.error();
  platform::base::Status dir = platform::os::MkdirAll(platform::os::Dir(file), 0755);
  if (!dir.ok()) return dir;
  if (changes.holds_secret) {
    platform::base::Status kept = KeepPrivate(file);
    if (!kept.ok()) return kept;
  }
  return platform::os::WriteFileAtomic(file, *text, 0600);
}

// Merges a file's entries into `merged`: map::insert keeps an existing entry, so the earlier file
// wins.
void Merge(Config& merged, const Config& file) {
  merged.clusters.insert(file.clusters.begin(), file.clusters.end());
  merged.auth_infos.insert(file.auth_infos.begin(), file.auth_infos.end());
  merged.contexts.insert(file.contexts.begin(), file.contexts.end());
  if (merged.current_context.empty()) merged.current_context = file.current_context;
}

}  // namespace

// The documents that a configuration was loaded from, by path; a file that did not exist has
// none.
struct LoadedFiles {
  std::map<std::string, std::shared_ptr<const Document>> documents;
};

namespace {

// Reads and parses one file, or takes the document of `reuse` when the file still has exactly
// the bytes it had then: writing reads every file again under the locks, usually just after the
// same run loaded it, and parsing is most of the time a large kubeconfig costs. Any change in
// between, even one that keeps size and time stamps, means a fresh parse. A missing file gives
// nullptr.
platform::base::Result<std::shared_ptr<const Document>> ReadDocument(const std::string& path,
                                                                     const LoadedFiles* reuse) {
  int err = 0;
  auto text = platform::os::ReadFile(path, &err);
  if (!text.ok()) {
    if (err == ENOENT) return std::shared_ptr<const Document>();
    return text.error();
  }
  if (reuse != nullptr) {
    auto it = reuse->documents.find(path);
    if (it != reuse->documents.end() && it->second && *it->second->text == *text) return it->second;
  }
  auto doc = ParseDocument(path, std::make_shared<const std::string>(std::move(*text)));
  if (!doc.ok()) return doc.error();
  return std::shared_ptr<const Document>(std::make_shared<Document>(std::move(*doc)));
}

}  // namespace

std::vector<std::string> PathOptions::GetEnvVarFiles() const {
  std::vector<std::string> files;
  std::optional<std::string> value = env ? env(env_var) : std::nullopt;
  if (!value) return files;
  std::set<std::string> seen;
  for (std::string& path : platform::base::Split(*value, ':')) {
    if (path.empty() || !seen.insert(path).second) continue;
    files.push_back(std::move(path));
  }
  return files;
}

std::vector<std::string> PathOptions::GetLoadingPrecedence() const {
  if (IsExplicitFile()) return {explicit_path};
  std::vector<std::string> files = GetEnvVarFiles();
  if (!files.empty()) return files;
  return {global_file};
}

std::string PathOptions::GetDefaultFilename() const {
  if (IsExplicitFile()) return explicit_path;
  std::vector<std::string> files = GetEnvVarFiles();
  if (files.empty()) return global_file;
  if (files.size() == 1) return files[0];
  for (const std::string& f : files) {
    if (Exists(f)) return f;
  }
  return files.back();
}

platform::base::Result<std::shared_ptr<const LoadedFiles>> PathOptions::ReadFiles(
    const LoadedFiles* reuse) const {
  auto files = std::make_shared<LoadedFiles>();
  for (const std::string& path : GetLoadingPrecedence()) {
    auto doc = ReadDocument(path, reuse);
    if (!doc.ok()) return doc.error();
    files->documents[path] = *doc;
  }
  return std::shared_ptr<const LoadedFiles>(std::move(files));
}

platform::base::Result<Config> PathOptions::GetStartingConfig(const LoadedFiles* reuse) const {
  auto files = ReadFiles(reuse);
  if (!files.ok()) return files.error();
  Config merged;
  for (const auto& path : GetLoadingPrecedence()) {
    const std::shared_ptr<const Document>& doc = (*files)->documents.at(path);
    if (doc) Merge(merged, doc->config);
  }
  merged.files = std::move(*files);
  return merged;
}

PathOptions NewDefaultPathOptions(EnvLookup env) {
  if (!env) env = platform::os::GetEnv;
  PathOptions o;
  o.global_file = platform::os::JoinPath({env("HOME").value_or(""), ".kube", "config"});
  o.env = std::move(env);
  return o;
}

platform::base::Result<Config> LoadFromFile(const std::string& path) {
  auto doc = ReadDocument(path, nullptr);
  if (!doc.ok()) return doc.error();
  return *doc ? (*doc)->config : Config();
}

platform::base::Result<Config> LoadFromBytes(const std::string& path, std::string_view text) {
  auto doc = ParseDocument(path, text);
  if (!doc.ok()) return doc.error();
  return std::move(doc->config);
}

platform::base::Status ModifyConfig(const PathOptions& access, const Config& config,
                                    bool relativize_paths, const Config* loaded) {
  std::vector<std::string> paths = access.GetLoadingPrecedence();
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  platform::os::LockOptions lock_options = platform::os::DefaultLockOptions();
  lock_options.what = "kubeconfig lock file";
  auto locks = platform::os::LockFilesForWriting(paths, lock_options);
  if (!locks.ok()) return locks.error();

  // Read again under the locks: the files may have changed since the caller loaded them. When
  // none has, they hold what the caller loaded.
  const LoadedFiles* reuse = loaded != nullptr ? loaded->files.get() : config.files.get();
  auto now = access.ReadFiles(reuse);
  if (!now.ok()) return now.error();
  std::optional<Config> reread;
  const Config* starting = loaded;
  if (loaded == nullptr || loaded->files == nullptr ||
      (*now)->documents != loaded->files->documents) {
    auto merged = access.GetStartingConfig(now->get());
    if (!merged.ok()) return merged.error();
    reread = std::move(*merged);
    starting = &*reread;
  }
  const std::string default_file = access.GetDefaultFilename();

  std::map<std::string, FileChanges> files;
  platform::base::Status s = CollectChanges(
      config.clusters, starting->clusters, loaded ? &loaded->clusters : nullptr, default_file,
      relativize_paths, files, &FileChanges::clusters, ClusterNode, RelativizeCluster);
  if (s.ok()) {
    s = CollectChanges(config.auth_infos, starting->auth_infos,
                       loaded ? &loaded->auth_infos : nullptr, default_file, relativize_paths,
                       files, &FileChanges::users, AuthInfoNode, RelativizeAuthInfo);
  }
  if (s.ok()) {
    s = CollectChanges(config.contexts, starting->contexts, loaded ? &loaded->contexts : nullptr,
                       default_file, relativize_paths, files, &FileChanges::contexts, ContextNode,
                       [](Context&, const std::string&) {});
  }
  if (!s.ok()) return s;
  if (config.current_context != starting->current_context &&
      (loaded == nullptr || config.current_context != loaded->current_context)) {
    files[default_file].current_context = config.current_context;
  }

  for (const auto& [file, changes] : files) {
    auto it = starting->files->documents.find(file);
    std::shared_ptr<const Document> doc =
        it != starting->files->documents.end() ? it->second : nullptr;
    if (!doc) {
      // Not in the loading list, or missing: whatever the file holds now.
      auto read = ReadDocument(file, nullptr);
      if (!read.ok()) return read.error();
      doc = *read ? *read : std::make_shared<const Document>();
    }
    platform::base::Status written = WriteChanges(file, *doc, changes);
    if (!written.ok()) return written;
  }
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::kubeconfig
