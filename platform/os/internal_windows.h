// What the Windows twins of platform/os share: UTF-8 and UTF-16 at the edge of every wide call,
// the system's error, and the security of private files. Included by *_windows.cpp only.
#pragma once

#include <windows.h>
// <windows.h> names ReplaceFileA or ReplaceFileW so; FileSystem has a ReplaceFile of its own.
#undef ReplaceFile

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zeb::platform::os::internal {

// UTF-8 inside, UTF-16 for the system. A text that is not UTF-8 becomes empty, which names no
// file; UTF-16 that is not valid (a lone surrogate) becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

inline std::error_code LastError() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// The user of this process (its token's user SID); nullptr when the system does not say.
PSID CurrentUser();

// A security descriptor whose DACL grants full access to the current user alone and inherits
// nothing, for files and directories that must be private from their creation on.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  // nullptr when it could not be built: the caller then fails rather than create a file that
  // others may read.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }
  PACL Dacl() { return ok_ ? reinterpret_cast<PACL>(acl_.data()) : nullptr; }

 private:
  bool ok_ = false;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// What `dacl` grants to anyone but `user`, SYSTEM and the administrators, as POSIX group and other
// bits: 044 for reading (data, attributes, the DACL itself) or running, 022 for any other right,
// all of which count as writing. A missing DACL grants everyone everything (077); an entry of a
// kind not read here counts as granting everything too.
uint32_t OthersBits(const ACL* dacl, PSID user);

// Whether `dacl` grants access to nobody but `user`, SYSTEM and the administrators: what POSIX
// calls a file without group or other bits.
inline bool GrantsOnlyTo(const ACL* dacl, PSID user) { return OthersBits(dacl, user) == 0; }

}  // namespace zeb::platform::os::internal
