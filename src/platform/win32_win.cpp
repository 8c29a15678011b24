/*
 * Carries out the shared Win32 helpers: text conversion, full paths, error messages, moves that
 * retry, and temporary files. Each file call here takes its name through apiPath, while messages
 * show the path as the caller gave it. A TempFile is created beside its target, written through
 * its descriptor, then flushed and closed; after a move the caller must call placed(), or the
 * destructor tries to delete whatever stands at the temporary path.
 */
#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_replace.h"
#include "platform/file_replace_detail.h"
#include "platform/long_path.h"
#include "platform/windows_text.h"

namespace celdo::win {

namespace fs = std::filesystem;

namespace {

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int len = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path pathFromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Asks for the full path in a loop, since the current folder, and with it the length needed, may
// change between two calls.
std::wstring apiPath(const fs::path& path) {
  const std::wstring& given = path.native();
  if (given.empty()) return given;
  // GetFullPathNameW would parse a prefixed path again, which such a path asks it not to.
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD len = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (len == 0) return given;  // the call that gets it fails with the reason
    // On success the length leaves out the ending null, so it is below the buffer size.
    if (len < full.size()) {
      full.resize(len);
      return extendedLengthPath(full);
    }
    // When the buffer is too small, the length returned counts the null: a path of 300 characters
    // gives 301, and the next call then returns 300, which fits.
    full.resize(len);
  }
}

std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast of a pointer to a pointer.
  const DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer != nullptr ? messageLine(narrow(std::wstring_view(buffer, len))) : std::string();
  // The text has been copied by now; when no message was found the pointer is null, which
  // LocalFree accepts.
  LocalFree(buffer);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

std::unexpected<Error> failWindows(std::string_view op, const fs::path& path, DWORD code) {
  std::string message(op);
  message += ' ';
  message += utf8(path);
  message += ": ";
  message += errorText(code);
  return fail(std::move(message));
}

DWORD moveFile(const fs::path& from, const fs::path& to, DWORD flags) {
  constexpr int kAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(apiPath(from).c_str(), apiPath(to).c_str(), flags)) return 0;
    const DWORD err = GetLastError();
    // Other errors return at once. The waits grow from 10 to 90 ms, so ten failed attempts sleep
    // about 450 ms in all before the last error is returned.
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || attempt == kAttempts) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
  }
}

Result<TempFile> TempFile::create(const fs::path& target, const fs::path& shown) {
  // The target "a.txt" gives names of the form ".a.txt.RANDOM.tmp"; a long name is cut so that the
  // additions still fit.
  const std::wstring stem = L"." + target.filename().wstring().substr(0, detail::kMaxStemLength) + L".";
  for (int attempt = 0; attempt < detail::kNameAttempts; ++attempt) {
    fs::path name = target.parent_path() / (stem + pathFromUtf8(detail::randomPart()).wstring() + L".tmp");
    // CREATE_NEW refuses a name already in use, and the share mode 0 keeps others from opening the
    // file while it is held.
    HANDLE handle =
        CreateFileW(apiPath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      return failWindows("open", shown, err);
    }
    // From here the descriptor owns the handle: closing the descriptor closes both, so the handle
    // must not be closed separately. Only when this call fails is the handle still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileW(apiPath(name).c_str());
      return failWindows("open", shown, ERROR_TOO_MANY_OPEN_FILES);
    }
    return TempFile(UniqueFd(fd), std::move(name));
  }
  return failWindows("open", shown, ERROR_FILE_EXISTS);
}

// The handle is borrowed from the descriptor and is of no use after close() or remove().
HANDLE TempFile::handle() const { return reinterpret_cast<HANDLE>(_get_osfhandle(fd_.get())); }

Result<void> TempFile::flush(const fs::path& shown) const {
  if (!FlushFileBuffers(handle())) return failWindows("sync", shown, GetLastError());
  return {};
}

Result<void> TempFile::close(const fs::path& shown) {
  // Ownership is released first, so a failed close is not tried again by the destructor. path_
  // stays set, so the file is still deleted unless placed() is called.
  if (_close(fd_.release()) != 0) return failSystem("close", shown, errno);
  return {};
}

void TempFile::remove() {
  fd_ = UniqueFd();
  if (!path_.empty()) DeleteFileW(apiPath(path_).c_str());
  // An empty path marks that nothing is left to delete, which makes a second call harmless.
  path_.clear();
}

}  // namespace celdo::win
