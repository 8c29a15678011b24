#pragma once
// A one-line progress report on standard error while a long command works.
//
// Only a terminal gets it, and only once the work has gone on for a moment:
// quick runs and redirected runs print nothing. The line is redrawn from a
// thread of its own, so it moves even while one step takes long, and it is
// erased before anything else is written to the terminal.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace celdo {

class ProgressLine {
 public:
  // Reports on `fd` when it is a terminal; the line shows after `delay`.
  explicit ProgressLine(int fd = 2, std::chrono::milliseconds delay = std::chrono::milliseconds(200));
  // Erases the line and stops the drawing thread.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // What is being done now ("Comparing Data (2 of 5)").
  void set(std::string_view text);
  // Erases the line for good, before a screen or final output takes the terminal.
  void finish();

  // Keeps the line erased while it lives, so that other output never lands inside it.
  class Hold {
   public:
    explicit Hold(ProgressLine* line);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ProgressLine* line_;
  };

 private:
  void run();
  void draw();
  void erase();

  int fd_;
  std::chrono::steady_clock::time_point showFrom_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string text_;
  bool drawn_ = false, held_ = false, stopping_ = false;
  unsigned frame_ = 0;
  std::thread thread_;
};

// Text that is safe to show on a terminal and fits `columns`: control
// characters become "?", and a long text keeps its end, which names the file.
std::string progressText(std::string_view text, int columns);

}  // namespace celdo
