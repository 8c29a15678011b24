#pragma once
// How the viewers' colours suit the terminal's background. The viewers are
// drawn white on the terminal's background with colours that mark what
// changed; on a light background that white cannot be read, and the marks
// fade, so there the same meanings are drawn in colours that stand out on it.

#include <cstdint>
#include <utility>
#include <vector>

#include "tui/style.h"

namespace celdo::tui {

class Look {
 public:
  // The look for a dark or unknown background: every style as it is.
  Look() = default;
  explicit Look(Background background) : background_(background) {}
  [[nodiscard]] const Background& background() const { return background_; }
  [[nodiscard]] bool light() const { return background_.light; }
  // The style a character is drawn in. On a light background, text on it
  // takes the terminal's own foreground where it would be white, the marks
  // of removed, added and changed content colours picked for light
  // backgrounds, and every 24-bit colour is darkened, keeping its hue, until
  // it reads at 4.5:1 there.
  [[nodiscard]] Style shown(const Style& style) const;
  // A character of a highlighted region: colours exchanged. On the view's
  // background a dark look draws it black or white by the lightness of its
  // colour; a light look reverses it, so that the terminal's own background
  // is the text on that colour.
  [[nodiscard]] Style highlighted(const Style& style, const Color& viewBackground) const;

 private:
  [[nodiscard]] std::uint32_t readable(std::uint32_t rgb) const;

  Background background_;
  // Colours darkened so far: few, but asked for at every character drawn.
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> darkened_;
};

// The darkest shade of `rgb` with its hue, brightness scaled down, that
// reads at `ratio` on `background`; black when none does.
std::uint32_t shadeReadableOn(std::uint32_t rgb, std::uint32_t background, double ratio);

}  // namespace celdo::tui
