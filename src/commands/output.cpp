#include "commands/output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace celdo {

Output::Output(int fd, std::size_t bufferSize) : fd_(fd), limit_(bufferSize) {
  // A vanished reader must show up as EPIPE from write(), not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  buf_.reserve(limit_);
}

Output::~Output() { flush(); }

void Output::write(std::string_view text) {
  if (closed_ || !error_.empty()) return;
  if (buf_.size() + text.size() > limit_) {
    flush();
    if (text.size() >= limit_) {
      writeAll(text);  // big pieces go out directly, without a copy
      return;
    }
  }
  buf_.append(text);
}

void Output::line(std::string_view text) {
  write(text);
  write("\n");
}

bool Output::flush() {
  writeAll(buf_);
  buf_.clear();
  return !closed_ && error_.empty();
}

void Output::writeAll(std::string_view text) {
  if (text.empty()) return;
  // Standard output and error are often the same terminal.
  const ProgressLine::Hold hold(progress_);
  std::size_t off = 0;
  while (off < text.size() && !closed_ && error_.empty()) {
    const ssize_t n = ::write(fd_, text.data() + off, text.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EPIPE) {
      closed_ = true;
    } else {
      error_ = n < 0 ? std::strerror(errno) : "short write";
    }
  }
}

}  // namespace celdo
