/*
 * Makes junctions and symbolic links through the Win32 API. Both ways end in the same check: a
 * link counts as made only when the call succeeds and the path then carries the reparse point
 * attribute. makeFolderLink goes through makeJunction and makeFileLink through makeSymbolicLink,
 * so callers of the shared interface get a plain true or false and never an exception for a
 * refused link.
 */
#include "links_win.h"

#include <windows.h>
// windows.h must come first.
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

bool isReparsePoint(const fs::path& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool makeJunction(const fs::path& at, const fs::path& target) {
  std::error_code ec;
  // The error is not looked at: if nothing stands at this path afterwards, the open below fails
  // and gives false.
  fs::create_directory(at, ec);
  // CreateFileW opens a folder only with backup semantics; the reparse flag opens the folder
  // itself, not what it may point to.
  const HANDLE dir = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  // A mount point reparse buffer: tag, lengths, then the NT path and the
  // path shown to people, each with its terminating zero.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  // For the target C:\t the NT path has 8 units and the shown path 4, so the buffer takes 16 + (8
  // + 4 + 2) * 2 = 44 bytes.
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t offset, std::size_t value) {
    const auto v = static_cast<WORD>(value);
    std::memcpy(buffer.data() + offset, &v, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  // The data length leaves out the 8-byte header: 36 in that example. The offsets below count from
  // byte 16, where the text starts, and the lengths leave out the terminating zeros.
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
  DWORD got = 0;
  const bool made = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &got, nullptr) != 0;
  CloseHandle(dir);
  return made && isReparsePoint(at);
}

bool makeSymbolicLink(const fs::path& at, const fs::path& target, bool folder) {
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, which older headers lack.
  constexpr DWORD kUnprivileged = 0x2;
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged;
  // Wine reports success and makes nothing, so the link itself is looked for.
  return CreateSymbolicLinkW(at.c_str(), target.c_str(), flags) != 0 && isReparsePoint(at);
}

bool makeFolderLink(const fs::path& at, const fs::path& target) { return makeJunction(at, target); }

bool makeFileLink(const fs::path& at, const fs::path& target) { return makeSymbolicLink(at, target, false); }

}  // namespace testsupport
