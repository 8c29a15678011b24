/*
 * Translates terminal characters into key events and implements a screen held in memory. Drawing
 * fills a row-major grid of cells, which row() and find() read back as text, while queued events
 * leave through poll() without any real waiting.
 */
#include "tui/screen.h"

namespace celdo::tui {

KeyEvent characterKey(char32_t c, std::uint8_t mods) {
  // A control code implies Ctrl even when `mods` lacks it; Tab, Enter, Esc and Backspace have keys
  // of their own and keep `mods` as given.
  const auto ctrl = static_cast<std::uint8_t>(mods | kCtrl);
  switch (c) {
    case 9:
      return {Key::Tab, 0, mods};
    case 10:
    case 13:
      return {Key::Enter, 0, mods};
    case 27:
      return {Key::Esc, 0, mods};
    case 8:
    case 127:
      return {Key::Backspace, 0, mods};
    case 2:
      return {Key::CtrlB, 0, ctrl};
    case 3:
      return {Key::CtrlC, 0, ctrl};
    case 6:
      return {Key::CtrlF, 0, ctrl};
    default:
      break;
  }
  if (c < 32) return {Key::Other, 0, ctrl};
  return {Key::Rune, c, mods};
}

MemoryScreen::MemoryScreen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

Result<void> MemoryScreen::init() {
  if (!initError_.empty()) return fail(initError_);
  active_ = true;
  return {};
}

void MemoryScreen::clear() { cells_.assign(cells_.size(), Cell{}); }

void MemoryScreen::put(int x, int y, std::string_view cluster, int width, const Style& style) {
  // A cluster that would cross the right edge is dropped whole: at width 80, two columns at x = 79
  // give 81 > 80.
  if (y < 0 || y >= height_ || x < 0 || x + width > width_) return;
  auto& first = cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  first.text.assign(cluster);
  first.style = style;
  // Emptying the covered cells removes what they showed before, so row() yields the wide cluster
  // just once.
  for (int i = 1; i < width; ++i) {
    auto& rest =
        cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x + i)];
    rest.text.clear();
    rest.style = style;
  }
}

std::optional<Event> MemoryScreen::poll(std::chrono::milliseconds timeout) {
  if (events_.empty()) {
    // Waiting forever on an empty queue would never end: report the input as gone.
    if (timeout.count() < 0) return ErrorEvent{"no more input"};
    return std::nullopt;
  }
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void MemoryScreen::resize(int width, int height) {
  width_ = width;
  height_ = height;
  // The row stride changes with the width, so old cells would land in wrong places; the grid
  // starts blank.
  cells_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Cell{});
}

std::string MemoryScreen::row(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) out += cell(x, y).text;
  return out;
}

int MemoryScreen::find(int y, std::string_view text) const {
  // Columns, not bytes: walk the cells and compare the text from each.
  for (int x = 0; x < width_; ++x) {
    std::string rest;
    for (int i = x; i < width_ && rest.size() < text.size(); ++i) rest += cell(i, y).text;
    if (rest.starts_with(text)) return x;
  }
  return -1;
}

}  // namespace celdo::tui
