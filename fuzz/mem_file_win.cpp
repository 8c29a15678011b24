// The memory file of the fuzz targets on Windows, which has no memfd: a
// temporary file that the system keeps in its cache and deletes on close.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support.h"

namespace fuzz {

MemFile::MemFile() {
  static std::atomic<unsigned> serial{0};
  wchar_t dir[MAX_PATH + 1];
  const DWORD len = GetTempPathW(MAX_PATH + 1, dir);
  // Nothing can be fuzzed without it; stopping beats reporting every input as a finding.
  if (len == 0 || len > MAX_PATH) std::abort();
  const std::wstring name = std::wstring(dir) + L"celdo-fuzz-" + std::to_wstring(_getpid()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L".bin";
  const HANDLE h =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd_ < 0) std::abort();
  path_.resize(
      static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr)));
  WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, path_.data(), static_cast<int>(path_.size()), nullptr, nullptr);
  path_.pop_back();  // the terminating NUL
}

MemFile::~MemFile() { _close(fd_); }

bool MemFile::reset() { return _chsize_s(fd_, 0) == 0 && _lseeki64(fd_, 0, SEEK_SET) == 0; }

bool MemFile::assign(std::string_view bytes) {
  if (!reset()) return false;
  while (!bytes.empty()) {
    const int n = _write(fd_, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string MemFile::content() const {
  std::string out;
  const __int64 end = _lseeki64(fd_, 0, SEEK_END);
  if (end <= 0 || _lseeki64(fd_, 0, SEEK_SET) != 0) return out;
  char buf[65536];
  for (int n; (n = _read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace fuzz
