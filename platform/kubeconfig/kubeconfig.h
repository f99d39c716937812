// Kubernetes client configuration: the kubeconfig files named by the loading rules (an explicit
// file, the KUBECONFIG list or ${HOME}/.kube/config), merged into one in-memory document, and
// written back so that each changed entry lands in the file that holds it.
//
// Every entry keeps the YAML node it was read from. Writing starts from that node and changes
// only the fields that differ, so settings this library does not model (extensions, unknown
// keys, exec options) keep their content.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace zeb::platform::kubeconfig {

struct ExecEnvVar {
  std::string name;
  std::string value;
  bool operator==(const ExecEnvVar&) const = default;
};

// The exec section of a user entry: a program that prints an ExecCredential document.
struct ExecConfig {
  std::string apiVersion;
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  // The section as read; null for a new one. Never changed in place.
  YAML::Node node;
};

struct Cluster {
  // The file the entry came from; empty for a new entry. Not written.
  std::string LocationOfOrigin;
  std::string server;
  bool insecureSkipTLSVerify = false;
  std::string certificateAuthority;
  std::string certificateAuthorityData;
  YAML::Node node;  // the entry's "cluster" mapping as read; null for a new entry
};

struct AuthInfo {
  std::string LocationOfOrigin;
  std::string clientCertificate;
  std::string clientKey;
  std::string tokenFile;
  std::optional<ExecConfig> exec;
  // Not written: the entry carries a credential, so the file that receives it must not be
  // readable by group or others.
  bool holdsSecret = false;
  YAML::Node node;  // the entry's "user" mapping as read
};

struct Context {
  std::string LocationOfOrigin;
  std::string cluster;
  std::string user;
  std::string namespaceName;
  YAML::Node node;  // the entry's "context" mapping as read
};

struct Config {
  std::map<std::string, Cluster> clusters;
  std::map<std::string, AuthInfo> authInfos;
  std::map<std::string, Context> contexts;
  std::string currentContext;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Where kubeconfig files are read from and written to.
struct PathOptions {
  std::string globalFile;  // ${HOME}/.kube/config
  std::string envVar = "KUBECONFIG";
  std::string explicitFileFlag = "kubeconfig";
  std::string explicitPath;  // the explicit file; empty when none was named
  EnvLookup env;

  // The paths of the list variable: split at ":", empty and repeated paths dropped.
  std::vector<std::string> GetEnvVarFiles() const;
  // The files that loading reads, in precedence order: the explicit file alone, else the list
  // variable's paths, else the home file.
  std::vector<std::string> GetLoadingPrecedence() const;
  bool IsExplicitFile() const { return !explicitPath.empty(); }
  // Where new entries and the current context go: the explicit file; else the list's only
  // path, its first existing file or its last file; else the home file.
  std::string GetDefaultFilename() const;
  // The merged document of every file of the loading list. Where several files define the same
  // name or a current context, the earlier file wins. Missing files are skipped (a missing
  // explicit file loads as empty). Relative paths inside the files are kept as written.
  platform::base::Result<Config> GetStartingConfig() const;
};

// Path options of the home file and KUBECONFIG, read from `env` (the process environment when
// not given).
PathOptions NewDefaultPathOptions(EnvLookup env = nullptr);

// Writes back what differs between `config` and the files of the loading list, holding a lock
// file for each of them. An entry with an origin goes into that file; an entry without one and
// the current context go into the default file. Each file written is rewritten whole from its
// parsed content; if nothing differs no file is touched. With `relativizePaths`, file paths in
// the written cluster and user entries become relative to the directory of their file.
//
// The files are read again under the locks. Given `loaded`, the configuration that the caller
// loaded and changed into `config`, only the caller's own changes are written, so that entries
// which another process wrote in the meantime stay; without it, the files are made to hold
// `config` as it is.
platform::base::Status ModifyConfig(const PathOptions& access, const Config& config,
                                    bool relativizePaths, const Config* loaded = nullptr);

// Reads one kubeconfig file; every entry gets `path` as its origin. A missing file reads as an
// empty document.
platform::base::Result<Config> LoadFromFile(const std::string& path);

// The YAML text of a node, keeping quoted scalars quoted so they read back as text.
std::string EmitYAML(const YAML::Node& node);

}  // namespace zeb::platform::kubeconfig
