/*
 * Converts between the ways a colour can be given: a name, a palette index and a 24-bit value.
 * paletteRgb is the shared base: Color::toRgb uses it to give palette colours an RGB value, and
 * nearestPaletteEntry searches it in the other direction. colorByName yields either kind of Color
 * from a constant sorted table, and lightness works on plain 0xRRGGBB values, so a Color has to go
 * through toRgb first. Nothing here keeps state between calls.
 */
#include "tui/style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace celdo::tui {
namespace {

// Entries 0 to 15 as 0xRRGGBB. Terminals often let users recolour these, so the values are nominal
// and the screen may show something else.
constexpr std::array<std::uint32_t, 16> kBasicRgb = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff,
};

// Splits the index into three ranges: the 16 basic colours, a 6x6x6 colour cube from 16 to 231,
// and a grey ramp from 232. The index must be at most 255, where the ramp ends at 238 (0xeeeeee).
std::uint32_t paletteRgb(std::uint32_t index) {
  if (index < 16) return kBasicRgb[index];
  if (index < 232) {
    static constexpr std::array<std::uint32_t, 6> levels = {0, 95, 135, 175, 215, 255};
    const std::uint32_t i = index - 16;
    // The cube index is a base-6 number with red as its highest digit. Index 208 gives i = 192,
    // digits 5, 2 and 0, so levels 255, 135 and 0: 0xff8700.
    return levels[i / 36] << 16 | levels[(i / 6) % 6] << 8 | levels[i % 6];
  }
  // The ramp starts at 8 and rises by 10, so it holds neither pure black nor pure white; those
  // come from the ranges above.
  const std::uint32_t grey = 8 + 10 * (index - 232);
  return grey << 16 | grey << 8 | grey;
}

// Palette index (< 16) or 24-bit value with bit 24 set, sorted by name for binary search.
constexpr std::uint32_t kRgbFlag = 1U << 24;
// The flag keeps the two meanings of the number apart: without it, mediumblue's 0x0000cd would
// read as palette index 205. A new name must go in at its byte-order place, in lower case like the
// rest, or the binary search can miss it and its neighbours.
constexpr std::pair<std::string_view, std::uint32_t> kNames[] = {
    {"aliceblue", kRgbFlag | 0xf0f8ff},
    {"antiquewhite", kRgbFlag | 0xfaebd7},
    {"aqua", 14},
    {"aquamarine", kRgbFlag | 0x7fffd4},
    {"azure", kRgbFlag | 0xf0ffff},
    {"beige", kRgbFlag | 0xf5f5dc},
    {"bisque", kRgbFlag | 0xffe4c4},
    {"black", 0},
    {"blanchedalmond", kRgbFlag | 0xffebcd},
    {"blue", 12},
    {"blueviolet", kRgbFlag | 0x8a2be2},
    {"brown", kRgbFlag | 0xa52a2a},
    {"burlywood", kRgbFlag | 0xdeb887},
    {"cadetblue", kRgbFlag | 0x5f9ea0},
    {"chartreuse", kRgbFlag | 0x7fff00},
    {"chocolate", kRgbFlag | 0xd2691e},
    {"coral", kRgbFlag | 0xff7f50},
    {"cornflowerblue", kRgbFlag | 0x6495ed},
    {"cornsilk", kRgbFlag | 0xfff8dc},
    {"crimson", kRgbFlag | 0xdc143c},
    {"darkblue", kRgbFlag | 0x00008b},
    {"darkcyan", kRgbFlag | 0x008b8b},
    {"darkgoldenrod", kRgbFlag | 0xb8860b},
    {"darkgray", kRgbFlag | 0xa9a9a9},
    {"darkgreen", kRgbFlag | 0x006400},
    {"darkgrey", kRgbFlag | 0xa9a9a9},
    {"darkkhaki", kRgbFlag | 0xbdb76b},
    {"darkmagenta", kRgbFlag | 0x8b008b},
    {"darkolivegreen", kRgbFlag | 0x556b2f},
    {"darkorange", kRgbFlag | 0xff8c00},
    {"darkorchid", kRgbFlag | 0x9932cc},
    {"darkred", kRgbFlag | 0x8b0000},
    {"darksalmon", kRgbFlag | 0xe9967a},
    {"darkseagreen", kRgbFlag | 0x8fbc8f},
    {"darkslateblue", kRgbFlag | 0x483d8b},
    {"darkslategray", kRgbFlag | 0x2f4f4f},
    {"darkslategrey", kRgbFlag | 0x2f4f4f},
    {"darkturquoise", kRgbFlag | 0x00ced1},
    {"darkviolet", kRgbFlag | 0x9400d3},
    {"deeppink", kRgbFlag | 0xff1493},
    {"deepskyblue", kRgbFlag | 0x00bfff},
    {"dimgray", kRgbFlag | 0x696969},
    {"dimgrey", kRgbFlag | 0x696969},
    {"dodgerblue", kRgbFlag | 0x1e90ff},
    {"firebrick", kRgbFlag | 0xb22222},
    {"floralwhite", kRgbFlag | 0xfffaf0},
    {"forestgreen", kRgbFlag | 0x228b22},
    {"fuchsia", 13},
    {"gainsboro", kRgbFlag | 0xdcdcdc},
    {"ghostwhite", kRgbFlag | 0xf8f8ff},
    {"gold", kRgbFlag | 0xffd700},
    {"goldenrod", kRgbFlag | 0xdaa520},
    {"gray", 8},
    {"green", 2},
    {"greenyellow", kRgbFlag | 0xadff2f},
    {"grey", 8},
    {"honeydew", kRgbFlag | 0xf0fff0},
    {"hotpink", kRgbFlag | 0xff69b4},
    {"indianred", kRgbFlag | 0xcd5c5c},
    {"indigo", kRgbFlag | 0x4b0082},
    {"ivory", kRgbFlag | 0xfffff0},
    {"khaki", kRgbFlag | 0xf0e68c},
    {"lavender", kRgbFlag | 0xe6e6fa},
    {"lavenderblush", kRgbFlag | 0xfff0f5},
    {"lawngreen", kRgbFlag | 0x7cfc00},
    {"lemonchiffon", kRgbFlag | 0xfffacd},
    {"lightblue", kRgbFlag | 0xadd8e6},
    {"lightcoral", kRgbFlag | 0xf08080},
    {"lightcyan", kRgbFlag | 0xe0ffff},
    {"lightgoldenrodyellow", kRgbFlag | 0xfafad2},
    {"lightgray", kRgbFlag | 0xd3d3d3},
    {"lightgreen", kRgbFlag | 0x90ee90},
    {"lightgrey", kRgbFlag | 0xd3d3d3},
    {"lightpink", kRgbFlag | 0xffb6c1},
    {"lightsalmon", kRgbFlag | 0xffa07a},
    {"lightseagreen", kRgbFlag | 0x20b2aa},
    {"lightskyblue", kRgbFlag | 0x87cefa},
    {"lightslategray", kRgbFlag | 0x778899},
    {"lightslategrey", kRgbFlag | 0x778899},
    {"lightsteelblue", kRgbFlag | 0xb0c4de},
    {"lightyellow", kRgbFlag | 0xffffe0},
    {"lime", 10},
    {"limegreen", kRgbFlag | 0x32cd32},
    {"linen", kRgbFlag | 0xfaf0e6},
    {"maroon", 1},
    {"mediumaquamarine", kRgbFlag | 0x66cdaa},
    {"mediumblue", kRgbFlag | 0x0000cd},
    {"mediumorchid", kRgbFlag | 0xba55d3},
    {"mediumpurple", kRgbFlag | 0x9370db},
    {"mediumseagreen", kRgbFlag | 0x3cb371},
    {"mediumslateblue", kRgbFlag | 0x7b68ee},
    {"mediumspringgreen", kRgbFlag | 0x00fa9a},
    {"mediumturquoise", kRgbFlag | 0x48d1cc},
    {"mediumvioletred", kRgbFlag | 0xc71585},
    {"midnightblue", kRgbFlag | 0x191970},
    {"mintcream", kRgbFlag | 0xf5fffa},
    {"mistyrose", kRgbFlag | 0xffe4e1},
    {"moccasin", kRgbFlag | 0xffe4b5},
    {"navajowhite", kRgbFlag | 0xffdead},
    {"navy", 4},
    {"oldlace", kRgbFlag | 0xfdf5e6},
    {"olive", 3},
    {"olivedrab", kRgbFlag | 0x6b8e23},
    {"orange", kRgbFlag | 0xffa500},
    {"orangered", kRgbFlag | 0xff4500},
    {"orchid", kRgbFlag | 0xda70d6},
    {"palegoldenrod", kRgbFlag | 0xeee8aa},
    {"palegreen", kRgbFlag | 0x98fb98},
    {"paleturquoise", kRgbFlag | 0xafeeee},
    {"palevioletred", kRgbFlag | 0xdb7093},
    {"papayawhip", kRgbFlag | 0xffefd5},
    {"peachpuff", kRgbFlag | 0xffdab9},
    {"peru", kRgbFlag | 0xcd853f},
    {"pink", kRgbFlag | 0xffc0cb},
    {"plum", kRgbFlag | 0xdda0dd},
    {"powderblue", kRgbFlag | 0xb0e0e6},
    {"purple", 5},
    {"rebeccapurple", kRgbFlag | 0x663399},
    {"red", 9},
    {"rosybrown", kRgbFlag | 0xbc8f8f},
    {"royalblue", kRgbFlag | 0x4169e1},
    {"saddlebrown", kRgbFlag | 0x8b4513},
    {"salmon", kRgbFlag | 0xfa8072},
    {"sandybrown", kRgbFlag | 0xf4a460},
    {"seagreen", kRgbFlag | 0x2e8b57},
    {"seashell", kRgbFlag | 0xfff5ee},
    {"sienna", kRgbFlag | 0xa0522d},
    {"silver", 7},
    {"skyblue", kRgbFlag | 0x87ceeb},
    {"slateblue", kRgbFlag | 0x6a5acd},
    {"slategray", kRgbFlag | 0x708090},
    {"slategrey", kRgbFlag | 0x708090},
    {"snow", kRgbFlag | 0xfffafa},
    {"springgreen", kRgbFlag | 0x00ff7f},
    {"steelblue", kRgbFlag | 0x4682b4},
    {"tan", kRgbFlag | 0xd2b48c},
    {"teal", 6},
    {"thistle", kRgbFlag | 0xd8bfd8},
    {"tomato", kRgbFlag | 0xff6347},
    {"turquoise", kRgbFlag | 0x40e0d0},
    {"violet", kRgbFlag | 0xee82ee},
    {"wheat", kRgbFlag | 0xf5deb3},
    {"white", 15},
    {"whitesmoke", kRgbFlag | 0xf5f5f5},
    {"yellow", 11},
    {"yellowgreen", kRgbFlag | 0x9acd32},
};

// Undoes the sRGB transfer curve for one channel of 0 to 255, giving 0 to 1. The curve is a
// straight line near black and a power above it: channel 10 (0.039) takes the line, channel 11
// (0.043) the power.
double linear(std::uint32_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

// Palette colours give their nominal RGB value. The default colour gives nullopt because the
// terminal alone decides how it looks, so callers need a fallback for it.
std::optional<std::uint32_t> Color::toRgb() const {
  switch (kind_) {
    case Kind::Palette:
      return paletteRgb(value_);
    case Kind::Rgb:
      return value_;
    case Kind::Default:
      break;
  }
  return std::nullopt;
}

// The match is exact and case-sensitive, so "Red" is not found while "red" gives palette entry 9.
std::optional<Color> colorByName(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kNames), std::end(kNames), name,
                                    [](const auto& entry, std::string_view key) { return entry.first < key; });
  // lower_bound stops at the first name not less than the key, which may be a different name or
  // the end, so both have to be ruled out.
  if (it == std::end(kNames) || it->first != name) return std::nullopt;
  // Color::rgb masks its argument to 24 bits, which drops the flag.
  if (it->second & kRgbFlag) return Color::rgb(it->second);
  return Color::palette(static_cast<std::uint8_t>(it->second));
}

std::size_t colorNameCount() { return std::size(kNames); }

// The result runs from 0 for black to 1 for white. Mid grey 0x808080 has Y of about 0.216 and
// comes out near 0.54, so 0.5 splits dark from light as seen, not by channel value.
double lightness(std::uint32_t rgb) {
  // Relative luminance Y of linear sRGB, then CIE L* against the D65 white (Y = 1).
  const double y =
      0.2126729 * linear(rgb >> 16 & 0xff) + 0.7151522 * linear(rgb >> 8 & 0xff) + 0.0721750 * linear(rgb & 0xff);
  // CIE L* uses a cube root except near black, where a straight line replaces it. Both branches
  // give 6/29 at the threshold 216/24389, so there is no jump between them.
  const double f = y > 216.0 / 24389.0 ? std::cbrt(y) : (y * 24389.0 / 27.0 + 16.0) / 116.0;
  return (116.0 * f - 16.0) / 100.0;
}

// Compares the colour with each of the first `entries` palette colours and keeps the closest.
// `entries` must not exceed 256, the range paletteRgb covers; with 0 or less the loop is skipped
// and the result is 0.
int nearestPaletteEntry(std::uint32_t rgb, int entries) {
  const auto r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff),
             b = static_cast<int>(rgb & 0xff);
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (int i = 0; i < entries; ++i) {
    const std::uint32_t p = paletteRgb(static_cast<std::uint32_t>(i));
    // The channels are cast to int before subtracting, since an unsigned difference would wrap
    // around when the palette's channel is the larger one.
    const long dr = r - static_cast<int>(p >> 16 & 0xff), dg = g - static_cast<int>(p >> 8 & 0xff),
               db = b - static_cast<int>(p & 0xff);
    // Weighted towards green as the eye is most sensitive to it.
    const long distance = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    // The strict comparison lets the lowest index win a tie: with 256 entries 0xff0000 gives 9,
    // although cube entry 196 has the same value.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace celdo::tui
