/*
 * Creates Windows folders for tests: one owned by the account whose SID is kUserSid with full
 * control for Everyone, and a directory junction. MakeForeignFolder applies a security descriptor
 * at creation, then sets the DACL again by name; MakeJunction creates an empty directory and
 * writes a mount-point reparse buffer into it.
 */
#include "support/foreign_folder_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstring>

#include "sys/win32_text.h"

namespace testsupport {

namespace {
constexpr wchar_t kUserSid[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
}

bool MakeForeignFolder(const std::string& dir) {
  // SDDL: owner kUserSid, and a DACL with one allow entry giving full file access to Everyone
  // (WD), inherited by files and subfolders (OICI).
  std::wstring sddl = std::wstring(L"O:") + kUserSid + L"D:(A;OICI;FA;;;WD)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  std::wstring wdir = sys::Wide(dir);
  BOOL made = CreateDirectoryW(wdir.c_str(), &sa);
  LocalFree(sd);
  if (!made) return false;
  // Wine keeps neither owner nor rights given at creation, only what maps
  // to file mode bits: set the rights again so everyone may write.
  EXPLICIT_ACCESSW everyone{};
  BuildExplicitAccessWithNameW(&everyone, const_cast<wchar_t*>(L"Everyone"), GENERIC_ALL, SET_ACCESS,
                               SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &everyone, nullptr, &acl) != ERROR_SUCCESS) return false;
  DWORD r = SetNamedSecurityInfoW(const_cast<wchar_t*>(wdir.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return r == ERROR_SUCCESS;
}

bool MakeJunction(const std::string& link, const std::string& target) {
  std::wstring wlink = sys::Wide(link), wtarget = sys::Wide(target);
  if (!CreateDirectoryW(wlink.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(wlink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring sub = L"\\??\\" + wtarget;
  struct {
    DWORD tag;
    WORD dataLength, reserved;
    WORD subOffset, subLength, printOffset, printLength;
    wchar_t path[2048];
  } buf{};
  buf.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buf.subOffset = 0;
  buf.subLength = static_cast<WORD>(sub.size() * 2);
  buf.printOffset = static_cast<WORD>(buf.subLength + 2);
  buf.printLength = static_cast<WORD>(wtarget.size() * 2);
  std::memcpy(buf.path, sub.c_str(), (sub.size() + 1) * 2);
  std::memcpy(buf.path + sub.size() + 1, wtarget.c_str(), (wtarget.size() + 1) * 2);
  // Counts the four offset and length words plus both names and their NULs: for target "C:\x", sub
  // is 8 characters, so subLength 16, printOffset 18, printLength 8, dataLength 8+18+8+2 = 36.
  buf.dataLength = static_cast<WORD>(8 + buf.printOffset + buf.printLength + 2);
  DWORD done = 0;
  // The 8 extra bytes are the tag, length and reserved fields ahead of the counted data.
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buf, 8 + buf.dataLength, nullptr, 0, &done, nullptr);
  CloseHandle(h);
  // A failed reparse write leaves an ordinary empty folder, so it is removed.
  if (!ok) RemoveDirectoryW(wlink.c_str());
  return ok != FALSE;
}

}  // namespace testsupport
