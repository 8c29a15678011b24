// The memory file of the fuzz targets on Linux: a memfd, opened again by path
// through /proc.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "support.h"

namespace fuzz {

MemFile::MemFile() : fd_(memfd_create("celdo-fuzz", MFD_CLOEXEC)) {
  // Nothing can be fuzzed without it; stopping beats reporting every input as a finding.
  if (fd_ < 0) std::abort();
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() { close(fd_); }

bool MemFile::reset() { return ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0; }

bool MemFile::assign(std::string_view bytes) {
  if (!reset()) return false;
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string MemFile::content() const {
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace fuzz
