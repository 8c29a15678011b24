#pragma once
// The terminal as the toolkit sees it: input events and a grid of cells to draw,
// behind an interface so that the widgets also run against an in-memory screen.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "tui/style.h"

namespace celdo::tui {

// Modifier keys held with a key or a mouse event, combined as bits.
enum Mod : std::uint8_t { kShift = 1, kCtrl = 2, kAlt = 4 };

// Keys the toolkit tells apart; characters come as Key::Rune.
enum class Key : std::uint8_t {
  Rune,
  Enter,
  Esc,
  Tab,
  Backtab,
  Backspace,
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  CtrlB,
  CtrlC,
  CtrlF,
  Other,
};

// A key press.
struct KeyEvent {
  Key key = Key::Rune;
  char32_t rune = 0;  // the character for Key::Rune
  std::uint8_t mods = 0;
  // True for the character `c` whatever modifier keys are held.
  [[nodiscard]] bool isRune(char32_t c) const { return key == Key::Rune && rune == c; }
};

// Mouse buttons and wheel directions.
enum class MouseButton : std::uint8_t { Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight };

// A mouse button pressed or released (wheel events are presses) at a screen cell.
struct MouseEvent {
  int x = 0, y = 0;
  MouseButton button = MouseButton::Left;
  bool press = true;
  std::uint8_t mods = 0;
};

// The key a character read from a terminal stands for: Tab, Enter, Esc,
// Backspace and the Ctrl+letter controls by name, any other character as itself.
KeyEvent characterKey(char32_t c, std::uint8_t mods);

// The terminal changed its size.
struct ResizeEvent {};

// The terminal failed or the process was asked to end; the viewer stops.
struct ErrorEvent {
  std::string message;
};

// One input event.
using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, ErrorEvent>;

// Width and height in cells.
struct Size {
  int width = 0, height = 0;
};

// The terminal behind the toolkit.
class Backend {
 public:
  virtual ~Backend() = default;
  // Takes over the terminal; an error leaves it as it was.
  virtual Result<void> init() = 0;
  // Gives the terminal back as it was before init().
  virtual void fini() = 0;
  // The current size of the screen.
  [[nodiscard]] virtual Size size() const = 0;
  // What init() found out about the terminal's background (dark when nothing).
  [[nodiscard]] virtual Background background() const { return {}; }
  // Blanks the whole screen in the default colours.
  virtual void clear() = 0;
  // Puts one grapheme cluster of `width` columns at a cell.
  virtual void put(int x, int y, std::string_view cluster, int width, const Style& style) = 0;
  // Makes what was drawn visible.
  virtual void show() = 0;
  // The next event, waiting at most `timeout` (forever when negative); nullopt on timeout.
  virtual std::optional<Event> poll(std::chrono::milliseconds timeout) = 0;
};

// A screen in memory: cells to inspect and events queued by a test.
class MemoryScreen : public Backend {
 public:
  // One cell; a wide character's second cell holds an empty text.
  struct Cell {
    std::string text = " ";
    Style style;
  };

  MemoryScreen(int width, int height);
  Result<void> init() override;
  void fini() override { active_ = false; }
  [[nodiscard]] Size size() const override { return {width_, height_}; }
  [[nodiscard]] Background background() const override { return background_; }
  void clear() override;
  void put(int x, int y, std::string_view cluster, int width, const Style& style) override;
  void show() override { ++frames_; }
  // The queued events in order; nullopt once the queue is empty.
  std::optional<Event> poll(std::chrono::milliseconds timeout) override;

  // Changes the size (a test then queues a ResizeEvent).
  void resize(int width, int height);
  // Queues an event for poll().
  void push(Event event) { events_.push_back(std::move(event)); }
  // Plays a terminal on this background.
  void setBackground(Background background) { background_ = background; }
  // Makes init() fail with this message.
  void failInit(std::string message) { initError_ = std::move(message); }

  [[nodiscard]] const Cell& cell(int x, int y) const {
    return cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }
  // The texts of one row, right blanks kept.
  [[nodiscard]] std::string row(int y) const;
  // The column where `text` starts in row y, or -1.
  [[nodiscard]] int find(int y, std::string_view text) const;
  [[nodiscard]] int frames() const { return frames_; }
  [[nodiscard]] bool active() const { return active_; }

 private:
  int width_, height_;
  std::vector<Cell> cells_;
  std::deque<Event> events_;
  std::string initError_;
  Background background_;
  int frames_ = 0;
  bool active_ = false;
};

}  // namespace celdo::tui
