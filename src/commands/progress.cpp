/*
 * Draws a spinner and a status text on a terminal from a background thread, which starts only when
 * the descriptor is a terminal. Without that thread, set, finish and Hold do nothing. The text and
 * the drawn, held and stopping flags are shared under one mutex; the thread redraws from them
 * about every 100 ms once the delay has passed.
 */
#include "commands/progress.h"

#include <array>

#include "platform/file_io.h"

namespace celdo {

namespace {

constexpr auto kFrame = std::chrono::milliseconds(100);
constexpr std::array<char, 4> kSpinner = {'|', '/', '-', '\\'};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = writeTextSome(fd, text);
    if (!n || *n == 0) return;  // a report that cannot be shown is no failure of the command
    text.remove_prefix(*n);
  }
}

int columnsOf(int fd) {
  const int columns = terminalColumns(fd);
  return columns > 0 ? columns : 80;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string progressText(std::string_view text, int columns) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls in UTF-8 (U+0080 to U+009F) act on terminals as well.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      safe += '?';
      ++i;
    } else {
      safe += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
  }
  // Characters, not bytes, count; a wide one may still take two columns,
  // which the margin of one column does not always cover: a slip, not a mess.
  std::size_t count = 0;
  for (const char c : safe) count += isContinuation(c) ? 0 : 1;
  // The floor of 4 leaves room for the dots and one character, and keeps a tiny width from turning
  // negative and then huge in the cast.
  const auto room = static_cast<std::size_t>(std::max(columns - 1, 4));
  if (count <= room) return safe;
  // The 3 makes room for the dots: 12 characters in a room of 9 drop 6, so "..." and the last 6
  // fill it exactly.
  std::size_t drop = count - room + 3, at = 0;
  while (drop > 0 && at < safe.size()) {
    ++at;
    while (at < safe.size() && isContinuation(safe[at])) ++at;
    --drop;
  }
  return "..." + safe.substr(at);
}

ProgressLine::ProgressLine(int fd, std::chrono::milliseconds delay)
    : fd_(fd), showFrom_(std::chrono::steady_clock::now() + delay) {
  if (isTerminal(fd)) thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::set(std::string_view text) {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(mutex_);
  text_ = text;
}

void ProgressLine::finish() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The lock is released before the join, since run() needs the mutex to wake and see stopping_.
  wake_.notify_all();
  thread_.join();
  erase();
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  // Work that finishes within the delay ends the thread here, with nothing drawn.
  if (wake_.wait_until(lock, showFrom_, [this] { return stopping_; })) return;
  while (!stopping_) {
    if (!held_ && !text_.empty()) draw();
    wake_.wait_for(lock, kFrame, [this] { return stopping_; });
  }
}

// Runs with the mutex held, so a Hold waits for a complete line before erasing it.
void ProgressLine::draw() {
  std::string line = "\r";
  line += kSpinner[frame_++ % kSpinner.size()];
  line += ' ';
  line += progressText(text_, columnsOf(fd_) - 2);
  line += "\x1b[K";
  writeAll(fd_, line);
  drawn_ = true;
}

void ProgressLine::erase() {
  if (!drawn_) return;
  writeAll(fd_, "\r\x1b[K");
  drawn_ = false;
}

ProgressLine::Hold::Hold(ProgressLine* line) : line_(line != nullptr && line->thread_.joinable() ? line : nullptr) {
  if (line_ == nullptr) return;
  const std::lock_guard lock(line_->mutex_);
  // The flag outlasts the lock, so the thread skips its frames while other output is written.
  line_->held_ = true;
  line_->erase();
}

ProgressLine::Hold::~Hold() {
  if (line_ == nullptr) return;
  const std::lock_guard lock(line_->mutex_);
  line_->held_ = false;
}

}  // namespace celdo
