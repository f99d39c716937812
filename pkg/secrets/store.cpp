#include "pkg/secrets/store.h"

#include "pkg/secrets/credentials_file.h"
#include "pkg/token/cache.h"
#include "pkg/token/identity.h"
#include "pkg/token/token.h"
#include "platform/base/strings.h"
#include "platform/keyring/keyring.h"
#include "platform/log/log.h"
#include "platform/os/file_lock.h"

namespace zeb::pkg::secrets {

namespace {

using pkg::token::Options;
using platform::base::Error;
using platform::base::Quote;

// Part of every keyring item's attributes and of every keyring match: with another value, items
// stored before would no longer be found or removed.
constexpr char kProgram[] = "zeb-iam-authenticator";
// A file of secrets is a few lines per identity; anything this large is not one.
constexpr size_t kMaxCredentialsBytes = 1 << 20;
// How long a write waits for another run's write of the credentials file.
constexpr std::chrono::seconds kCredentialsLockWait{10};

// The key of the credentials file, and the keyring's "kind" attribute.
std::string_view FileKey(SecretKind kind) {
  // The file spells the key with underscores, the keyring with hyphens. Both spellings are stored
  // data, so a change to either leaves existing entries unmatched.
  return kind == SecretKind::kPassword ? "password" : "secret_access_key";
}
std::string_view KeyringKind(SecretKind kind) {
  return kind == SecretKind::kPassword ? "password" : "secret-access-key";
}

std::optional<SecretKind> KindOfFileKey(std::string_view key) {
  if (key == FileKey(SecretKind::kPassword)) return SecretKind::kPassword;
  if (key == FileKey(SecretKind::kSecretAccessKey)) return SecretKind::kSecretAccessKey;
  return std::nullopt;
}

std::optional<SecretKind> KindOfKeyringKind(std::string_view kind) {
  if (kind == KeyringKind(SecretKind::kPassword)) return SecretKind::kPassword;
  if (kind == KeyringKind(SecretKind::kSecretAccessKey)) return SecretKind::kSecretAccessKey;
  return std::nullopt;
}

// ~/.zeb/credentials: read with a bound and without following a link, written by replacing it
// whole (mode 0600) under a lock, in ~/.zeb only while that is a directory of this user that no
// one else may write.
class FileStore : public SecretStore {
 public:
  FileStore(std::string dir, const platform::os::FileSystem& fs)
      : dir_(std::move(dir)),
        path_(platform::os::JoinPath({dir_, "credentials"})),
        lock_path_(path_ + ".lock"),
        fs_(fs) {}

  std::string Describe() const override {
    // The path comes from the home directory, so control characters in it are escaped before it
    // reaches a message.
    return "the credentials file " + platform::base::EscapeControl(path_);
  }

  platform::base::Result<std::optional<std::string>> Get(const SecretRef& ref) override {
    auto text = Read();
    if (!text.ok()) return text.error();
    if (!*text) return std::optional<std::string>();
    std::optional<std::string> secret = (*text)->Get(ref.identity, FileKey(ref.kind));
    if (!secret && ref.earlier) secret = (*text)->Get(*ref.earlier, FileKey(ref.kind));
    return secret;
  }

  platform::base::Status Put(const SecretRef& ref, const std::string& secret) override {
    // A directory that exists already has to count as success here, since every later Put passes
    // this line too. Whether it is private is checked by Read, before anything is written to the
    // credentials file.
    if (auto made = fs_.Mkdir(dir_, 0700); !made.ok()) return made;
    // Held until the method returns. Reading before the lock was taken would let two runs start
    // from the same text, and the later write would drop the other's entry.
    auto lock = Lock();
    if (!lock.ok()) return lock.error();
    auto text = Read();
    if (!text.ok()) return text.error();
    CredentialsText file = *text ? std::move(**text) : CredentialsText();
    if (auto set = file.Set(ref.identity, FileKey(ref.kind), secret); !set.ok()) return set;
    return Write(file);
  }

  platform::base::Result<std::vector<SecretRef>> Remove(
      const std::optional<SecretRef>& ref) override {
    bool exists = false;
    if (!platform::os::IsPrivateDir(fs_, dir_, /*follow=*/true, &exists)) return NotPrivate();
    if (!exists) return std::vector<SecretRef>();
    auto lock = Lock();
    if (!lock.ok()) return lock.error();
    auto text = Read();
    if (!text.ok()) return text.error();
    if (!*text) return std::vector<SecretRef>();
    std::vector<SecretRef> removed;
    auto remove = [&](const std::optional<std::string>& section,
                      const std::vector<std::string_view>& keys) {
      for (const auto& [name, key] : (*text)->Remove(section, keys)) {
        removed.push_back({name, *KindOfFileKey(key)});
      }
    };
    if (!ref) {
      remove(std::nullopt, {FileKey(SecretKind::kPassword), FileKey(SecretKind::kSecretAccessKey)});
    } else {
      remove(ref->identity, {FileKey(ref->kind)});
      if (ref->earlier) remove(*ref->earlier, {FileKey(ref->kind)});
    }
    if (removed.empty()) return removed;
    platform::base::Status written = (*text)->Empty() ? fs_.Remove(path_) : Write(**text);
    if (!written.ok()) return written.error();
    return removed;
  }

 private:
  Error NotPrivate() const {
    return Error(platform::base::EscapeControl(dir_) +
                 " is not a directory of this user that only this user may write; the "
                 "credentials file is not used there");
  }

  // Acquire can succeed without the lock being held, when the wait ran out; that is made an error
  // here, so callers need to check only ok(). The 10 s in the message is plain text and has to
  // follow kCredentialsLockWait.
  platform::base::Result<platform::os::FileLock> Lock() const {
    auto lock = platform::os::FileLock::Acquire(lock_path_, kCredentialsLockWait, fs_);
    if (!lock.ok()) return lock.error();
    if (!lock->Held()) {
      return Error("another run kept " + platform::base::EscapeControl(lock_path_) +
                   " locked for more than 10 s");
    }
    return lock;
  }

  // Nothing when there is no file.
  platform::base::Result<std::optional<CredentialsText>> Read() const {
    bool exists = false;
    if (!platform::os::IsPrivateDir(fs_, dir_, /*follow=*/true, &exists)) return NotPrivate();
    if (!exists) return std::optional<CredentialsText>();
    auto st = fs_.Lstat(path_);
    if (!st.ok()) return st.error();
    if (!*st) return std::optional<CredentialsText>();
    if (!(*st)->IsRegular()) {
      return Error(Describe() +
                   " is not a regular file (a link is neither followed nor replaced): remove it");
    }
    if (!(*st)->OwnedByCurrentUser() || ((*st)->permissions & 077) != 0) {
      return Error(Describe() + " may be read or written by other users than its owner (" +
                   platform::base::Format("mode %04o", (*st)->permissions) +
                   "): make it this user's with mode 0600");
    }
    platform::os::ReadOptions options;
    options.max_bytes = kMaxCredentialsBytes;
    options.follow_links = false;
    auto data = fs_.ReadFile(path_, options);
    if (!data.ok()) return data.error();
    auto parsed = CredentialsText::Parse(*data);
    if (!parsed.ok()) return parsed.error().Prefixed(Describe() + ", ");
    return std::optional<CredentialsText>(std::move(*parsed));
  }

  platform::base::Status Write(const CredentialsText& file) const {
    platform::os::ReplaceOptions replace;
    replace.mode = 0600;
    replace.keep_existing = false;
    replace.follow_links = false;
    return fs_.ReplaceFile(path_, file.Render(), replace);
  }

  // The order of these fields matters: members are initialised as declared, path_ is built from
  // dir_, and lock_path_ from path_. The lock is a file of its own because path_ is replaced on
  // each write, and a lock on it would stay with the old file.
  std::string dir_;
  std::string path_;
  std::string lock_path_;
  // Only a reference, so the file system must outlive the store.
  const platform::os::FileSystem& fs_;
};

constexpr char kAttrApplication[] = "application";
constexpr char kAttrIdentity[] = "identity";
constexpr char kAttrKind[] = "kind";

// --secret-store=prompt: the secret is kept nowhere. It is asked for when a token must be
// fetched, of the person at the terminal that the client ran this in, and used for that fetch.
class PromptStore : public SecretStore {
 public:
  explicit PromptStore(const StoreEnv& env) : may_ask_(env.may_ask), ask_(env.ask) {}

  std::string Describe() const override { return "the terminal (--secret-store=prompt)"; }

  platform::base::Result<std::optional<std::string>> Get(const SecretRef& ref) override {
    const std::string what(SecretKindText(ref.kind));
    if (!may_ask_ || !may_ask_() || !ask_) {
      return Error(
          "there is no one to ask: kubectl (1.22 and later) lets a credential plugin ask only when "
          "it runs in a terminal, with standard input a terminal. Run kubectl in a terminal, or "
          "keep the " +
          what + " with generate-kubeconfig --secret-store=file or --secret-store=keyring");
    }
    auto answer = ask_(std::string(kProgram) + ": " + what + " for " + ref.identity + ": ");
    if (!answer.ok()) return answer.error();
    if (answer->empty()) return Error("no " + what + " was typed");
    return std::optional<std::string>(std::move(*answer));
  }

  platform::base::Status Put(const SecretRef&, const std::string&) override {
    return platform::base::OkStatus();
  }

  platform::base::Result<std::vector<SecretRef>> Remove(const std::optional<SecretRef>&) override {
    return std::vector<SecretRef>();
  }

 private:
  std::function<bool()> may_ask_;
  std::function<platform::base::Result<std::string>(const std::string&)> ask_;
};

// Items of the Secret Service with the attributes application (this program), identity and kind.
class KeyringStore : public SecretStore {
 public:
  // may_prompt is asked once, here, and the answer holds for the life of the store. An empty
  // function would throw if called, so it is tested first and counts as no.
  explicit KeyringStore(const StoreEnv& env)
      : keyring_(platform::keyring::KeyringOptions{
            .schema = "example.cloud.ZebIamAuthenticator",
            .attribute_names = {kAttrApplication, kAttrIdentity, kAttrKind},
            .timeout = env.keyring_timeout,
            .may_prompt = env.may_prompt && env.may_prompt(),
            .library = env.keyring_library,
            .env = env.env}) {}

  std::string Describe() const override { return std::string(platform::keyring::KeyringName()); }

  platform::base::Result<std::optional<std::string>> Get(const SecretRef& ref) override {
    auto secret = keyring_.Lookup(Attributes(ref.identity, ref.kind));
    if (!secret.ok() || *secret || !ref.earlier) return secret;
    return keyring_.Lookup(Attributes(*ref.earlier, ref.kind));
  }

  platform::base::Status Put(const SecretRef& ref, const std::string& secret) override {
    return keyring_.Store(Attributes(ref.identity, ref.kind),
                          std::string(kProgram) + ": " + std::string(SecretKindText(ref.kind)) +
                              " of " + ref.identity,
                          secret);
  }

  platform::base::Result<std::vector<SecretRef>> Remove(
      const std::optional<SecretRef>& ref) override {
    std::vector<platform::keyring::Attributes> matches;
    if (!ref) {
      matches.push_back({{kAttrApplication, kProgram}});
    } else {
      matches.push_back(Attributes(ref->identity, ref->kind));
      if (ref->earlier) matches.push_back(Attributes(*ref->earlier, ref->kind));
    }
    std::vector<SecretRef> refs;
    for (const platform::keyring::Attributes& match : matches) {
      auto removed = keyring_.Remove(match);
      if (!removed.ok()) return removed.error();
      for (const platform::keyring::Attributes& item : *removed) {
        SecretRef removed_ref;
        for (const auto& [name, value] : item) {
          if (name == kAttrIdentity) removed_ref.identity = value;
          if (name == kAttrKind) {
            removed_ref.kind = KindOfKeyringKind(value).value_or(SecretKind::kPassword);
          }
        }
        refs.push_back(std::move(removed_ref));
      }
    }
    return refs;
  }

 private:
  static platform::keyring::Attributes Attributes(const std::string& identity, SecretKind kind) {
    return {{kAttrApplication, kProgram},
            {kAttrIdentity, identity},
            {kAttrKind, std::string(KeyringKind(kind))}};
  }

  platform::keyring::Keyring keyring_;
};

// Gives a reference into opts, so that FillStoredSecret can write the secret through it and
// StoreSecret can read it.
std::string& SecretField(Options& opts, SecretKind kind) {
  return kind == SecretKind::kPassword ? opts.password : opts.secret_access_key;
}

const pkg::token::TokenOption& SecretOption(SecretKind kind) {
  return pkg::token::OptionOf(kind == SecretKind::kPassword ? &Options::password
                                                            : &Options::secret_access_key);
}

}  // namespace

std::string_view SecretKindText(SecretKind kind) {
  return kind == SecretKind::kPassword ? "password" : "secret access key";
}

namespace {

SecretKind SecretKindOf(pkg::token::Method method) {
  return method == pkg::token::Method::kAccessKey ? SecretKind::kSecretAccessKey
                                                  : SecretKind::kPassword;
}

SecretRef SecretRefOf(const pkg::token::SecretName& name, pkg::token::Method method) {
  return {name.name, SecretKindOf(method), name.earlier};
}

}  // namespace

SecretRef SecretOf(const pkg::token::Principal& who) { return SecretRefOf(who.secret, who.method); }

std::optional<LogoutTarget> LogoutIdentity(const Options& opts) {
  if (opts.access_key_id.empty() && opts.domain_name.empty()) return std::nullopt;
  // Logging out needs no secret: the access key ID alone names an access key.
  const pkg::token::Method method = pkg::token::StoredSecretMethod(opts);
  return LogoutTarget{pkg::token::IdentityOf(opts, method).user_id,
                      SecretRefOf(pkg::token::SecretNameOf(opts, method), method)};
}

platform::base::Result<std::unique_ptr<SecretStore>> OpenStore(StoreKind kind,
                                                               const StoreEnv& env) {
  switch (kind) {
    case StoreKind::kFile: {
      auto home = env.home_dir();
      if (!home.ok()) return home.error();
      return std::unique_ptr<SecretStore>(
          std::make_unique<FileStore>(platform::os::JoinPath({*home, ".zeb"}), *env.file_system));
    }
    case StoreKind::kKeyring:
      return std::unique_ptr<SecretStore>(std::make_unique<KeyringStore>(env));
    case StoreKind::kPrompt:
      return std::unique_ptr<SecretStore>(std::make_unique<PromptStore>(env));
    case StoreKind::kKubeconfig:
      break;
  }
  return Error("the kubeconfig keeps no secrets of its own");
}

bool ReadsStoredSecret(const Options& opts, const pkg::token::Principal& who) {
  // Without an account the options check says what is missing.
  return who.store != StoreKind::kKubeconfig &&
         !(opts.access_key_id.empty() && opts.domain_name.empty()) &&
         SecretOption(SecretKindOf(who.method)).Value(opts).empty();
}

platform::base::Status FillStoredSecret(Options& opts, const pkg::token::Principal& who,
                                        const StoreEnv& env) {
  if (!ReadsStoredSecret(opts, who)) return platform::base::OkStatus();
  const SecretRef ref = SecretOf(who);
  if (auto names = pkg::token::CheckNamesAreText(opts); !names.ok()) return names;

  auto store = OpenStore(who.store, env);
  if (!store.ok()) return store.error();
  const std::string what = std::string(SecretKindText(ref.kind));
  auto secret = (*store)->Get(ref);
  if (!secret.ok()) {
    return secret.error().Prefixed("cannot read the " + what + " of " + Quote(ref.identity) +
                                   " from " + (*store)->Describe() + ": ");
  }
  const pkg::token::TokenOption& option = SecretOption(ref.kind);
  if (!*secret || (*secret)->empty()) {
    return Error("no " + what + " stored for " + Quote(ref.identity) + " in " +
                 (*store)->Describe() + "; store it with generate-kubeconfig --secret-store=" +
                 std::string(StoreName(who.store)) + " and --" + std::string(option.flag) +
                 ", or give --" + std::string(option.flag) + " or " + std::string(option.env));
  }
  SecretField(opts, ref.kind) = std::move(**secret);
  return platform::base::OkStatus();
}

platform::base::Status StoreSecret(const Options& opts, const pkg::token::Principal& who,
                                   const StoreEnv& env) {
  if (who.store == StoreKind::kKubeconfig) return platform::base::OkStatus();
  const SecretRef ref = SecretOf(who);
  Options copy = opts;
  const std::string& secret = SecretField(copy, ref.kind);
  const std::string instead =
      who.store == StoreKind::kKeyring ? "--secret-store=file" : "--secret-store=keyring";
  auto store = OpenStore(who.store, env);
  platform::base::Status stored =
      store.ok() ? (*store)->Put(ref, secret) : platform::base::Status(store.error());
  if (!stored.ok()) {
    return stored.error()
        .Prefixed("cannot store the " + std::string(SecretKindText(ref.kind)) + " of " +
                  Quote(ref.identity) + " in " +
                  (store.ok() ? (*store)->Describe() : std::string(StoreName(who.store))) + ": ")
        .WithNote("Nothing was written. Use " + instead +
                  ", or --secret-store=kubeconfig to keep the secret in the kubeconfig entry.");
  }
  // A token of the secret that was stored before would be served for up to 30 minutes.
  auto home = env.home_dir();
  auto ended =
      home.ok() ? pkg::token::RemoveCachedTokens(pkg::token::CacheRoot(*home), who.identity.user_id)
                : platform::base::Result<pkg::token::RemovedTokens>(home.error());
  if (!ended.ok() || !ended->failures.empty()) {
    LOG(WARNING) << "The cached token of " << Quote(ref.identity) << " stays until it expires: "
                 << (ended.ok() ? ended->failures.front() : ended.error()).message();
  }
  return platform::base::OkStatus();
}

}  // namespace zeb::pkg::secrets
