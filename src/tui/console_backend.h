#pragma once
// The Windows console, driven with virtual-terminal sequences. Declared on
// every system but defined only on Windows (console_backend_win.cpp).

#include <memory>

#include "tui/screen.h"

namespace celdo::tui {

// Takes over the process's console (CONIN$ and CONOUT$) on init() and gives it
// back on fini(), on destruction, and before Ctrl+Break or closing the console
// ends the process.
class ConsoleBackend : public Backend {
 public:
  ConsoleBackend();
  ~ConsoleBackend() override;
  ConsoleBackend(const ConsoleBackend&) = delete;
  ConsoleBackend& operator=(const ConsoleBackend&) = delete;

  // Switches to a screen buffer of its own with the cursor hidden and mouse and window input on.
  Result<void> init() override;
  // Shows the console's own screen buffer again and restores the input mode saved by init().
  void fini() override;
  // The visible window of the console, in cells.
  [[nodiscard]] Size size() const override;
  // From COLORFGBG, else from the console's colour table.
  [[nodiscard]] Background background() const override;
  // Blanks the back buffer, at the console's current size.
  void clear() override;
  // Draws into the back buffer.
  void put(int x, int y, std::string_view cluster, int width, const Style& style) override;
  // Writes what changed since the last frame in one console write.
  void show() override;
  // Waits for console input and translates it as the ncurses backend's terminal input.
  std::optional<Event> poll(std::chrono::milliseconds timeout) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace celdo::tui
