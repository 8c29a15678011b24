// What the Windows console backend writes for a frame: rows, colours and text.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>

#include "tui/console_frame.h"
#include "tui/look.h"

namespace celdo::tui {
namespace {

// The first field is the number of colours, the second whether 24-bit colours can be written
// directly; kNoColor keeps the defaults.
constexpr ColorDepth k256{256, false, {}};
constexpr ColorDepth kDirect{256, true, {}};
constexpr ColorDepth kNoColor{};

// Readable in a failure: ESC as "\e", other text as UTF-8.
std::string readable(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c == 0x1b) {
      out += "\\e";
      continue;
    }
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  }
  return out;
}

// Encodes against an empty frame, whose size differs from that of any frame the tests fill, so
// nothing is skipped as already shown.
std::string firstFrame(const ConsoleFrame& frame, ColorDepth depth = k256) {
  return readable(frame.encode(ConsoleFrame{}, depth));
}

// Each expected sequence starts with 0, a full reset, so a style never depends on the one written
// before it.
TEST(ConsoleFrame, SgrFollowsTheColourDepth) {
  struct Case {
    const char* name;
    Style style;
    ColorDepth depth;
    std::string sgr;
  };
  // Entries 0 to 7 use codes 30 or 40 plus the number, and 8 to 15 use 90 or 100 plus the number
  // less 8: entry 9 as text is 91, entry 12 as background 104. Higher entries are sent by index,
  // but as RGB on a direct console: entry 200 is 184 in the colour cube, 5 * 36 + 0 * 6 + 4, hence
  // 255;0;215. Strike adds no code. When text and background are equal, the text gives way to
  // black or white.
  const Case cases[] = {
      {"default", {}, k256, "\x1b[0m"},
      {"attributes",
       {{}, {}, static_cast<std::uint8_t>(kBold | kUnderline | kReverse | kStrike)},
       k256,
       "\x1b[0;1;4;7m"},
      {"basic colours", {Color::palette(1), Color::palette(4), 0}, k256, "\x1b[0;31;44m"},
      {"bright colours", {Color::palette(9), Color::palette(12), 0}, k256, "\x1b[0;91;104m"},
      {"palette entries", {Color::palette(200), Color::palette(16), 0}, k256, "\x1b[0;38;5;200;48;5;16m"},
      {"24-bit on a direct console",
       {Color::rgb(0x102030), Color::defaultColor(), 0},
       kDirect,
       "\x1b[0;38;2;16;32;48m"},
      {"basic colours stay on a direct console",
       {Color::palette(3), Color::palette(200), 0},
       kDirect,
       "\x1b[0;33;48;2;255;0;215m"},
      {"24-bit to the nearest entry",
       {Color::rgb(0x102030), {}, 0},
       k256,
       "\x1b[0;38;5;" + std::to_string(nearestPaletteEntry(0x102030, 256)) + "m"},
      {"same colour twice: black on light", {Color::palette(15), Color::palette(15), 0}, k256, "\x1b[0;30;107m"},
      {"same colour twice: white on dark", {Color::palette(0), Color::palette(0), 0}, k256, "\x1b[0;37;40m"},
      {"no colour: background shown reversed", {Color::palette(1), Color::palette(4), kBold}, kNoColor, "\x1b[0;1;7m"},
      {"no colour: foreground alone dropped", {Color::palette(1), {}, 0}, kNoColor, "\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(sgr(c.style, c.depth), c.sgr) << c.name;
}

TEST(ConsoleFrame, ColourDepthFromTheEnvironment) {
  EXPECT_EQ(consoleColorDepth(nullptr, nullptr).colors, 256);
  EXPECT_FALSE(consoleColorDepth(nullptr, nullptr).direct);
  EXPECT_EQ(consoleColorDepth("", nullptr).colors, 256);  // an empty NO_COLOR does not count
  // A NO_COLOR that holds text wins even when the second argument asks for 24-bit colour.
  EXPECT_EQ(consoleColorDepth("1", "truecolor").colors, 0);
  EXPECT_TRUE(consoleColorDepth(nullptr, "truecolor").direct);
  EXPECT_TRUE(consoleColorDepth(nullptr, "24bit").direct);
  EXPECT_FALSE(consoleColorDepth(nullptr, "yes").direct);
}

TEST(ConsoleFrame, FirstFrameWritesEveryRowWithStylesOnlyWhereTheyChange) {
  ConsoleFrame frame;
  frame.reset({3, 2});
  const Style red{Color::palette(1), {}, 0};
  frame.put(0, 0, "a", 1, red);
  frame.put(1, 0, "b", 1, red);
  frame.put(2, 1, "c", 1, {});
  // Positions are one-based, row before column. "ab" shares one colour sequence, the blank after
  // it needs a reset, and each row opens with its own style and closes with a reset.
  EXPECT_EQ(firstFrame(frame), "\\e[1;1H\\e[0;31mab\\e[0m \\e[2;1H\\e[0m  c\\e[0m");
}

TEST(ConsoleFrame, LaterFramesWriteOnlyTheRowsThatChanged) {
  ConsoleFrame shown;
  shown.reset({2, 3});
  ConsoleFrame next = shown;
  // An identical copy must encode to nothing at all.
  EXPECT_TRUE(next.encode(shown, k256).empty());
  next.put(1, 1, "x", 1, {});
  // A changed row is rewritten whole from its first column, so the untouched blank before the x is
  // sent too.
  EXPECT_EQ(readable(next.encode(shown, k256)), "\\e[2;1H\\e[0m x\\e[0m");
  // A new size redraws everything.
  ConsoleFrame bigger;
  bigger.reset({2, 4});
  // Row 4 is blank, yet it must be written because the old frame had only three rows.
  EXPECT_EQ(readable(bigger.encode(shown, k256)).find("\\e[4;1H") != std::string::npos, true);
}

TEST(ConsoleFrame, TextIsUtf16WithPlacementAfterWideCharacters) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> puts;  // column, cluster (width 2 when it starts with 0xE4)
    std::string row;
  };
  // After a cluster that is not plain ASCII the column is set again, so what follows does not
  // depend on how wide the console drew it: a wide character in columns 0 and 1 is followed by
  // \e[3G, an accented e by \e[2G. Overwriting one half of a wide character turns the other half
  // into a blank, as half a character cannot be shown.
  const Case cases[] = {
      {"wide character then ASCII", {{0, "中"}, {2, "a"}}, "\\e[1;1H\\e[0m中\\e[3Ga \\e[0m"},
      {"second half overwritten", {{0, "中"}, {1, "x"}}, "\\e[1;1H\\e[0m x  \\e[0m"},
      {"first half overwritten", {{1, "中"}, {1, "y"}}, "\\e[1;1H\\e[0m y  \\e[0m"},
      {"caret pictures pass through", {{0, "^"}, {1, "A"}}, "\\e[1;1H\\e[0m^A  \\e[0m"},
      {"a raw control becomes U+FFFD",
       {{0, "\x01"}, {1, "\x1b"}},
       "\\e[1;1H\\e[0m\xEF\xBF\xBD\\e[2G\xEF\xBF\xBD\\e[3G  \\e[0m"},
      {"outside the BMP", {{0, "\xF0\x9F\x98\x80"}}, "\\e[1;1H\\e[0m\xF0\x9F\x98\x80\\e[3G  \\e[0m"},
      {"malformed UTF-8", {{0, "\xC3"}}, "\\e[1;1H\\e[0m\xEF\xBF\xBD\\e[2G   \\e[0m"},
      {"combining cluster", {{0, "e\xCC\x81"}}, "\\e[1;1H\\e[0me\xCC\x81\\e[2G   \\e[0m"},
  };
  for (const Case& c : cases) {
    ConsoleFrame frame;
    frame.reset({4, 1});
    for (const auto& [x, text] : c.puts) {
      // 0xE4 starts the Chinese character and 0xF0 the emoji, the two clusters here that take two
      // columns.
      const bool wide = static_cast<unsigned char>(text[0]) == 0xE4 || static_cast<unsigned char>(text[0]) == 0xF0;
      frame.put(x, 0, text, wide ? 2 : 1, {});
    }
    EXPECT_EQ(firstFrame(frame), c.row) << c.name;
  }
}

TEST(ConsoleFrame, ClustersThatDoNotFitAreDropped) {
  ConsoleFrame frame;
  frame.reset({2, 1});
  // The wide character would need column 2 of a frame that ends at column 1. It is dropped whole,
  // as are the negative column and the missing row below, and the blanks stay.
  frame.put(1, 0, "中", 2, {});
  frame.put(-1, 0, "a", 1, {});
  frame.put(0, 1, "a", 1, {});
  EXPECT_EQ(firstFrame(frame), "\\e[1;1H\\e[0m  \\e[0m");
}

// For consoles that print sequences as text: cells with the console's attribute bits.
TEST(ConsoleFrame, AttributeCellsApproximateStylesWithSixteenColours) {
  constexpr std::uint16_t kDefaults = 0x07;  // light grey on black
  struct Case {
    const char* name;
    Style style;
    bool color;
    std::uint16_t attributes;
  };
  // The low four bits are the text colour and the next four the background, with blue 1, green 2,
  // red 4 and bright 8. The palette counts red as 1 and blue as 4, so the two swap: red on blue is
  // 4 + 1 * 16 = 0x14, and reversed 0x41. Bold adds the bright bit, 2 + 8 = 0x0A, and underline is
  // 0x8000 on top of the defaults. Without colour a background shows as the defaults swapped,
  // 0x70.
  const Case cases[] = {
      {"default", {}, true, 0x07},
      {"red on blue: bits are blue, green, red", {Color::palette(1), Color::palette(4), 0}, true, 0x14},
      {"bright yellow", {Color::palette(11), {}, 0}, true, 0x0E},
      {"bold brightens", {Color::palette(2), {}, kBold}, true, 0x0A},
      {"reverse swaps", {Color::palette(1), Color::palette(4), kReverse}, true, 0x41},
      {"underline", {{}, {}, kUnderline}, true, 0x8007},
      {"24-bit to the nearest of 16",
       {Color::rgb(0xff0000), {}, 0},
       true,
       static_cast<std::uint16_t>(nearestPaletteEntry(0xff0000, 16) == 9 ? 0x0C : 0x04)},
      {"same colour twice", {Color::palette(15), Color::palette(15), 0}, true, 0xF0},
      {"no colour: background shown reversed", {Color::palette(1), Color::palette(4), 0}, false, 0x70},
      {"no colour: foreground dropped", {Color::palette(1), {}, 0}, false, 0x07},
  };
  for (const Case& c : cases) {
    ConsoleFrame frame;
    frame.reset({1, 1});
    frame.put(0, 0, "x", 1, c.style);
    EXPECT_EQ(attributeCells(frame, c.color, kDefaults)[0], (AttributeCell{u'x', c.attributes})) << c.name;
  }
}

// The marks of a comparison in the console's 16 colours: apart from each other
// and from plain text, and readable on the console's own background.
TEST(ConsoleFrame, AttributeCellsKeepTheMarksApartOnDarkAndLightConsoles) {
  struct Case {
    std::uint16_t defaults;
    Background background;
    std::uint16_t removed, added, changed;
  };
  // Read each value as background then text: 0xF4 is red (4) on bright white (F), 0x0B is bright
  // cyan, blue 1 + green 2 + bright 8, on black.
  const Case cases[] = {
      {0x07, backgroundOf(0x0c0c0c), 0x0C, 0x0B, 0x0E},  // bright red, cyan, yellow on black
      {0xF0, backgroundOf(0xf2f2f2), 0xF4, 0xF1, 0xF5},  // red, blue, magenta on white
  };
  for (const Case& c : cases) {
    const Look look(c.background);
    ConsoleFrame frame;
    frame.reset({4, 1});
    // In the order of the fields above: removed, added, changed.
    const std::uint32_t marks[] = {0xd55e00, 0x56b4e9, 0xf0e442};
    // The colours pass through Look first and are then reduced to 16, so the test covers both
    // steps together; a change in either can make two marks fall on one colour.
    for (int i = 0; i < 3; ++i) frame.put(i, 0, "x", 1, look.shown({Color::rgb(marks[i]), {}, 0}));
    frame.put(3, 0, "x", 1, look.shown({kWhite, {}, 0}));
    // The background goes in here as well as into Look, and must describe the same console as the
    // default attributes.
    const auto cells = attributeCells(frame, true, c.defaults, c.background);
    EXPECT_EQ(cells[0].attributes, c.removed);
    EXPECT_EQ(cells[1].attributes, c.added);
    EXPECT_EQ(cells[2].attributes, c.changed);
    // Plain text: bright white on black, the console's own black on white.
    EXPECT_EQ(cells[3].attributes, c.background.light ? 0xF0 : 0x0F);
  }
}

TEST(ConsoleFrame, AttributeCellsHoldOneUnitAndMarkWideHalves) {
  ConsoleFrame frame;
  frame.reset({7, 1});
  frame.put(0, 0, "中", 2, {});
  frame.put(2, 0, "\xF0\x9F\x98\x80", 2, {});
  frame.put(4, 0, "e\xCC\x81", 1, {});
  frame.put(5, 0, "\x1b", 1, {});
  // 0x100 marks the first half of a wide character and 0x200 the second, added to the plain 0x07.
  // A cell has room for one UTF-16 unit, so the emoji, which needs two, becomes U+FFFD in both its
  // columns, and the accented e keeps only its base letter. The escape character becomes U+FFFD as
  // well, so it cannot start a sequence.
  const std::vector<AttributeCell> marked = {
      {u'中', 0x107}, {u'中', 0x207},    {u'\uFFFD', 0x107}, {u'\uFFFD', 0x207},
      {u'e', 0x07},   {u'\uFFFD', 0x07}, {u' ', 0x07},
  };
  EXPECT_EQ(attributeCells(frame, true, 0x07), marked);
  // For Wine's console: each character once, the second column taken by a
  // character the terminal ignores, so that one cell stays one column.
  const std::vector<AttributeCell> once = {
      {u'中', 0x07}, {u'\x7F', 0x07}, {u'\uFFFD', 0x07}, {u'\x7F', 0x07}, {u'e', 0x07}, {u'\uFFFD', 0x07}, {u' ', 0x07},
  };
  // No half marks are set in this mode, so the attributes stay at 0x07 throughout, and the list
  // still has seven cells for seven columns.
  EXPECT_EQ(attributeCells(frame, true, 0x07, {}, WideCells::Once), once);
}

}  // namespace
}  // namespace celdo::tui
