/*
 * Copies into a temporary file in the destination's own folder, then renames it into place in one
 * step. Once the temporary exists, each stage runs only while `result` holds no error, so the
 * first failure is the one reported. A failure at any of those stages ends with the temporary
 * being unlinked.
 */
#include "platform/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/unique_fd.h"

namespace celdo {

namespace {

std::unexpected<Error> failErrno(const char* op, const std::string& path, int err) {
  return fail(std::string(op) + " " + path + ": " + std::strerror(err));
}

// write may take fewer bytes than asked: if 600 of 1000 go out, the loop carries on with the other
// 400.
Result<void> writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> copyContents(int from, const std::string& source, int to, const std::string& temp) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("read", source, errno);
    }
    if (n == 0) return {};
    if (auto w = writeAll(to, buf.data(), static_cast<std::size_t>(n), temp); !w) return w;
  }
}

// A new, exclusively created file beside `destination` that nobody else can be using.
Result<std::pair<UniqueFd, std::string>> createTemporary(const std::filesystem::path& destination) {
  std::random_device rd;
  const std::string stem = "." + destination.filename().string() + ".celdo-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = (destination.parent_path() / (stem + std::to_string(rd()))).string();
    // O_EXCL makes open fail with EEXIST when the name is taken, and only that failure is worth
    // another random name.
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd) return std::pair{std::move(fd), name};
    if (errno != EEXIST) return failErrno("open", name, errno);
  }
  return fail("open " + destination.string() + ": no free temporary name");
}

}  // namespace

Result<void> copyFile(const std::string& source, const std::string& destination) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failErrno("open", source, errno);

  auto temp = createTemporary(std::filesystem::path(destination));
  if (!temp) return std::unexpected(temp.error());
  auto& [out, tempPath] = *temp;

  auto result = copyContents(in.get(), source, out.get(), tempPath);
  // An existing copy keeps its permissions, as if it had been rewritten in place.
  struct stat old {};
  // fchmod ignores the umask, so the old mode is matched exactly; with no regular file there, the
  // mode from open stays.
  if (result && ::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(out.get(), old.st_mode & 07777) != 0) {
    result = failErrno("chmod", tempPath, errno);
  }
  // Flushed before the rename, so that a crash does not leave the destination name on contents
  // that never reached the disk.
  if (result && ::fsync(out.get()) != 0) result = failErrno("sync", tempPath, errno);
  // Closed by hand so that a late write error still stops the rename; release keeps UniqueFd from
  // closing the descriptor again.
  if (result && ::close(out.release()) != 0) result = failErrno("close", tempPath, errno);
  if (result && ::rename(tempPath.c_str(), destination.c_str()) != 0) result = failErrno("rename", destination, errno);
  if (!result) ::unlink(tempPath.c_str());
  return result;
}

}  // namespace celdo
