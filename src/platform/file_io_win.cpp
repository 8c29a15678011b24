#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "platform/entry_status.h"
#include "platform/win32.h"

namespace celdo {

namespace {

std::unexpected<std::error_code> lastError() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

// The C runtime counts in unsigned ints; bigger requests go in parts.
constexpr std::size_t kMaxPiece = 1u << 30;

// The console behind `fd`, or nullptr when it is a file, a pipe or the NUL
// device (which _isatty takes for a terminal).
HANDLE consoleOf(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
}

// Where the UTF-8 text ends before a character cut off at its end.
std::size_t wholeCharacters(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
    const auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Writes UTF-8 text to a console as UTF-16. A character split between two
// calls waits for its end; the console is shared, so the wait is per handle.
std::expected<std::size_t, std::error_code> writeConsoleText(HANDLE console, int fd, std::string_view utf8) {
  static std::mutex mutex;
  static std::string pending[3];  // standard input, output, error
  const std::lock_guard lock(mutex);
  std::string scratch;
  std::string_view text = utf8;
  std::string* carry = fd >= 0 && fd < 3 ? &pending[fd] : nullptr;
  if (carry != nullptr && !carry->empty()) {
    scratch = std::move(*carry) + std::string(utf8);
    carry->clear();
    text = scratch;
  }
  const std::size_t whole = carry != nullptr ? wholeCharacters(text) : text.size();
  if (carry != nullptr) carry->assign(text.substr(whole));
  text = text.substr(0, whole);
  std::wstring wide;
  while (!text.empty()) {
    // Pieces end on a character, so none is cut in two by the conversion.
    std::size_t piece = std::min<std::size_t>(text.size(), 1u << 16);
    if (piece < text.size()) {
      while (piece > 0 && (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) --piece;
      if (piece == 0) piece = std::min<std::size_t>(text.size(), 1u << 16);
    }
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(piece), nullptr, 0);
    wide.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(piece), wide.data(), count);
    const wchar_t* at = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (WriteConsoleW(console, at, left, &written, nullptr) == 0 || written == 0)
        return std::unexpected(std::make_error_code(std::errc::io_error));
      at += written;
      left -= written;
    }
    text.remove_prefix(piece);
  }
  return utf8.size();
}

}  // namespace

std::expected<UniqueFd, std::error_code> openForReading(const std::filesystem::path& path) {
  UniqueFd fd(::_wopen(win::apiPath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (fd) return fd;
  const int err = errno;
  // Windows refuses to open a folder as a file, with "access denied".
  std::error_code ignored;
  if (err == EACCES && std::filesystem::is_directory(fileStatus(path, ignored)))
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  return std::unexpected(std::error_code(err, std::generic_category()));
}

std::expected<FileInfo, std::error_code> fileInfo(int fd) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return lastError();
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return FileInfo{FileKind::Folder, 0};
  if ((st.st_mode & _S_IFMT) == _S_IFREG) return FileInfo{FileKind::Regular, static_cast<std::uint64_t>(st.st_size)};
  return FileInfo{};
}

std::expected<std::size_t, std::error_code> readSome(int fd, char* buf, std::size_t n) {
  for (;;) {
    const int got = ::_read(fd, buf, static_cast<unsigned>(std::min(n, kMaxPiece)));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return lastError();
  }
}

std::expected<std::size_t, std::error_code> writeSome(int fd, std::string_view bytes) {
  // WriteFile on the descriptor's handle rather than _write: the C runtime
  // loses the system's code for a pipe whose reader has gone (EINVAL for
  // ERROR_NO_DATA; Wine's gives EBADF for a big write), and that is the one
  // failure that is no error. Under Wine a Unix pipe says
  // ERROR_PIPE_NOT_CONNECTED instead.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  DWORD written = 0;
  if (WriteFile(handle, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxPiece)), &written, nullptr))
    return written;
  switch (GetLastError()) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    case ERROR_ACCESS_DENIED:
      return std::unexpected(std::make_error_code(std::errc::permission_denied));
    case ERROR_INVALID_HANDLE:
      return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    default:
      return std::unexpected(std::make_error_code(std::errc::io_error));
  }
}

void keepRunningOnBrokenPipe() {}

std::expected<std::size_t, std::error_code> writeTextSome(int fd, std::string_view utf8) {
  if (HANDLE console = consoleOf(fd)) return writeConsoleText(console, fd, utf8);
  return writeSome(fd, utf8);
}

bool isTerminal(int fd) { return consoleOf(fd) != nullptr; }

int terminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = consoleOf(fd);
  if (console == nullptr || GetConsoleScreenBufferInfo(console, &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::expected<void, std::error_code> writeAllAt(int fd, std::uint64_t at, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // A write at an offset moves a synchronous handle's position: it is put back after.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT))
    return std::unexpected(std::make_error_code(std::errc::io_error));
  while (!bytes.empty()) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxPiece)), &written, &where) ||
        written == 0)
      return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(written);
    at += written;
  }
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN))
    return std::unexpected(std::make_error_code(std::errc::io_error));
  return {};
}

std::expected<void, std::error_code> truncateTo(int fd, std::uint64_t size) {
  if (_chsize_s(fd, static_cast<__int64>(size)) != 0 || _lseeki64(fd, static_cast<__int64>(size), SEEK_SET) < 0)
    return std::unexpected(std::make_error_code(std::errc::io_error));
  return {};
}

}  // namespace celdo
