#pragma once
// Finding out the terminal's background before a viewer draws: asked of the
// terminal (OSC 11, answered with its colour), or read from COLORFGBG.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tui/style.h"

namespace celdo::tui {

// The question: the background colour (OSC 11), then the device attributes
// (DA1), which every terminal answers, so that the second answer tells when
// no first one is coming.
inline constexpr std::string_view kBackgroundQuery = "\x1b]11;?\x1b\\\x1b[c";

// How long a terminal that answers nothing may hold up the viewer.
inline constexpr std::chrono::milliseconds kQueryWait{100};

// A colour as X11 names it in answers: "rgb:R/G/B" (or "rgba:R/G/B/A") with 1
// to 4 hexadecimal digits a channel; nullopt for anything else.
std::optional<std::uint32_t> parseColorSpec(std::string_view spec);

// The background COLORFGBG names ("fg;bg" or "fg;x;bg", palette entries, as
// rxvt and Konsole set it): light for 7 and 9 to 15; nullopt when unset or unreadable.
std::optional<Background> colorFgBgBackground(const char* value);

// The answers to kBackgroundQuery as they arrive, told apart from keys typed meanwhile.
class QueryAnswers {
 public:
  // Reads more input; true once the device attributes have been answered.
  bool feed(std::string_view bytes);
  [[nodiscard]] bool done() const { return done_; }
  // The background colour the terminal gave, if it did.
  [[nodiscard]] std::optional<std::uint32_t> background() const { return background_; }
  // What came that was no answer, in order (an answer cut off by the wait is dropped).
  [[nodiscard]] const std::string& typed() const { return typed_; }

 private:
  std::string pending_, typed_;
  std::optional<std::uint32_t> background_;
  bool done_ = false;
};

// What the terminal on `in` and `out` said of its background within `wait`,
// and the keys typed while it was asked. Not defined on Windows.
struct TerminalAnswer {
  std::optional<std::uint32_t> background;
  std::string typed;
};
TerminalAnswer askTerminalBackground(int in, int out, std::chrono::milliseconds wait);

// The background of a console from its screen attributes and colour table
// (COLORREF values, 0x00BBGGRR).
Background consoleBackground(std::uint16_t attributes, const std::uint32_t (&colorTable)[16]);

}  // namespace celdo::tui
