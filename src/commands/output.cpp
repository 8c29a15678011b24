#include "commands/output.h"

#include <cstring>

#include "platform/file_io.h"

namespace celdo {

Output::Output(int fd, std::size_t bufferSize) : fd_(fd), limit_(bufferSize) {
  // A vanished reader must show up as a failed write, not kill the process.
  keepRunningOnBrokenPipe();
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
    const auto n = writeTextSome(fd_, text.substr(off));
    if (n && *n > 0) {
      off += *n;
    } else if (!n && n.error() == std::errc::broken_pipe) {
      closed_ = true;
    } else {
      error_ = !n ? std::strerror(n.error().value()) : "short write";
    }
  }
}

}  // namespace celdo
