#pragma once
// The real terminal, driven through ncursesw.

#include <memory>

#include "tui/screen.h"

namespace celdo::tui {

// Takes over the controlling terminal (/dev/tty) on init() and gives it back on
// fini(), on destruction, and before a caught SIGINT, SIGTERM or SIGHUP ends the process.
class NcursesBackend : public Backend {
 public:
  NcursesBackend();
  ~NcursesBackend() override;
  NcursesBackend(const NcursesBackend&) = delete;
  NcursesBackend& operator=(const NcursesBackend&) = delete;

  Result<void> init() override;
  void fini() override;
  [[nodiscard]] Size size() const override;
  // From COLORFGBG, else from the terminal's answer to an OSC 11 query.
  [[nodiscard]] Background background() const override;
  void clear() override;
  void put(int x, int y, std::string_view cluster, int width, const Style& style) override;
  void show() override;
  std::optional<Event> poll(std::chrono::milliseconds timeout) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace celdo::tui
