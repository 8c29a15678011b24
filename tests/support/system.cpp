/*
 * Swaps standard output at descriptor level and restores changed environment variables.
 * captureStdout opens a file in a TempDir, has withStdoutOn run the body with descriptor 1 on it,
 * and reads the file back once the descriptor is closed.
 */
#include "system.h"

// MinGW's unistd.h declares the POSIX names of the descriptor functions too.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "fixtures.h"

namespace testsupport {

// old_ is read through name_, so name_ must stay declared first in the class.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(getEnv(name_)) {
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_, old_); }

void closeFd(int fd) { ::close(fd); }

std::string readAll(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      return text;
  }
}

int withStdoutOn(int fd, const std::function<int()>& body) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  if (saved < 0 || ::dup2(fd, 1) < 0) throw std::runtime_error("cannot redirect standard output");
  const int status = body();
  // Flushed while descriptor 1 still points at fd; later, buffered text would land on the restored
  // output.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  return status;
}

Captured captureStdout(const std::function<int()>& body) {
  const TempDir dir;
  const int fd = openForWriting(dir / "stdout");
  Captured result;
  result.status = withStdoutOn(fd, body);
  ::close(fd);
  result.out = readFile(dir / "stdout");
  return result;
}

}  // namespace testsupport
