/*
 * Wraps POSIX descriptor calls, turning errno into generic-category codes that compare equal to
 * std::errc values. readSome and writeSome return after one successful call, possibly with fewer
 * bytes than asked, whereas writeAllAt goes on until everything is written.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace celdo {

namespace {

// Call it right after the failed call, before anything else can change errno.
std::unexpected<std::error_code> lastError() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<UniqueFd, std::error_code> openForReading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return lastError();
  return fd;
}

std::expected<FileInfo, std::error_code> fileInfo(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return lastError();
  if (S_ISDIR(st.st_mode)) return FileInfo{FileKind::Folder, 0};
  if (S_ISREG(st.st_mode)) return FileInfo{FileKind::Regular, static_cast<std::uint64_t>(st.st_size)};
  return FileInfo{};
}

std::expected<std::size_t, std::error_code> readSome(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return lastError();
  }
}

std::expected<std::size_t, std::error_code> writeSome(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError();
  }
}

// With the signal ignored, write fails with EPIPE, which writeSome passes on; the setting is
// process-wide.
void keepRunningOnBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

std::expected<std::size_t, std::error_code> writeTextSome(int fd, std::string_view utf8) { return writeSome(fd, utf8); }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

int terminalColumns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

std::expected<void, std::error_code> writeAllAt(int fd, std::uint64_t at, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so it becomes EIO; retrying it could loop forever.
    if (n <= 0) return std::unexpected(std::error_code(n < 0 ? errno : EIO, std::generic_category()));
    // If 4 of 10 bytes go out at offset 100, the remaining 6 go to 104.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> truncateTo(int fd, std::uint64_t size) {
  // ftruncate leaves the position alone; without the seek, a write after cutting 100 bytes to 40
  // could start at 100 and leave a gap of zeros.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace celdo
