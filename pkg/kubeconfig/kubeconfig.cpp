#include "pkg/kubeconfig/kubeconfig.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

#include "pkg/kubeconfig/document.h"
#include "pkg/kubeconfig/fields.h"
#include "platform/base/strings.h"
#include "platform/crypto/digest.h"
#include "platform/log/log.h"
#include "platform/os/fs_path.h"
#include "platform/os/lock_file.h"
#include "platform/os/os.h"
#include "platform/os/path.h"
#include "platform/os/signals.h"

namespace zeb::pkg::kubeconfig {

// The documents that a configuration was loaded from, by path; a file that did not exist has
// none.
struct LoadedFiles {
  std::map<std::string, std::shared_ptr<const Document>> documents;
};

namespace {

// True when writing `want` would leave `have` as it is: the same fields, and the same keys besides
// (the same item, or items that hold no others, or items of the same text).
template <typename Entry>
bool Unchanged(const Entry& want, const std::map<std::string, Entry>& entries,
               const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end() || !SameFields(want, it->second)) return false;
  const EntrySource* a = want.source.get();
  const EntrySource* b = it->second.source.get();
  if (a == b || ((a == nullptr || !a->unknown_keys) && (b == nullptr || !b->unknown_keys))) {
    return true;
  }
  return a != nullptr && b != nullptr && a->column == b->column && a->Lines() == b->Lines();
}

// Collects what differs from the starting configuration, file by file. With `loaded`, the
// configuration that the caller started from, only the caller's own changes count: an entry that
// it left as loaded, or that it never saw, stays as the files hold it now.
platform::base::Status CollectChanges(const Config& config, const Config& starting,
                                      const Config* loaded, const std::string& default_file,
                                      bool relativize, std::map<std::string, FileChanges>& files) {
  return ForEachKind([&](auto schema) -> platform::base::Status {
    using S = decltype(schema);
    using Entry = typename S::Entry;
    const auto& wanted = config.*S::kEntries;
    const auto& now = starting.*S::kEntries;
    const auto* was = loaded != nullptr ? &(loaded->*S::kEntries) : nullptr;
    for (const auto& [name, entry] : wanted) {
      if (Unchanged(entry, now, name) || (was != nullptr && Unchanged(entry, *was, name))) continue;
      const std::string& file =
          entry.location_of_origin.empty() ? default_file : entry.location_of_origin;
      Entry written = entry;
      if (relativize) {
        const std::optional<std::filesystem::path> given = platform::os::FsPath(file);
        if (!given) {
          return platform::os::SystemError("getcwd", file,
                                           std::make_error_code(std::errc::illegal_byte_sequence));
        }
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(*given, ec);
        if (ec) return platform::os::SystemError("getcwd", file, ec);
        RelativizePaths(written, abs.lexically_normal().parent_path());
      }
      FileChanges& changes = files[file];
      if constexpr (std::is_same_v<Entry, AuthInfo>) changes.holds_secret |= entry.holds_secret;
      std::get<Changes<Entry>>(changes.entries)[name] = std::move(written);
    }
    for (const auto& [name, entry] : now) {
      if (wanted.count(name) == 0 && (was == nullptr || was->count(name) != 0)) {
        std::get<Changes<Entry>>(files[entry.location_of_origin].entries)[name] = std::nullopt;
      }
    }
    return platform::base::OkStatus();
  });
}

// The largest kubeconfig read: beyond twice the 13.5 MB of 20,000 entries, which take about ten
// times their size in memory.
constexpr size_t kMaxFileBytes = 32 << 20;

// Restricts a file that is about to hold a credential to its owner, before the credential is in
// it. A file that may not be written keeps its mode as well as its content.
platform::base::Status KeepPrivate(const platform::os::FileSystem& fs, const std::string& file) {
  auto found = fs.Stat(file);
  if (!found.ok()) return found.error();
  if (!*found || ((*found)->permissions & 077) == 0) return platform::base::OkStatus();
  const uint32_t was = (*found)->permissions;
  if (platform::base::Status restricted = fs.RestrictToOwner(file); !restricted.ok()) {
    return restricted;
  }
  LOG(WARNING) << "kubeconfig file " << platform::base::EscapeControl(file)
               << " was readable by group or others (mode " << platform::base::Format("%04o", was)
               << "); restricted it to 0600 because it now holds a credential";
  return platform::base::OkStatus();
}

// Replaces the file, keeping its owner and mode (0600 for a new file).
platform::base::Status WriteChanges(const platform::os::FileSystem& fs, const std::string& file,
                                    const Document& doc, const FileChanges& changes) {
  auto text = RenderChanges(file, doc, changes);
  if (!text.ok()) return text.error();
  platform::base::Status dir = fs.MkdirAll(platform::os::Dir(file), 0755);
  if (!dir.ok()) return dir;
  if (changes.holds_secret) {
    platform::base::Status kept = KeepPrivate(fs, file);
    if (!kept.ok()) return kept;
  }
  return fs.ReplaceFile(file, *text, platform::os::ReplaceOptions{});
}

// Reads and parses one file, or takes the document of `reuse` when the file still has exactly
// the bytes it had then: writing reads every file again under the locks, usually just after the
// same run loaded it, and parsing is most of the time a large kubeconfig costs. Any change in
// between, even one that keeps size and time stamps, means a fresh parse. A missing file gives
// nullptr.
platform::base::Result<std::shared_ptr<const Document>> LoadFile(const platform::os::FileSystem& fs,
                                                                 const std::string& path,
                                                                 const LoadedFiles* reuse) {
  platform::os::ReadOptions options;
  options.max_bytes = kMaxFileBytes;
  auto text = fs.ReadFile(path, options);
  if (!text.ok()) {
    if (text.error().Is(platform::base::Error::Code::kNotFound)) {
      return std::shared_ptr<const Document>();
    }
    return text.error();
  }
  if (reuse != nullptr) {
    auto it = reuse->documents.find(path);
    if (it != reuse->documents.end() && it->second && *it->second->bytes == *text) {
      return it->second;
    }
  }
  auto doc = ReadDocument(path, std::make_shared<const std::string>(std::move(*text)));
  if (!doc.ok()) return doc.error();
  return std::shared_ptr<const Document>(std::make_shared<Document>(std::move(*doc)));
}

}  // namespace

std::vector<std::string> PathOptions::GetEnvVarFiles() const {
  std::vector<std::string> files;
  std::optional<std::string> value = env ? env(env_var) : std::nullopt;
  if (!value) return files;
  std::set<std::string> seen;
  for (std::string& path : platform::base::Split(*value, platform::os::PathListSeparator())) {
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
    auto found = file_system->Stat(f);
    if (found.ok() && *found) return f;
  }
  return files.back();
}

platform::base::Result<std::shared_ptr<const LoadedFiles>> PathOptions::ReadFiles(
    const LoadedFiles* reuse) const {
  auto files = std::make_shared<LoadedFiles>();
  for (const std::string& path : GetLoadingPrecedence()) {
    auto doc = LoadFile(*file_system, path, reuse);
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
    if (!doc) continue;
    // map::insert keeps an entry that is there already: the earlier file wins.
    (void)ForEachKind([&](auto schema) {
      const auto& entries = doc->config.*decltype(schema)::kEntries;
      (merged.*decltype(schema)::kEntries).insert(entries.begin(), entries.end());
      return platform::base::OkStatus();
    });
    if (merged.current_context.empty()) merged.current_context = doc->config.current_context;
  }
  merged.files = std::move(*files);
  return merged;
}

PathOptions NewDefaultPathOptions(EnvLookup env) {
  if (!env) env = platform::os::GetEnv;
  PathOptions o;
  const std::string home = platform::os::KubeHome(env, *o.file_system);
  // The home is read from the system (UTF-16 on Windows), so it is UTF-8 unless a POSIX
  // environment holds other bytes, which POSIX paths take as they are.
  const std::optional<std::filesystem::path> dir = platform::os::FsPath(home);
  o.global_file = dir ? platform::os::PathText((*dir / ".kube" / "config").lexically_normal())
                      : platform::os::JoinPath({home, ".kube", "config"});
  o.env = std::move(env);
  return o;
}

platform::base::Status ModifyConfig(const PathOptions& access, const Config& config,
                                    bool relativize_paths, const Config* loaded) {
  // A user's signal during the write ends the run once the locks and temporary files are gone
  // and each file is either the old one or the new one: declared before them, undone after them.
  platform::os::DeferredTermination deferred;
  std::vector<std::string> paths = access.GetLoadingPrecedence();
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  platform::os::LockOptions lock_options =
      access.lock_options ? *access.lock_options : platform::os::DefaultLockOptions();
  lock_options.what = "kubeconfig lock file";
  lock_options.file_system = access.file_system;
  if (!lock_options.interrupted)
    lock_options.interrupted = platform::os::DeferredTermination::Arrived;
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
  platform::base::Status s =
      CollectChanges(config, *starting, loaded, default_file, relativize_paths, files);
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
      auto read = LoadFile(*access.file_system, file, nullptr);
      if (!read.ok()) return read.error();
      doc = *read ? *read : std::make_shared<const Document>();
    }
    platform::base::Status written = WriteChanges(*access.file_system, file, *doc, changes);
    if (!written.ok()) return written;
  }
  return platform::base::OkStatus();
}

platform::base::Result<std::string> CertificateAuthorityData(const platform::os::FileSystem& fs,
                                                             const std::string& path) {
  constexpr size_t kMaxCertificateBytes = 1 << 20;
  platform::os::ReadOptions options;
  options.max_bytes = kMaxCertificateBytes;
  auto text = fs.ReadFile(path, options);
  if (!text.ok()) return text.error().Prefixed("certificate authority: ");
  const std::string_view begin = "-----BEGIN CERTIFICATE-----";
  const size_t at = text->find(begin);
  const bool text_only = std::all_of(text->begin(), text->end(), [](unsigned char c) {
    return c >= 0x20 ? c != 0x7f : c == '\n' || c == '\r' || c == '\t';
  });
  if (!text_only || at == std::string::npos ||
      text->find("-----END CERTIFICATE-----", at + begin.size()) == std::string::npos) {
    return platform::base::Error("certificate authority " + platform::base::Quote(path) +
                                 ": not a file of PEM certificates (-----BEGIN CERTIFICATE-----)");
  }
  return platform::crypto::Base64(*text);
}

}  // namespace zeb::pkg::kubeconfig
