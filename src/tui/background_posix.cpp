/*
 * Asks the terminal for its background and collects the reply until the device attributes arrive
 * or the time is up. The line settings are changed only for the asking, and SavedTermios restores
 * them on each way out. QueryAnswers does the sorting, so keys typed meanwhile come back to the
 * caller.
 */
#include "tui/background.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace celdo::tui {
namespace {

// The terminal's line settings, put back however the asking ends.
class SavedTermios {
 public:
  explicit SavedTermios(int fd) : fd_(fd), saved_(tcgetattr(fd, &old_) == 0) {}
  ~SavedTermios() {
    if (saved_) tcsetattr(fd_, TCSANOW, &old_);
  }
  SavedTermios(const SavedTermios&) = delete;
  SavedTermios& operator=(const SavedTermios&) = delete;
  [[nodiscard]] bool saved() const { return saved_; }
  [[nodiscard]] const termios& old() const { return old_; }

 private:
  int fd_;
  // Must be declared before saved_: members are initialized in this order, and saved_'s
  // initializer fills old_.
  termios old_{};
  bool saved_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    // A signal before anything was written is no failure; a short write goes on with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

TerminalAnswer askTerminalBackground(int in, int out, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  SavedTermios saved(in);
  // Without readable settings, as when input is a pipe, no question is sent.
  if (!saved.saved()) return {};
  // Byte by byte and without echo, or the answers would show on the screen.
  termios raw = saved.old();
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // With both at 0, read() returns at once with what is there; the waiting is left to poll().
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in, TCSANOW, &raw) != 0 || !writeAll(out, kBackgroundQuery)) return {};
  QueryAnswers answers;
  // One deadline for the whole exchange, so that steady typing cannot prolong it.
  const auto deadline = Clock::now() + wait;
  char buffer[256];
  while (!answers.done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{in, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answers.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return {answers.background(), answers.typed()};
}

}  // namespace celdo::tui
