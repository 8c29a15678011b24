#include "tui/console_frame.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace celdo::tui {
namespace {

// A colour as the console is sent it.
struct Mapped {
  enum class Kind : std::uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  std::uint32_t value = 0;
  bool operator==(const Mapped&) const = default;
};

// Chooses the colour as the ncurses backend does for a terminal of the same
// depth; `text`: a foreground on the console's own background.
Mapped mapColor(const Color& color, const ColorDepth& depth, bool text) {
  if (color.kind() == Color::Kind::Default || depth.colors == 0) return {};
  if (depth.direct) {
    // Like direct-colour terminals: the basic eight stay palette entries, the theme picks them.
    if (color.kind() == Color::Kind::Palette && color.value() < 8) return {Mapped::Kind::Palette, color.value()};
    return {Mapped::Kind::Rgb, *color.toRgb()};
  }
  if (color.kind() == Color::Kind::Palette && static_cast<int>(color.value()) < depth.colors) {
    return {Mapped::Kind::Palette, color.value()};
  }
  const int entries = depth.colors >= 256 ? 256 : (depth.colors >= 16 ? 16 : 8);
  return {Mapped::Kind::Palette,
          static_cast<std::uint32_t>(paletteEntryFor(*color.toRgb(), entries, depth.background, text))};
}

void appendColor(std::string& out, Mapped color, bool background) {
  using std::to_string;
  const std::uint32_t v = color.value;
  if (color.kind == Mapped::Kind::Rgb) {
    out += background ? ";48;2;" : ";38;2;";
    out += to_string((v >> 16) & 0xff) + ';' + to_string((v >> 8) & 0xff) + ';' + to_string(v & 0xff);
  } else if (v < 8) {
    out += ';' + to_string((background ? 40 : 30) + v);
  } else if (v < 16) {
    out += ';' + to_string((background ? 100 : 90) + v - 8);
  } else {
    out += (background ? ";48;5;" : ";38;5;") + to_string(v);
  }
}

void appendAscii(std::u16string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

}  // namespace

ColorDepth consoleColorDepth(const char* noColor, const char* colorTerm) {
  // NO_COLOR (no-color.org): any value but the empty one asks for no colour.
  if (noColor != nullptr && *noColor != '\0') return {};
  const bool direct =
      colorTerm != nullptr && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0);
  return {256, direct, {}};
}

std::string sgr(const Style& style, ColorDepth depth) {
  std::string out = "\x1b[0";
  // Strike-through is left out as the ncurses backend leaves it out.
  static constexpr std::pair<std::uint8_t, const char*> kAttrs[] = {
      {kBold, ";1"}, {kDim, ";2"}, {kItalic, ";3"}, {kUnderline, ";4"}, {kBlink, ";5"}, {kReverse, ";7"},
  };
  for (const auto& [attr, code] : kAttrs) {
    if (style.attrs & attr) out += code;
  }
  if (depth.colors > 0) {
    Mapped fg = mapColor(style.fg, depth, style.bg.kind() == Color::Kind::Default);
    const Mapped bg = mapColor(style.bg, depth, false);
    // Two colours a small palette cannot tell apart would hide the text.
    if (fg == bg && fg.kind != Mapped::Kind::Default) {
      fg = {Mapped::Kind::Palette, lightness(*style.bg.toRgb()) >= 0.5 ? 0U : 7U};
    }
    if (fg.kind != Mapped::Kind::Default) appendColor(out, fg, false);
    if (bg.kind != Mapped::Kind::Default) appendColor(out, bg, true);
  } else if (style.bg.kind() != Color::Kind::Default && !(style.attrs & kReverse)) {
    // Without colour, what a background marks (a selected tab, a found text) is shown reversed.
    out += ";7";
  }
  out += 'm';
  return out;
}

void appendUtf16(std::u16string& out, std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(utf8.size() - pos), &code);
    if (n <= 0) {
      code = 0xFFFD;
      ++pos;
    } else {
      pos += static_cast<std::size_t>(n);
    }
    // The layers above draw control characters as pictures; one that slips
    // through must still never reach the console as a control.
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) code = 0xFFFD;
    if (code >= 0x10000) {
      const auto c = static_cast<char32_t>(code) - 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3ff));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
}

void ConsoleFrame::reset(Size size) {
  size_ = {std::max(0, size.width), std::max(0, size.height)};
  cells_.assign(static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height), Cell{});
}

void ConsoleFrame::clear() { cells_.assign(cells_.size(), Cell{}); }

void ConsoleFrame::put(int x, int y, std::string_view cluster, int width, const Style& style) {
  width = std::max(1, width);
  if (y < 0 || y >= size_.height || x < 0 || x + width > size_.width) return;
  auto* row = &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.width)];
  row[x] = Cell{std::string(cluster), width, style};
  for (int i = 1; i < width; ++i) row[x + i] = Cell{std::string(), 1, style};
}

bool ConsoleFrame::sameRow(const ConsoleFrame& other, int y) const {
  const auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(y) * size_.width;
  const auto otherBegin = other.cells_.begin() + static_cast<std::ptrdiff_t>(y) * size_.width;
  return std::equal(begin, begin + size_.width, otherBegin);
}

std::u16string ConsoleFrame::encode(const ConsoleFrame& shown, ColorDepth depth) const {
  const bool whole = shown.size_.width != size_.width || shown.size_.height != size_.height;
  std::u16string out;
  for (int y = 0; y < size_.height; ++y) {
    if (whole || !sameRow(shown, y)) encodeRow(y, depth, out);
  }
  if (!out.empty()) appendAscii(out, "\x1b[0m");
  return out;
}

void ConsoleFrame::encodeRow(int y, ColorDepth depth, std::u16string& out) const {
  appendAscii(out, "\x1b[" + std::to_string(y + 1) + ";1H");
  std::optional<Style> current;
  for (int x = 0; x < size_.width;) {
    const Cell& c = cell(x, y);
    // A wide character partly drawn over leaves its other half blank.
    bool whole = !c.text.empty();
    for (int i = 1; whole && i < c.width; ++i) whole = x + i < size_.width && cell(x + i, y).text.empty();
    if (current != c.style) {
      appendAscii(out, sgr(c.style, depth));
      current = c.style;
    }
    if (!whole) {
      out += u' ';
      ++x;
      continue;
    }
    appendUtf16(out, c.text);
    x += c.width;
    // The console may measure a character other than we do: placing the
    // next one by column keeps a disagreement from shifting the rest of the row.
    const bool printableAscii = c.text.size() == 1 && c.text[0] >= 0x20 && c.text[0] < 0x7f;
    if (!printableAscii && x < size_.width) appendAscii(out, "\x1b[" + std::to_string(x + 1) + "G");
  }
}

namespace {

// Windows attribute bits.
constexpr std::uint16_t kForegroundIntensity = 0x08, kLeadingByte = 0x100, kTrailingByte = 0x200, kUnderscore = 0x8000;

// An entry of the 16-colour palette in the console's bit order (blue, green, red, bright).
std::uint16_t consoleColor(int ansi) {
  return static_cast<std::uint16_t>(((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2) | (ansi & 8));
}

std::optional<int> sixteenColors(const Color& color, const Background& background, bool text) {
  if (color.kind() == Color::Kind::Default) return std::nullopt;
  if (color.kind() == Color::Kind::Palette && color.value() < 16) return static_cast<int>(color.value());
  return paletteEntryFor(*color.toRgb(), 16, background, text);
}

std::uint16_t attributesFor(const Style& style, bool color, std::uint16_t defaults, const Background& background) {
  std::uint16_t fg = defaults & 0x0f;
  std::uint16_t bg = (defaults >> 4) & 0x0f;
  bool reverse = (style.attrs & kReverse) != 0;
  if (color) {
    auto f = sixteenColors(style.fg, background, style.bg.kind() == Color::Kind::Default);
    const auto b = sixteenColors(style.bg, background, false);
    // Two colours the palette cannot tell apart would hide the text.
    if (f && f == b) f = lightness(*style.bg.toRgb()) >= 0.5 ? 0 : 7;
    if (f) fg = consoleColor(*f);
    if (b) bg = consoleColor(*b);
  } else if (style.bg.kind() != Color::Kind::Default) {
    reverse = true;
  }
  if (style.attrs & kBold) fg |= kForegroundIntensity;
  if (reverse) std::swap(fg, bg);
  std::uint16_t attributes = static_cast<std::uint16_t>(fg | (bg << 4));
  if (style.attrs & kUnderline) attributes |= kUnderscore;
  return attributes;
}

}  // namespace

std::vector<AttributeCell> attributeCells(const ConsoleFrame& frame, bool color, std::uint16_t defaults,
                                          const Background& background, WideCells wide) {
  const Size size = frame.size();
  std::vector<AttributeCell> out(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height),
                                 AttributeCell{u' ', defaults});
  std::u16string text;
  for (int y = 0; y < size.height; ++y) {
    AttributeCell* row = &out[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width)];
    for (int x = 0; x < size.width;) {
      const ConsoleFrame::Cell& c = frame.cell(x, y);
      const std::uint16_t attributes = attributesFor(c.style, color, defaults, background);
      bool whole = !c.text.empty();
      for (int i = 1; whole && i < c.width; ++i) whole = x + i < size.width && frame.cell(x + i, y).text.empty();
      if (!whole) {
        row[x++] = {u' ', attributes};
        continue;
      }
      text.clear();
      appendUtf16(text, c.text);
      // A cell holds one unit: a character outside the BMP cannot be shown,
      // and combining marks are left off.
      const char16_t ch = text[0] >= 0xD800 && text[0] <= 0xDFFF ? u'\uFFFD' : text[0];
      if (c.width == 2 && wide == WideCells::Once) {
        row[x] = {ch, attributes};
        row[x + 1] = {u'\x7F', attributes};
      } else if (c.width == 2) {
        row[x] = {ch, static_cast<std::uint16_t>(attributes | kLeadingByte)};
        row[x + 1] = {ch, static_cast<std::uint16_t>(attributes | kTrailingByte)};
      } else {
        row[x] = {ch, attributes};
        for (int i = 1; i < c.width; ++i) row[x + i] = {u' ', attributes};
      }
      x += c.width;
    }
  }
  return out;
}

}  // namespace celdo::tui
