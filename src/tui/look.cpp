#include "tui/look.h"

#include <algorithm>

namespace celdo::tui {
namespace {

// What a light background is taken to be when the terminal did not say.
constexpr std::uint32_t kAssumedLight = 0xffffff;

// The marks of the viewers (removed, added, changed) have counterparts of
// their own on a light background: darkened alone, the orange of removed and
// the yellow of changed content turn into two browns hard to tell apart.
constexpr std::pair<std::uint32_t, std::uint32_t> kLightCounterparts[] = {
    {0xd55e00, 0xcc3311},  // orange-red
    {0x56b4e9, 0x0072b2},  // blue
    {0xf0e442, 0x8a6d00},  // amber
};

std::uint32_t scaled(std::uint32_t rgb, std::uint32_t numerator) {
  auto channel = [&](int shift) { return ((rgb >> shift & 0xff) * numerator + 127) / 255 << shift; };
  return channel(16) | channel(8) | channel(0);
}

}  // namespace

std::uint32_t shadeReadableOn(std::uint32_t rgb, std::uint32_t background, double ratio) {
  // Scaling all three channels keeps hue and saturation; the lightest shade
  // that reads keeps the most of the colour.
  for (std::uint32_t n = 255; n > 0; --n) {
    const std::uint32_t shade = scaled(rgb, n);
    if (contrastRatio(shade, background) >= ratio) return shade;
  }
  return 0;
}

std::uint32_t Look::readable(std::uint32_t rgb) const {
  for (const auto& [from, to] : darkened_) {
    if (from == rgb) return to;
  }
  std::uint32_t colour = rgb;
  for (const auto& [mark, counterpart] : kLightCounterparts) {
    if (mark == rgb) colour = counterpart;
  }
  const std::uint32_t shade = shadeReadableOn(colour, background_.rgb.value_or(kAssumedLight), kReadableContrast);
  darkened_.emplace_back(rgb, shade);
  return shade;
}

Style Look::shown(const Style& style) const {
  if (!background_.light || style.bg != Color::defaultColor()) return style;
  Style out = style;
  if (style.fg == kWhite) {
    out.fg = Color::defaultColor();
  } else if (style.fg.kind() == Color::Kind::Rgb) {
    out.fg = Color::rgb(readable(style.fg.value()));
  }
  return out;
}

Style Look::highlighted(const Style& style, const Color& viewBackground) const {
  Style out = style;
  if (style.bg != viewBackground) {
    out.fg = style.bg;
    out.bg = style.fg;
  } else if (background_.light) {
    out.attrs ^= kReverse;
  } else {
    const auto rgb = style.fg.toRgb();
    out.fg = (rgb && lightness(*rgb) >= 0.5) ? kBlack : kWhite;
    out.bg = style.fg;
  }
  return out;
}

}  // namespace celdo::tui
