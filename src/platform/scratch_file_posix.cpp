/*
 * Backs the scratch file with a descriptor whose file has no directory entry, so closing it frees
 * the bytes. Reads and writes pass their own offsets, so the descriptor's position never matters.
 */
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/file_replace.h"

namespace celdo {

namespace fs = std::filesystem;

Result<UniqueFd> ScratchFile::openUnnamed(const fs::path& dir) {
  if (UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); fd) return fd;
  // No unnamed files on this file system: a named one, its name gone at once.
  std::string name = (dir / ".celdo-scratch-XXXXXX").string();
  // mkostemp fills in the X's inside `name` itself, so the unlink below gets the real name.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return failSystem("open", dir, errno);
  if (::unlink(name.c_str()) != 0) {
    // Saved first, since turning `name` into a path may change errno.
    const int err = errno;
    return failSystem("unlink", name, err);
  }
  return fd;
}

fs::path ScratchFile::temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
}

Result<void> ScratchFile::writeAt(std::uint64_t at, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written without an error would loop forever, so it counts as a full disk.
    if (n <= 0) return failSystem("write", dir_, n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> ScratchFile::readAt(std::uint64_t at, char* into, std::size_t n) const {
  for (;;) {
    const ssize_t got = ::pread(fd_.get(), into, n, static_cast<off_t>(at));
    // May be fewer than `n`; 0 means the end, which copyTo reports as a failure.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return failSystem("read", dir_, errno);
  }
}

Result<void> ScratchFile::truncate() const {
  if (::ftruncate(fd_.get(), 0) != 0) return failSystem("truncate", dir_, errno);
  return {};
}

}  // namespace celdo
