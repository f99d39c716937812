#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <cstring>
#include <memory>

#include "platform/base/strings.h"
#include "platform/keyring/keyring.h"
#include "platform/os/internal_windows.h"
#include "platform/os/wide_text.h"

namespace zeb::platform::keyring {

namespace {

using platform::base::Error;
using platform::os::SystemErrorText;
using platform::os::internal::Utf8;
using platform::os::internal::Wide;

// The largest secret of a generic credential (CRED_MAX_CREDENTIAL_BLOB_SIZE of today's Windows;
// MinGW's header still has the smaller limit of old versions).
constexpr DWORD kMaxSecretBytes = 5 * 512;

// What the Credential Manager gives back, freed with CredFree; a secret in it is wiped first.
struct CredentialFree {
  void operator()(CREDENTIALW* c) const {
    if (c->CredentialBlob != nullptr) SecureZeroMemory(c->CredentialBlob, c->CredentialBlobSize);
    CredFree(c);
  }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialFree>;

struct CredentialListFree {
  void operator()(CREDENTIALW** list) const { CredFree(list); }
};

// A copy of a secret that is wiped when it goes.
class WipedBytes {
 public:
  explicit WipedBytes(const std::string& secret) : bytes_(secret.begin(), secret.end()) {}
  ~WipedBytes() {
    if (!bytes_.empty()) SecureZeroMemory(bytes_.data(), bytes_.size());
  }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  BYTE* data() { return reinterpret_cast<BYTE*>(bytes_.data()); }
  DWORD size() const { return static_cast<DWORD>(bytes_.size()); }

 private:
  std::vector<char> bytes_;
};

Error Failed(std::string_view what, DWORD code) {
  return Error("the Windows Credential Manager failed to " + std::string(what) + ": " +
               SystemErrorText(code));
}

// Target names compare without regard to case, so every byte but lower-case letters, digits and
// "-._~" is written as %XX: two values that differ only in case, or that hold "/", "=" or "*",
// stay two names, and a name reads back into the values it was made of.
std::string Escape(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += platform::base::Format("%%%02X", c);
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// "<schema>/<name>=<value>/<name>=<value>...", the values escaped.
std::string TargetName(const std::string& schema, const Attributes& attributes) {
  std::string name = schema;
  for (const auto& [key, value] : attributes) name += "/" + Escape(key) + "=" + Escape(value);
  return name;
}

// The attributes that a target name of `schema` was made of; nothing for another name.
std::optional<Attributes> ParseTargetName(const std::string& schema, std::string_view name) {
  if (!name.starts_with(schema + "/")) return std::nullopt;
  Attributes out;
  for (const std::string& part : platform::base::Split(name.substr(schema.size() + 1), '/')) {
    const size_t eq = part.find('=');
    if (eq == std::string::npos) return std::nullopt;
    auto key = Unescape(std::string_view(part).substr(0, eq));
    auto value = Unescape(std::string_view(part).substr(eq + 1));
    if (!key || !value) return std::nullopt;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace

platform::base::Status Reachable(const platform::os::EnvLookup&) {
  return platform::base::OkStatus();
}

std::string_view KeyringName() { return "the Windows Credential Manager"; }

struct Keyring::Session {};

Keyring::Keyring(KeyringOptions options) : options_(std::move(options)) {}

Keyring::~Keyring() = default;

platform::base::Result<std::optional<std::string>> Keyring::Lookup(const Attributes& attributes) {
  const std::wstring target = Wide(TargetName(options_.schema, attributes));
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
    return Failed("read the secret", code);
  }
  Credential credential(raw);
  if (credential->CredentialBlobSize > kMaxSecretBytes) {
    return Error(platform::base::Format(
        "the Windows Credential Manager gave a secret of %lu bytes, more than the %lu it keeps",
        static_cast<unsigned long>(credential->CredentialBlobSize), kMaxSecretBytes));
  }
  return std::optional<std::string>(std::in_place,
                                    reinterpret_cast<const char*>(credential->CredentialBlob),
                                    credential->CredentialBlobSize);
}

platform::base::Status Keyring::Store(const Attributes& attributes, const std::string& label,
                                      const std::string& secret) {
  if (secret.size() > kMaxSecretBytes) {
    return Error(platform::base::Format(
        "the Windows Credential Manager keeps secrets of at most %lu bytes, and this one has %zu",
        kMaxSecretBytes, secret.size()));
  }
  std::wstring target = Wide(TargetName(options_.schema, attributes));
  // The comment is what the Credential Manager's window shows; it has a length limit of its own.
  std::wstring comment = Wide(label).substr(0, CRED_MAX_STRING_LENGTH - 1);
  WipedBytes blob(secret);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = comment.data();
  credential.CredentialBlobSize = blob.size();
  credential.CredentialBlob = blob.data();
  // This machine only: a roaming profile does not carry the secret elsewhere.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) return Failed("store the secret", GetLastError());
  return platform::base::OkStatus();
}

platform::base::Result<std::vector<Attributes>> Keyring::Remove(const Attributes& match) {
  const std::wstring filter = Wide(options_.schema + "/*");
  DWORD count = 0;
  CREDENTIALW** raw = nullptr;
  if (!CredEnumerateW(filter.c_str(), 0, &count, &raw)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::vector<Attributes>();
    return Failed("list the stored secrets", code);
  }
  std::unique_ptr<CREDENTIALW*, CredentialListFree> list(raw);
  std::vector<Attributes> removed;
  for (DWORD i = 0; i < count; ++i) {
    const CREDENTIALW& c = *list.get()[i];
    if (c.Type != CRED_TYPE_GENERIC || c.TargetName == nullptr) continue;
    auto attributes = ParseTargetName(options_.schema, Utf8(c.TargetName));
    if (!attributes) continue;
    bool matches = true;
    for (const auto& wanted : match) {
      bool found = false;
      for (const auto& have : *attributes) found = found || have == wanted;
      matches = matches && found;
    }
    if (!matches) continue;
    if (!CredDeleteW(c.TargetName, CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      // Removed meanwhile by another run.
      if (code == ERROR_NOT_FOUND) continue;
      return Failed("remove a secret", code);
    }
    Attributes named;
    for (const std::string& name : options_.attribute_names) {
      std::string value;
      for (const auto& [key, v] : *attributes) {
        if (key == name) value = v;
      }
      named.emplace_back(name, std::move(value));
    }
    removed.push_back(std::move(named));
  }
  return removed;
}

}  // namespace zeb::platform::keyring
