// Writes the manual pages and the bash and zsh completion of zeb-iam-authenticator from its
// command tree. Run at build time: docgen OUTPUT-FOLDER.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "cmd/complete.h"
#include "cmd/docgen/docgen.h"
#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/options/options.h"
#include "cmd/root.h"
#include "pkg/secrets/store.h"
#include "pkg/token/options.h"
#include "pkg/util/logs/logs.h"
#include "pkg/version/version.h"

namespace zeb::cmd::docgen {
namespace {

// A roff fragment that Prose joins end to end with its neighbours. Each piece must therefore open
// with a request such as .TP and end in a line break, because roff recognises a request only at
// the start of a line. Backslashes are doubled for C++: \\fB reaches the page as \fB, which
// switches to bold, and \\- as \-, a minus sign that can be copied into a shell.
const char kTokenFiles[] =
    ".TP\n"
    ".I ~/.zeb/cache/IDENTITY/token.json\n"
    "The token cache: one file per identity (mode 0600, in a folder of mode 0700), served for 30 "
    "minutes, written by replacing the file. Turned off by \\fB\\-\\-cache=false\\fR. Here ~ is "
    "the home directory of the user database's entry for the user; \\fBHOME\\fR counts only "
    "where there is no entry.\n"
    ".TP\n"
    ".I ~/.zeb/cache/IDENTITY/failure.json\n"
    "The last failed fetch. After IAM rejected the credentials, the same secret is not sent again "
    "for 15 minutes (a changed one is); remove this file to try again at once.\n";

const char kSecretFiles[] =
    ".TP\n"
    ".I ~/.zeb/credentials\n"
    "The secrets of \\fB\\-\\-secret\\-store=file\\fR (mode 0600, replaced whole): one "
    "section per identity, \\fB[DOMAIN/USER/PROJECT]\\fR or \\fB[KEY_ID/PROJECT]\\fR (a "
    "project given by ID as #ID; %, / and # inside a name written %25, %2F and %23), with the "
    "line \\fBpassword = ...\\fR or \\fBsecret_access_key = ...\\fR. A value is taken as "
    "written, blanks around it dropped; one that starts or ends with a blank, starts with a "
    "double quote or holds # or ; is written in double quotes, inside which \\e\" and \\e\\e "
    "stand for a quote and a backslash. Lines starting with # or ; are comments. Line breaks "
    "cannot be stored. A byte order mark at the start and CR LF line ends are read and kept; a "
    "NUL, a carriage return elsewhere than before a line's end, or a second section of one name "
    "is refused, naming the line. Other sections, keys and comments stay when the file is "
    "rewritten.\n"
    ".TP\n"
    "The desktop keyring\n"
    "The secrets of \\fB\\-\\-secret\\-store=keyring\\fR: items of the Secret Service "
    "(org.freedesktop.secrets on the D\\-Bus session bus) with the attributes "
    "application=zeb\\-iam\\-authenticator, identity=DOMAIN/USER/PROJECT or KEY_ID/PROJECT (as "
    "in the credentials file) and kind=password or "
    "secret\\-access\\-key. Each call is given 5 seconds; a locked collection is unlocked "
    "through the service's prompt only when standard input is a terminal.\n"
    ".TP\n"
    "No file: the prompt\n"
    "With \\fB\\-\\-secret\\-store=prompt\\fR the secret is kept nowhere. When a token must be "
    "fetched, it is asked for on the terminal (the question on standard error, the answer not "
    "echoed) and used for that fetch only; a cached token is served without a question. It is "
    "asked only when kubectl says so in \\fBKUBERNETES_EXEC_INFO\\fR (its interactive request, "
    "from kubectl 1.22 on) and standard input is a terminal; otherwise the run fails at once, "
    "before any request.\n";

const char kKubeconfigFiles[] =
    ".TP\n"
    ".I ~/.kube/config\n"
    "The kubeconfig file written when neither \\fB\\-\\-kubeconfig\\fR nor \\fBKUBECONFIG\\fR "
    "names one.\n"
    ".TP\n"
    ".I FILE.lock\n"
    "A lock file beside each kubeconfig file, held while the files are written and removed "
    "afterwards, also by a run that SIGINT, SIGTERM, SIGQUIT or SIGHUP ends. One left behind by "
    "a process killed outright is taken over by the next run on this host, but kubectl will not "
    "write while it exists: remove it by hand.\n";

// Left off the logout page, while the other three pages carry it as the last of their file
// entries.
const char kLogFiles[] =
    ".TP\n"
    "Log files\n"
    "Written only when \\fB\\-\\-logtostderr=false\\fR: every line to the file named by "
    "\\fB\\-\\-log_file\\fR, else one file per severity in \\fB\\-\\-log_dir\\fR, else in "
    "\\fB$TMPDIR\\fR, else in \\fI/tmp\\fR.\n";

// On the line for the proxy variables, .BR alternates bold and roman between its arguments, so the
// names come out bold and the quoted commas plain. The quotes keep the blank after each comma
// inside its argument.
const char kCommonEnvironment[] =
    ".TP\n"
    ".B HOME\n"
    "The folder of the default kubeconfig, \\fI$HOME/.kube/config\\fR. The token cache is in the "
    "home directory of the user database's entry for the user; \\fBHOME\\fR (with a non\\-empty "
    "\\fBUSER\\fR) takes its place only where the user database has no entry.\n"
    ".TP\n"
    ".B USER\n"
    "Used in the names of log files, and with \\fBHOME\\fR where the user database has no entry "
    "for the user.\n"
    ".TP\n"
    ".B TMPDIR\n"
    "Where log files go when no \\fB\\-\\-log_dir\\fR is given.\n"
    ".TP\n"
    ".BR HTTPS_PROXY \", \" HTTP_PROXY \", \" NO_PROXY\n"
    "(or in lower case) The proxy for the password method's request to the IAM endpoint.\n";

// Kept apart from the common list so that it can be put in front of it on just the two pages that
// speak of kubeconfig files.
const char kKubeconfigEnvironment[] =
    ".TP\n"
    ".B KUBECONFIG\n"
    "A list of kubeconfig files separated by colons, used when \\fB\\-\\-kubeconfig\\fR is not "
    "given.\n";

const char kTokenExamples[] =
    ".PP\n"
    "Get a token with a password:\n"
    ".PP\n"
    ".RS 4\n.nf\n"
    "zeb\\-iam\\-authenticator token \\-\\-domain\\-name=ACCOUNT \\-\\-password=*** \\e\n"
    "    \\-\\-project\\-name=PROJECT\n"
    ".fi\n.RE\n"
    ".PP\n"
    "Get a token with an access\\-key pair, printing the bare token:\n"
    ".PP\n"
    ".RS 4\n.nf\n"
    "zeb\\-iam\\-authenticator token \\-\\-ak=KEY_ID \\-\\-sk=*** \\e\n"
    "    \\-\\-iam\\-endpoint=https://iam.REGION.cloud.example \\-\\-token\\-only\n"
    ".fi\n.RE\n";

const char kKubeconfigExamples[] =
    ".PP\n"
    "Add the entries of a ZEB endpoint to the default kubeconfig, with an access\\-key pair:\n"
    ".PP\n"
    ".RS 4\n.nf\n"
    "zeb\\-iam\\-authenticator generate\\-kubeconfig \\e\n"
    "    \\-\\-zeb\\-endpoint=https://zeb.REGION.cloud.example \\-\\-ak=*** \\-\\-sk=***\n"
    ".fi\n.RE\n"
    ".PP\n"
    "Write another kubeconfig file without getting a token first:\n"
    ".PP\n"
    ".RS 4\n.nf\n"
    "zeb\\-iam\\-authenticator generate\\-kubeconfig \\e\n"
    "    \\-\\-zeb\\-endpoint=https://zeb.REGION.cloud.example \\e\n"
    "    \\-\\-domain\\-name=ACCOUNT \\-\\-password=*** \\e\n"
    "    \\-\\-kubeconfig=./zeb.yaml \\-\\-validation=false\n"
    ".fi\n.RE\n";

std::map<std::string, PageProse> Prose() {
  std::map<std::string, PageProse> prose;
  prose["zeb-iam-authenticator"] = {
      ".PP\n"
      "The \\fBtoken\\fR command prints a bearer token of the Orvane cloud's IAM service as a "
      "Kubernetes ExecCredential; \\fBgenerate\\-kubeconfig\\fR writes kubeconfig entries whose "
      "user runs \\fBtoken\\fR, so that \\fBkubectl\\fR gets a fresh token whenever it needs "
      "one.\n",
      std::string(kKubeconfigEnvironment) + kCommonEnvironment,
      std::string(kTokenFiles) + kKubeconfigFiles + kLogFiles,
      ".PP\nShow the version:\n.PP\n.RS 4\n.nf\nzeb\\-iam\\-authenticator "
      "\\-\\-version\n.fi\n.RE\n" +
          std::string(kTokenExamples)};
  prose["zeb-iam-authenticator-token"] = {
      ".PP\n"
      "With an access key ID and a secret access key, the token request is signed with the "
      "KXR\\-HMAC\\-SHA256 scheme; otherwise the domain name, user name and password are sent "
      "(the password method of the OpenStack Identity API v3). The token is scoped to the project "
      "given by ID or by name, kept in the cache for 30 minutes, and printed on standard output as "
      "an ExecCredential document (client.authentication.k8s.io/v1beta1), or bare with "
      "\\fB\\-\\-token\\-only\\fR.\n",
      kCommonEnvironment, std::string(kTokenFiles) + kSecretFiles + kLogFiles, kTokenExamples};
  prose["zeb-iam-authenticator-generate-kubeconfig"] = {
      ".PP\n"
      "The region is the second of the four labels of the ZEB endpoint's host; the entries are "
      "named zeb\\-cluster\\-REGION, zeb\\-user\\-REGION\\-IDENTITY and "
      "zeb\\-context\\-REGION\\-IDENTITY. The password or secret key goes into the env list of "
      "the user entry, never on its command line, and a kubeconfig file that holds it is kept at "
      "mode 0600; with \\fB\\-\\-secret\\-store=file\\fR or \\fBkeyring\\fR it is stored "
      "there instead, before the kubeconfig is written, and the entry names the store and holds "
      "no secret. Unless \\fB\\-\\-validation=false\\fR, one token is got first, to prove the "
      "credentials; without it the secret is stored unproven, in place of the one stored before, "
      "and a warning says so.\n"
      ".PP\n"
      "The user entry runs this program by its name, which kubectl looks up in its PATH, or with "
      "\\fB\\-\\-exec\\-absolute\\-path\\fR by its absolute path, for tools that run kubectl "
      "without the shell's PATH. It carries an install hint, which kubectl shows when it cannot "
      "run the program.\n",
      std::string(kKubeconfigEnvironment) + kCommonEnvironment,
      std::string(kKubeconfigFiles) + kTokenFiles + kSecretFiles + kLogFiles, kKubeconfigExamples};
  prose["zeb-iam-authenticator-logout"] = {
      ".PP\n"
      "It prints a line for each thing removed, or that there was nothing, and exits with status "
      "0 unless something could not be removed. The desktop keyring is not searched when there "
      "is no D\\-Bus session bus.\n",
      kCommonEnvironment, std::string(kTokenFiles) + kSecretFiles,
      ".PP\nLog out of an access key in the region's project:\n.PP\n.RS 4\n.nf\n"
      "zeb\\-iam\\-authenticator logout \\-\\-ak=KEY_ID \\e\n"
      "    \\-\\-iam\\-endpoint=https://iam.REGION.cloud.example\n"
      ".fi\n.RE\n"
      ".PP\nRemove every cached token and stored secret:\n.PP\n.RS 4\n.nf\n"
      "zeb\\-iam\\-authenticator logout \\-\\-all\n.fi\n.RE\n"};
  return prose;
}

// Replaces the whole file and reports a failure on standard error itself, so the caller only has
// to keep the result.
bool Write(const std::filesystem::path& path, const std::string& text) {
  // Binary mode writes line breaks as they are on any platform, and a file that cannot be opened
  // leaves the stream failed, which the check further down catches.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the stream must be tested after it: a full disk may show up
  // only here, when the last bytes are written out.
  out.close();
  if (!out) {
    std::cerr << "docgen: cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: docgen OUTPUT-FOLDER\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir / "man", ec);
  std::filesystem::create_directories(dir / "completion", ec);

  // The complete program's tree, with every command's flags.
  cmd::App app({"zeb-iam-authenticator"}, kCompleteCommands);
  platform::cli::Command& root = app.Root();
  // A help request completes the tree as every run does: help flags, the version flag and the
  // help command.
  std::ostringstream help;
  if (!root.Execute({"--help"}, help, help).ok()) {
    std::cerr << "docgen: " << help.str();
    return 1;
  }

  PageInfo info{pkg::version::kZebVersion, std::string(pkg::version::kBuildDate).substr(0, 10)};
  EnvLookup env = [](std::string_view flag) {
    return std::string(options::EnvironmentVariable(flag));
  };
  std::map<std::string, PageProse> prose = Prose();
  bool ok = true;
  for (platform::cli::Command* c : PageCommands(root)) {
    std::string name = PageName(*c);
    ok = Write(dir / "man" / (name + ".1"), ManPage(*c, info, prose[name], env)) && ok;
  }
  PathFlags paths;
  for (const options::CommandOption& o : kubeconfig::CommandOptions()) {
    if (o.kind == options::CommandOption::Kind::kFile) paths.files.emplace_back(o.flag);
  }
  paths.choices.emplace_back(
      pkg::token::OptionOf(&pkg::token::Options::secret_store).flag,
      std::vector<std::string>(pkg::secrets::kStoreNames.begin(), pkg::secrets::kStoreNames.end()));
  for (const pkg::util::logs::LoggerFlag& f : pkg::util::logs::LoggerFlags()) {
    if (f.names == pkg::util::logs::LoggerFlag::Names::kFile) paths.files.push_back(f.name);
    if (f.names == pkg::util::logs::LoggerFlag::Names::kDirectory) {
      paths.directories.push_back(f.name);
    }
  }
  ok = Write(dir / "completion" / (root.Name() + ".bash"), BashCompletion(root, paths)) && ok;
  ok = Write(dir / "completion" / ("_" + root.Name()), ZshCompletion(root, paths)) && ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace zeb::cmd::docgen

int main(int argc, char** argv) { return zeb::cmd::docgen::Main(argc, argv); }
