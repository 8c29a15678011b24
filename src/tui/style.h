#pragma once
// Colours and text styles shared by the screens, the marked-up text and the widgets.

#include <cstdint>
#include <optional>
#include <string_view>

namespace celdo::tui {

// A colour: the terminal's default, an entry of the 256-colour palette, or a 24-bit value.
class Color {
 public:
  enum class Kind : std::uint8_t { Default, Palette, Rgb };
  constexpr Color() = default;
  // The terminal's default colour.
  static constexpr Color defaultColor() { return Color(); }
  // Entry `index` of the terminal palette (0 to 15 are the basic colours).
  static constexpr Color palette(std::uint8_t index) { return Color(Kind::Palette, index); }
  // A 24-bit colour 0xRRGGBB.
  static constexpr Color rgb(std::uint32_t value) { return Color(Kind::Rgb, value & 0xffffffU); }
  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  // The palette index or the 24-bit value.
  [[nodiscard]] constexpr std::uint32_t value() const { return value_; }
  // The 24-bit value when one is known (never for the default colour).
  [[nodiscard]] std::optional<std::uint32_t> toRgb() const;
  constexpr bool operator==(const Color&) const = default;

 private:
  constexpr Color(Kind kind, std::uint32_t value) : kind_(kind), value_(value) {}
  Kind kind_ = Kind::Default;
  std::uint32_t value_ = 0;
};

// Palette entries the viewers name.
inline constexpr Color kBlack = Color::palette(0);
inline constexpr Color kWhite = Color::palette(15);

// Text attributes, combined as bits.
enum Attr : std::uint8_t {
  kBold = 1,
  kItalic = 2,
  kBlink = 4,
  kDim = 8,
  kStrike = 16,
  kReverse = 32,
  kUnderline = 64,
};

// How one character cell is drawn.
struct Style {
  Color fg;
  Color bg;
  std::uint8_t attrs = 0;
  bool operator==(const Style&) const = default;
};

// The colour a name of the colour-name table selects; nullopt when the name is not in it.
std::optional<Color> colorByName(std::string_view name);

// The number of names in the colour-name table.
std::size_t colorNameCount();

// CIE LCh lightness (D65, 0 to 1) of a 24-bit colour.
double lightness(std::uint32_t rgb);

// Relative luminance (WCAG 2, 0 to 1) of a 24-bit colour.
double relativeLuminance(std::uint32_t rgb);

// WCAG 2 contrast ratio of two 24-bit colours, 1 to 21.
double contrastRatio(std::uint32_t a, std::uint32_t b);

// The contrast the viewers give text against the terminal's background where they choose its colour.
inline constexpr double kReadableContrast = 4.5;

// The 24-bit value a terminal usually gives a palette entry (0 to 255).
std::uint32_t paletteRgb(std::uint32_t index);

// The index of the palette entry (of the first `entries`: 8, 16 or 256) nearest to a 24-bit colour.
int nearestPaletteEntry(std::uint32_t rgb, int entries);

// What the viewer knows of the terminal's background.
struct Background {
  bool light = false;
  std::optional<std::uint32_t> rgb;  // its colour, when the terminal or the environment tells it
  bool operator==(const Background&) const = default;
};

// The background a colour makes: light when its relative luminance is above
// 0.18, where black text stands out more than white.
Background backgroundOf(std::uint32_t rgb);

// The palette entry (of the first `entries`: 8, 16 or 256) that shows a 24-bit
// colour on `background`: on 256 colours the nearest, on 8 and 16 the entry of
// the colour's hue, so that colours that mean different things stay apart;
// `text` (a foreground on the terminal's own background) picks one that reads there.
int paletteEntryFor(std::uint32_t rgb, int entries, const Background& background, bool text);

}  // namespace celdo::tui
