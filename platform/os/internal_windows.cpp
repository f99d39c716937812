#include "platform/os/internal_windows.h"

#include <aclapi.h>

#include "platform/os/wide_text.h"

namespace zeb::platform::os::internal {

std::wstring Wide(std::string_view utf8) { return Widen(utf8).value_or(std::wstring()); }

std::string Utf8(std::wstring_view wide) { return Narrow(wide); }

PSID CurrentUser() {
  // The process's user does not change while it runs: asked once.
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> buf;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return buf;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size != 0 && ::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
      PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
      buf.resize(::GetLengthSid(sid));
      ::CopySid(static_cast<DWORD>(buf.size()), buf.data(), sid);
    }
    ::CloseHandle(token);
    return buf;
  }();
  return user.empty() ? nullptr : const_cast<unsigned char*>(user.data());
}

OwnerOnlySecurity::OwnerOnlySecurity() {
  PSID user = CurrentUser();
  if (user == nullptr) return;
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user);
  acl_.resize(size);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  ok_ = ::InitializeAcl(acl, size, ACL_REVISION) &&
        ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user) &&
        ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

namespace {

bool IsTrusted(PSID sid, PSID user) {
  if (::EqualSid(sid, user)) return true;
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    if (::IsWellKnownSid(sid, type)) return true;
  }
  return false;
}

}  // namespace

uint32_t OthersBits(const ACL* dacl, PSID user) {
  constexpr uint32_t kAll = 077, kRead = 044, kWrite = 022;
  // The rights a reader of a POSIX file of mode 0644 has: its data, attributes and security
  // descriptor, and running it or listing and entering a folder.
  constexpr ACCESS_MASK kReading = FILE_READ_DATA | FILE_READ_EA | FILE_EXECUTE |
                                   FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE |
                                   GENERIC_READ | GENERIC_EXECUTE;
  if (dacl == nullptr || user == nullptr) return kAll;
  uint32_t bits = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, &ace)) return kAll;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // A denial takes nothing away from the owner's privacy; an ACE for children only grants
    // nothing here.
    const bool denial = header->AceType == ACCESS_DENIED_ACE_TYPE;
    if (denial || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return kAll;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Mask == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (IsTrusted(sid, user)) continue;
    bits |= (allowed->Mask & ~kReading) != 0 ? kRead | kWrite : kRead;
  }
  return bits;
}

}  // namespace zeb::platform::os::internal
