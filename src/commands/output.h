#pragma once
// Buffered standard output for commands that print a lot.
//
// A reader that goes away (a closed pipe, as with `| head`) is a normal end,
// not an error: writing stops quietly and the command still ends with 0.

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/progress.h"

namespace celdo {

class Output {
 public:
  // Writes to the file descriptor `fd` (standard output by default).
  explicit Output(int fd = 1, std::size_t bufferSize = std::size_t{1} << 20);
  // Flushes what is left.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends text; writes the buffer out when it is full.
  void write(std::string_view text);
  // Appends text and a line feed.
  void line(std::string_view text);
  // Writes out everything buffered; false when a write failed (a closed pipe included).
  bool flush();
  // True when the reader has gone away; later writes are dropped.
  [[nodiscard]] bool closed() const { return closed_; }
  // The error text of a failed write other than a closed pipe; empty when none.
  [[nodiscard]] const std::string& error() const { return error_; }
  // A progress line to keep out of the way while writing (nullptr: none).
  void setProgress(ProgressLine* progress) { progress_ = progress; }

 private:
  void writeAll(std::string_view text);
  int fd_;
  std::size_t limit_;
  std::string buf_;
  bool closed_ = false;
  std::string error_;
  ProgressLine* progress_ = nullptr;
};

// Writes one line from its pieces, straight into the buffer.
template <typename... Pieces>
void writeLine(Output& out, const Pieces&... pieces) {
  (out.write(std::string_view(pieces)), ...);
  out.write("\n");
}

}  // namespace celdo
