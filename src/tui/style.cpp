/*
 * Converts colour names and palette indexes to 24-bit RGB, and picks the palette entry that shows
 * a colour on terminals with a limited palette. The choice starts in paletteEntryFor(): with 256
 * entries it goes by distance, with fewer by hue, and text gets extra rules so that it reads on a
 * light or dark background. Relative luminance is the shared measure behind contrast, lightness
 * and the light or dark verdict of backgroundOf(). RGB values are packed as 0xRRGGBB.
 */
#include "tui/style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace celdo::tui {
namespace {

// The last eight are the brighter counterparts of the first eight, in the same order, so adding 8
// to an entry brightens it: 3 (0x808000) becomes 11 (0xffff00).
constexpr std::array<std::uint32_t, 16> kBasicRgb = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff,
};

// Palette index (< 16) or 24-bit value with bit 24 set, sorted by name for binary search.
constexpr std::uint32_t kRgbFlag = 1U << 24;
// colorByName() finds names reliably only while this order holds. The flag keeps dark RGB values
// apart from palette indexes: without it darkblue, 0x00008b, would read as entry 139.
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

// Undoes the sRGB gamma of one channel, 0 to 255, and returns 0 to 1. Channels up to 10 (10 / 255
// = 0.039) take the straight part near black.
double linear(std::uint32_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Squared and weighted, so it is good only for comparing. The casts to a signed type come before
// the subtraction, as an unsigned difference would wrap around. The largest value is 9 * 255 * 255
// = 585225.
long colorDistance(std::uint32_t a, std::uint32_t b) {
  const long dr = static_cast<long>(a >> 16 & 0xff) - static_cast<long>(b >> 16 & 0xff);
  const long dg = static_cast<long>(a >> 8 & 0xff) - static_cast<long>(b >> 8 & 0xff);
  const long db = static_cast<long>(a & 0xff) - static_cast<long>(b & 0xff);
  // Weighted towards green as the eye is most sensitive to it.
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// WCAG 2 contrast of two relative luminances.
double luminanceContrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The hues the basic palette has, as entries 1 to 6 of it.
enum Hue : std::uint8_t { kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kMagenta = 5, kCyan = 6 };

// The hue of a colour among the palette's six; nullopt for greys and for
// colours too pale for their hue to show.
std::optional<Hue> hueOf(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff),
            b = static_cast<int>(rgb & 0xff);
  // Chroma is the spread between the strongest and the weakest channel. Black has high = 0 and
  // would pass the ratio test, so the chroma == 0 check is what keeps zero out of the divisions
  // further down.
  const int high = std::max({r, g, b}), chroma = high - std::min({r, g, b});
  // HSV saturation below a quarter.
  if (chroma == 0 || chroma * 4 < high) return std::nullopt;
  // Hue angle on the colour wheel: the strongest channel picks the base of 0, 120 or 240 degrees,
  // and the other two shift it by up to 60 either way. For 0xff8c00 it is 60 * 140 / 255 = 33,
  // which counts as red; for 0xffa500 it is 39, which counts as yellow.
  double degrees = 0;
  if (high == r) {
    degrees = 60.0 * (g - b) / chroma;
  } else if (high == g) {
    degrees = 60.0 * (b - r) / chroma + 120.0;
  } else {
    degrees = 60.0 * (r - g) / chroma + 240.0;
  }
  if (degrees < 0) degrees += 360.0;
  // Orange counts as red and amber as yellow, as the eye names them.
  if (degrees < 35 || degrees >= 330) return kRed;
  if (degrees < 80) return kYellow;
  if (degrees < 160) return kGreen;
  if (degrees < 210) return kCyan;
  if (degrees < 270) return kBlue;
  return kMagenta;
}

struct Lab {
  double l, a, b;
};

// CIELAB (D65) of a 24-bit colour, where distances follow what the eye sees.
Lab toLab(std::uint32_t rgb) {
  const double r = linear(rgb >> 16 & 0xff), g = linear(rgb >> 8 & 0xff), b = linear(rgb & 0xff);
  // Dividing x and z by the D65 white point makes white come out as 1, 1, 1, so greys get a and b
  // near zero. y needs no division, as its weights already add up to 1.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  // Cube root with a straight line near zero; both give 6 / 29 at t = 216 / 24389, so the curve
  // has no jump.
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (t * 24389.0 / 27.0 + 16.0) / 116.0; };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// The entry of the 256-colour palette's fixed part (16 to 255; the first
// sixteen are the theme's) nearest to a colour that reads on `background`.
// Nearest as the eye sees it: a dark yellow must stay olive, not turn into
// the brown next to a dark orange.
int nearestReadableEntry(std::uint32_t rgb, std::uint32_t background) {
  struct Entry {
    double luminance;
    Lab lab;
  };
  // Built once, on the first call, since the powers and cube roots would otherwise be worked out
  // again for each colour asked for.
  static const std::array<Entry, 256> entries = [] {
    std::array<Entry, 256> table{};
    for (std::uint32_t i = 0; i < table.size(); ++i)
      table[i] = {relativeLuminance(paletteRgb(i)), toLab(paletteRgb(i))};
    return table;
  }();
  const double ground = relativeLuminance(background);
  const Lab want = toLab(rgb);
  int best = -1;
  double bestDistance = std::numeric_limits<double>::max();
  for (std::uint32_t i = 16; i < 256; ++i) {
    const Entry& e = entries[i];
    // Contrast is a hard condition and distance only ranks the entries that meet it, so a near but
    // faint entry loses to a farther readable one.
    if (luminanceContrast(ground, e.luminance) < kReadableContrast) continue;
    const double dl = e.lab.l - want.l, da = e.lab.a - want.a, db = e.lab.b - want.b;
    const double distance = dl * dl + da * da + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best >= 0 ? best : nearestPaletteEntry(rgb, 256);
}

}  // namespace

// Entries 16 to 231 form a 6 x 6 x 6 cube with red as the slowest digit: 208 gives i = 192, digits
// 5, 2, 0 and so 0xff8700. Entries 232 to 255 are greys from 8 to 238. The index must not exceed
// 255, as larger greys would spill into the neighbouring channel.
std::uint32_t paletteRgb(std::uint32_t index) {
  if (index < 16) return kBasicRgb[index];
  if (index < 232) {
    static constexpr std::array<std::uint32_t, 6> levels = {0, 95, 135, 175, 215, 255};
    const std::uint32_t i = index - 16;
    return levels[i / 36] << 16 | levels[(i / 6) % 6] << 8 | levels[i % 6];
  }
  const std::uint32_t grey = 8 + 10 * (index - 232);
  return grey << 16 | grey << 8 | grey;
}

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

// The search stops at the first name not less than the key, which may be a different one, hence
// the equality check. Case matters, as the table is all lower case.
std::optional<Color> colorByName(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kNames), std::end(kNames), name,
                                    [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (it == std::end(kNames) || it->first != name) return std::nullopt;
  if (it->second & kRgbFlag) return Color::rgb(it->second);
  return Color::palette(static_cast<std::uint8_t>(it->second));
}

std::size_t colorNameCount() { return std::size(kNames); }

double relativeLuminance(std::uint32_t rgb) {
  return 0.2126729 * linear(rgb >> 16 & 0xff) + 0.7151522 * linear(rgb >> 8 & 0xff) + 0.0721750 * linear(rgb & 0xff);
}

double contrastRatio(std::uint32_t a, std::uint32_t b) {
  return luminanceContrast(relativeLuminance(a), relativeLuminance(b));
}

double lightness(std::uint32_t rgb) {
  // Relative luminance Y of linear sRGB, then CIE L* against the D65 white (Y = 1).
  const double y = relativeLuminance(rgb);
  const double f = y > 216.0 / 24389.0 ? std::cbrt(y) : (y * 24389.0 / 27.0 + 16.0) / 116.0;
  // L* runs to 100, so the result runs from 0 to 1: 0x808080 has y = 0.216 and gives about 0.54.
  return (116.0 * f - 16.0) / 100.0;
}

// Compares with the first `entries` entries, at most 256. A tie keeps the lower index, so 0xff0000
// gives 9 and not its twin 196.
int nearestPaletteEntry(std::uint32_t rgb, int entries) {
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (int i = 0; i < entries; ++i) {
    const long distance = colorDistance(rgb, paletteRgb(static_cast<std::uint32_t>(i)));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// The limit falls between two neighbouring greys: 0x757575 has luminance 0.178 and counts as dark,
// 0x767676 has 0.181 and counts as light.
Background backgroundOf(std::uint32_t rgb) {
  // Black and white text have equal contrast on a luminance of sqrt(1.05 * 0.05) - 0.05.
  return {relativeLuminance(rgb) > 0.18, rgb};
}

int paletteEntryFor(std::uint32_t rgb, int entries, const Background& background, bool text) {
  const bool light = background.light;
  // Only text on a light background is held to a minimum contrast; fills and text on a dark one
  // take the plain nearest entry. A light background of unknown colour counts as white.
  if (entries >= 256) {
    if (text && light) return nearestReadableEntry(rgb, background.rgb.value_or(0xffffff));
    return nearestPaletteEntry(rgb, 256);
  }
  // The basic palette is the theme's: which entry shows which colour is known
  // only roughly, so the choice goes by hue, and by what reads on the
  // background: yellow and cyan fade into a light one, black into a dark one.
  const std::optional<Hue> hue = hueOf(rgb);
  int entry = 0;
  if (!hue) {
    // Greys go by distance, then text leaves the entries that would vanish: silver and white turn
    // black on a light background, while black turns grey, or silver with 8 entries, on a dark
    // one.
    entry = nearestPaletteEntry(rgb, entries);
    if (text && light && (entry == 7 || entry == 15)) entry = 0;
    if (text && !light && entry == 0) entry = entries >= 16 ? 8 : 7;
    return entry;
  }
  // Hue values are palette indexes already. Orange 0xffa500 counts as yellow, 3: as text on a
  // light background it becomes 5, and with 16 entries on a dark background 3 + 8 = 11.
  entry = *hue;
  if (text && light && entry == kYellow) entry = kMagenta;
  if (text && light && entry == kCyan) entry = kBlue;
  // The bright half stands out on a dark background, the other on a light one.
  if (entries >= 16 && !light) entry += 8;
  return entry;
}

}  // namespace celdo::tui
