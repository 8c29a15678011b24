#include "platform/copy_file.h"

#include <filesystem>
#include <vector>

#include "platform/win32.h"

namespace celdo {

namespace fs = std::filesystem;
using win::failWindows;

// A stream copy rather than CopyFileW, which would carry a read-only
// attribute over and so block the next copy to the same name.
Result<void> copyFile(const std::string& source, const std::string& destination) {
  const fs::path from = win::pathFromUtf8(source);
  const fs::path to = win::pathFromUtf8(destination);
  // Shared every way, so that a workbook open in another program can be copied.
  win::UniqueHandle in(CreateFileW(win::apiPath(from).c_str(), GENERIC_READ, win::kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return failWindows("open", from, GetLastError());

  auto temp = win::TempFile::create(to, to);
  if (!temp) return std::unexpected(temp.error());
  std::vector<char> buf(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
      return failWindows("read", from, GetLastError());
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(temp->handle(), buf.data(), got, &put, nullptr) || put != got)
      return failWindows("write", temp->path(), GetLastError());
  }
  if (auto flushed = temp->flush(to); !flushed) return flushed;
  if (auto closed = temp->close(to); !closed) return closed;
  if (const DWORD err = win::moveFile(temp->path(), to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failWindows("rename", to, err);
  temp->placed();
  return {};
}

}  // namespace celdo
