// The kubeconfig loader and merger. The input holds two files' texts, split at the first NUL.
// Each text that parses must read back the same after it is written out as YAML. Both files are
// then loaded through the KUBECONFIG list, merged, given the cluster, user and context entries
// that generate-kubeconfig sets, and written back: a second load must find the new entries as
// set, every other entry as it was, no lock file, and a private file for the credential.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/kubeconfig/document.h"
#include "platform/kubeconfig/kubeconfig.h"
#include "platform/os/os.h"

namespace {

using zeb::platform::kubeconfig::Config;

bool SameCluster(const zeb::platform::kubeconfig::Cluster& a,
                 const zeb::platform::kubeconfig::Cluster& b) {
  return a.server == b.server && a.insecureSkipTLSVerify == b.insecureSkipTLSVerify &&
         a.certificateAuthority == b.certificateAuthority &&
         a.certificateAuthorityData == b.certificateAuthorityData;
}

bool SameAuthInfo(const zeb::platform::kubeconfig::AuthInfo& a,
                  const zeb::platform::kubeconfig::AuthInfo& b) {
  if (a.clientCertificate != b.clientCertificate || a.clientKey != b.clientKey ||
      a.tokenFile != b.tokenFile || a.exec.has_value() != b.exec.has_value()) {
    return false;
  }
  return !a.exec ||
         (a.exec->apiVersion == b.exec->apiVersion && a.exec->command == b.exec->command &&
          a.exec->args == b.exec->args && a.exec->env == b.exec->env);
}

bool SameContext(const zeb::platform::kubeconfig::Context& a,
                 const zeb::platform::kubeconfig::Context& b) {
  return a.cluster == b.cluster && a.user == b.user && a.namespaceName == b.namespaceName;
}

template <typename Entry, typename Same>
bool SameEntries(const std::map<std::string, Entry>& a, const std::map<std::string, Entry>& b,
                 Same same) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, entry] : a) {
    auto it = b.find(name);
    if (it == b.end() || !same(entry, it->second)) return false;
  }
  return true;
}

bool SameConfig(const Config& a, const Config& b) {
  return SameEntries(a.clusters, b.clusters, SameCluster) &&
         SameEntries(a.authInfos, b.authInfos, SameAuthInfo) &&
         SameEntries(a.contexts, b.contexts, SameContext) && a.currentContext == b.currentContext;
}

// A directory of the run's own, removed when the run ends.
const std::string& WorkDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/kubeconfig-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) zeb::fuzz::Fail("no temporary directory");
    auto* d = new std::string(tmpl);  // never destroyed: the exit handler below needs it
    atexit([] { (void)std::system(("rm -rf " + WorkDir()).c_str()); });
    return d;
  }();
  return *dir;
}

void CheckRoundTrip(std::string_view text) {
  auto doc = zeb::platform::kubeconfig::ParseDocument("in-memory", text);
  if (!doc.ok() || doc->root.IsNull()) return;
  const std::string written = zeb::platform::kubeconfig::EmitYAML(doc->root);
  auto again = zeb::platform::kubeconfig::ParseDocument("in-memory", written);
  if (!again.ok()) zeb::fuzz::Fail("written YAML does not read back: " + again.error().message());
  zeb::fuzz::Check(SameConfig(doc->config, again->config),
                   "written YAML reads back different entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines::Get().Reset();
  std::string_view text = zeb::fuzz::AsText(data, size);
  size_t nul = text.find('\0');
  std::string_view first = text.substr(0, nul);
  std::string_view second = nul == std::string_view::npos ? "" : text.substr(nul + 1);
  CheckRoundTrip(first);
  CheckRoundTrip(second);

  const std::string a = WorkDir() + "/a", b = WorkDir() + "/b";
  ::unlink(b.c_str());
  zeb::fuzz::Check(zeb::platform::os::WriteFileAtomic(a, first, 0644).ok(),
                   "cannot write the first file");
  ::chmod(a.c_str(), 0644);
  if (nul != std::string_view::npos) {
    zeb::fuzz::Check(zeb::platform::os::WriteFileAtomic(b, second, 0644).ok(),
                     "cannot write the second file");
  }
  zeb::platform::kubeconfig::PathOptions access = zeb::platform::kubeconfig::NewDefaultPathOptions(
      [&](const std::string& name) -> std::optional<std::string> {
        if (name == "KUBECONFIG") return a + ":" + b;
        if (name == "HOME") return WorkDir();
        return std::nullopt;
      });
  auto loaded = access.GetStartingConfig();
  if (!loaded.ok()) return 0;

  Config config = *loaded;
  zeb::platform::kubeconfig::Cluster cluster;
  cluster.server = "https://zeb.fz.cloud.example";
  zeb::platform::kubeconfig::AuthInfo user;
  user.exec = zeb::platform::kubeconfig::ExecConfig{
      "client.authentication.k8s.io/v1beta1",
      "zeb-iam-authenticator",
      {"token", "--iam-endpoint=https://iam.fz.cloud.example"},
      {{"PASSWORD", "no: [secret"}},
      YAML::Node()};
  user.holdsSecret = true;
  zeb::platform::kubeconfig::Context context;
  context.cluster = "zeb-cluster-fz";
  context.user = "zeb-user-fz-dom";
  config.clusters["zeb-cluster-fz"] = cluster;
  config.authInfos["zeb-user-fz-dom"] = user;
  config.contexts["zeb-context-fz-dom"] = context;
  config.currentContext = "zeb-context-fz-dom";

  zeb::platform::base::Status written =
      zeb::platform::kubeconfig::ModifyConfig(access, config, true);
  zeb::fuzz::Check(
      ::access((a + ".lock").c_str(), F_OK) != 0 && ::access((b + ".lock").c_str(), F_OK) != 0,
      "a lock file was left behind");
  if (!written.ok())
    zeb::fuzz::Fail("a loaded configuration cannot be written: " + written.error().message());

  auto reloaded = access.GetStartingConfig();
  if (!reloaded.ok())
    zeb::fuzz::Fail("the written files do not load: " + reloaded.error().message());
  zeb::fuzz::Check(SameConfig(config, *reloaded),
                   "the written files hold other entries than were set");
  struct stat st {};
  zeb::fuzz::Check(::stat(a.c_str(), &st) == 0 && (st.st_mode & 077) == 0,
                   "the file that holds the credential is readable by others");
  return 0;
}
