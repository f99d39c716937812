// Kubernetes client configuration: the kubeconfig files named by the loading rules (an explicit
// file, the KUBECONFIG list or ${HOME}/.kube/config), merged into one typed configuration, changed
// by the caller and written back so that each changed entry lands in the file that holds it.
//
// Every entry remembers where in its file it was read from. A write replaces only the lines of the
// entries that change; a changed entry keeps what this library does not model (extensions,
// unknown keys, exec options). The fields it models are listed once, in fields.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/os/lock_file.h"
#include "platform/os/os.h"

namespace zeb::pkg::kubeconfig {

// Where an entry stands in the text it was read from; opaque outside this library. Null for a new
// entry.
struct EntrySource;
using Source = std::shared_ptr<const EntrySource>;

// The files a configuration was loaded from, as read and parsed; opaque outside this library.
// Writing reads every file again under its lock and parses only those whose bytes changed.
struct LoadedFiles;

struct ExecEnvVar {
  std::string name;
  std::string value;
  bool operator==(const ExecEnvVar&) const = default;
};

// The exec section of a user entry: a program that prints an ExecCredential document.
struct ExecConfig {
  std::string api_version;
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  // What the client shows when it cannot run the command.
  std::string install_hint;
  bool operator==(const ExecConfig&) const = default;
};

struct Cluster {
  // The file the entry came from; empty for a new entry. Not written.
  std::string location_of_origin;
  std::string server;
  bool insecure_skip_tls_verify = false;
  std::string certificate_authority;
  std::string certificate_authority_data;
  Source source;
};

struct AuthInfo {
  std::string location_of_origin;
  std::string client_certificate;
  std::string client_key;
  std::string token_file;
  std::optional<ExecConfig> exec;
  // Not written: the entry carries a credential, so the file that receives it must not be
  // readable by group or others.
  bool holds_secret = false;
  Source source;
};

struct Context {
  std::string location_of_origin;
  std::string cluster;
  std::string user;
  std::string namespace_name;
  Source source;
};

struct Config {
  std::map<std::string, Cluster> clusters;
  std::map<std::string, AuthInfo> auth_infos;
  std::map<std::string, Context> contexts;
  std::string current_context;
  // What the configuration was loaded from; travels with copies of it.
  std::shared_ptr<const LoadedFiles> files;
};

using EnvLookup = platform::os::EnvLookup;

// Where kubeconfig files are read from and written to.
struct PathOptions {
  std::string global_file;  // ${HOME}/.kube/config
  std::string env_var = "KUBECONFIG";
  std::string explicit_path;  // the explicit file; empty when none was named
  EnvLookup env;
  // Every read and write of a file goes through it; tests inject faults there.
  const platform::os::FileSystem* file_system = &platform::os::RealFileSystem();
  // How the lock files of a write are waited for (its file system is the one above); none: this
  // process's platform::os::DefaultLockOptions(), made only when a write needs them. Tests give a
  // clock and a pause of their own.
  std::optional<platform::os::LockOptions> lock_options;

  // The paths of the list variable: split at ":", empty and repeated paths dropped.
  std::vector<std::string> GetEnvVarFiles() const;
  // The files that loading reads, in precedence order: the explicit file alone, else the list
  // variable's paths, else the home file.
  std::vector<std::string> GetLoadingPrecedence() const;
  bool IsExplicitFile() const { return !explicit_path.empty(); }
  // Where new entries and the current context go: the explicit file; else the list's only
  // path, its first existing file or its last file; else the home file.
  std::string GetDefaultFilename() const;
  // The merged document of every file of the loading list. Where several files define the same
  // name or a current context, the earlier file wins. Missing files are skipped (a missing
  // explicit file loads as empty). Relative paths inside the files are kept as written. A file
  // that `reuse` was loaded from and that still has the same bytes is not parsed again.
  platform::base::Result<Config> GetStartingConfig(const LoadedFiles* reuse = nullptr) const;
  // The documents of the loading list, read and parsed (or taken from `reuse`, see above).
  platform::base::Result<std::shared_ptr<const LoadedFiles>> ReadFiles(
      const LoadedFiles* reuse = nullptr) const;
};

// Path options of the home file and KUBECONFIG, read from `env` (the process environment when
// not given).
PathOptions NewDefaultPathOptions(EnvLookup env = nullptr);

// Writes back what differs between `config` and the files of the loading list, holding a lock
// file for each of them. An entry with an origin goes into that file; an entry
// without one and the current context go into the default file. Each file written is rewritten
// whole from its parsed content, in which only the lines of the entries that change differ; if
// nothing differs no file is touched. With `relativize_paths`, file paths in the written cluster
// and user entries become relative to the directory of their file.
//
// The files are read again under the locks. Given `loaded`, the configuration that the caller
// loaded and changed into `config`, only the caller's own changes are written, so that entries
// which another process wrote in the meantime stay; without it, the files are made to hold
// `config` as it is.
platform::base::Status ModifyConfig(const PathOptions& access, const Config& config,
                                    bool relativize_paths, const Config* loaded = nullptr);

// The value of a cluster entry's certificate-authority-data for a file of PEM certificates: the
// file's bytes in base64. The file must be a regular file of at most 1 MiB, of text only, with at
// least one whole certificate block.
platform::base::Result<std::string> CertificateAuthorityData(const platform::os::FileSystem& fs,
                                                             const std::string& path);

}  // namespace zeb::pkg::kubeconfig
