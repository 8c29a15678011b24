// The viewers' colours on the terminal's background: how it is found, and
// what the viewers draw on it, on every depth of colour.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "tui/background.h"
#include "tui/look.h"
#include "viewer_support.h"

namespace celdo::tui {
namespace {

// The marks a comparison draws with, and the white of plain text.
constexpr std::uint32_t kRemoved = 0xd55e00, kAdded = 0x56b4e9, kChanged = 0xf0e442;

// xterm's own palette, which a test of what reads must assume.
constexpr std::array<std::uint32_t, 16> kXterm = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};

std::uint32_t shownRgb(int entry) {
  return entry < 16 ? kXterm[static_cast<std::size_t>(entry)] : paletteRgb(static_cast<std::uint32_t>(entry));
}

const Background kLight = backgroundOf(0xffffff);
const Background kDark = backgroundOf(0x000000);

TEST(Background, ColourSpecsOfOneToFourDigits) {
  struct Case {
    const char* spec;
    std::optional<std::uint32_t> rgb;
  };
  const Case cases[] = {
      {"rgb:ffff/ffff/ffff", 0xffffff},
      {"rgb:0000/0000/0000", 0x000000},
      {"rgb:f/8/0", 0xff8800},
      {"rgb:ff/80/00", 0xff8000},
      {"rgb:fff/800/000", 0xff8000},
      {"rgb:fdfd/f6f6/e3e3", 0xfdf6e3},
      {"rgba:2828/2c2c/3434/ffff", 0x282c34},
      {"rgb:1/2", std::nullopt},
      {"rgb:1/2/3/4", std::nullopt},
      {"rgb:12345/0/0", std::nullopt},
      {"rgb:g/0/0", std::nullopt},
      {"rgb://0", std::nullopt},
      {"#ffffff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseColorSpec(c.spec), c.rgb) << c.spec;
}

TEST(Background, LightAboveTheLuminanceWhereBlackReadsBetterThanWhite) {
  struct Case {
    std::uint32_t rgb;
    bool light;
  };
  const Case cases[] = {
      {0xffffff, true},  {0xfdf6e3, true},  {0x808080, true},   // Solarized light; mid grey
      {0x000000, false}, {0x002b36, false}, {0x300a24, false},  // Solarized dark; Ubuntu's purple
      {0x606060, false},
  };
  for (const Case& c : cases) EXPECT_EQ(backgroundOf(c.rgb).light, c.light) << std::hex << c.rgb;
}

TEST(Background, ColorFgBgNamesTheLastEntry) {
  struct Case {
    const char* value;
    std::optional<bool> light;
  };
  const Case cases[] = {
      {"0;15", true}, {"15;0", false}, {"0;default;15", true},  {"12;8;7", true}, {"15;8", false},
      {"0;9", true},  {"7;6", false},  {"default;default", {}}, {"0", {}},        {"", {}},
      {"0;16", {}},   {"0;15x", {}},   {nullptr, {}},
  };
  for (const Case& c : cases) {
    const auto found = colorFgBgBackground(c.value);
    EXPECT_EQ(found.has_value(), c.light.has_value()) << (c.value ? c.value : "unset");
    if (found && c.light) {
      EXPECT_EQ(found->light, *c.light) << c.value;
    }
  }
}

TEST(Background, AnswersAreToldApartFromKeysTypedMeanwhile) {
  struct Case {
    const char* name;
    std::string input;
    bool done;
    std::optional<std::uint32_t> background;
    std::string typed;
  };
  const Case cases[] = {
      {"both answers, ST", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?64;1;2;6;22c", true, 0xffffff, ""},
      {"both answers, BEL", "\x1b]11;rgb:0/0/0\a\x1b[?6c", true, 0x000000, ""},
      {"no OSC 11: the device attributes alone", "\x1b[?1;2c", true, std::nullopt, ""},
      {"keys before, between and after", "q\x1b]11;rgb:f/f/f\aj\x1b[?6cxy", true, 0xffffff, "qjxy"},
      {"an arrow key and Alt+x stay keys", "\x1b[A\x1bx\x1b[?6c", true, std::nullopt, "\x1b[A\x1bx"},
      {"another OSC answer is no key", "\x1b]10;rgb:0/0/0\a\x1b[?6c", true, std::nullopt, ""},
      {"no answer yet", "\x1b]11;rgb:ff", false, std::nullopt, ""},
      {"an unreadable colour", "\x1b]11;blue\a\x1b[?6c", true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Whole, and byte by byte as a slow line delivers it.
    for (const bool split : {false, true}) {
      QueryAnswers answers;
      if (split) {
        for (const char ch : c.input) answers.feed(std::string_view(&ch, 1));
      } else {
        answers.feed(c.input);
      }
      EXPECT_EQ(answers.done(), c.done) << c.name;
      EXPECT_EQ(answers.background(), c.background) << c.name;
      EXPECT_EQ(answers.typed(), c.typed) << c.name << (split ? ", byte by byte" : "");
    }
  }
}

TEST(Background, ConsoleColourTable) {
  // Windows' default table (COLORREF, 0x00BBGGRR): black 0, white 15.
  const std::uint32_t table[16] = {0x0c0c0c, 0xda3700, 0x0ea113, 0xdd963a, 0x1f0fc5, 0x981788, 0x009cc1, 0xcccccc,
                                   0x767676, 0xff783b, 0x0cc616, 0xd6d661, 0x5648e7, 0x9e00b4, 0xa5f1f9, 0xf2f2f2};
  EXPECT_FALSE(consoleBackground(0x07, table).light);
  const Background light = consoleBackground(0xf0, table);
  EXPECT_TRUE(light.light);
  EXPECT_EQ(light.rgb, 0xf2f2f2U);
  // Channels come out of COLORREF's order.
  EXPECT_EQ(consoleBackground(0x10, table).rgb, 0x0037daU);
  // A console that reports an empty table (Wine's) has Windows' own.
  const std::uint32_t empty[16] = {};
  EXPECT_EQ(consoleBackground(0xf0, empty), light);
  EXPECT_FALSE(consoleBackground(0x07, empty).light);
}

// On 8 and 16 colours the three marks and plain text are four entries, and on
// the background each reads: plain at 4.5:1, the marks at 3:1 (xterm's palette).
TEST(Palette, SmallPalettesKeepWhatTheColoursMean) {
  struct Case {
    int entries;
    bool light;
    std::array<int, 3> marks;  // removed, added, changed
  };
  const Case cases[] = {
      {8, false, {1, 6, 3}},
      {16, false, {9, 14, 11}},
      {8, true, {1, 4, 5}},
      {16, true, {1, 4, 5}},
  };
  for (const Case& c : cases) {
    const Background& ground = c.light ? kLight : kDark;
    // The look darkens the marks first on a light background.
    const Look look(ground);
    std::array<int, 3> marks{};
    const std::uint32_t colours[] = {kRemoved, kAdded, kChanged};
    for (std::size_t i = 0; i < 3; ++i) {
      const Color shown = look.shown(Style{Color::rgb(colours[i]), {}, 0}).fg;
      marks[i] = paletteEntryFor(shown.value(), c.entries, ground, true);
    }
    EXPECT_EQ(marks, c.marks) << c.entries << (c.light ? " light" : " dark");
    // Plain text: white on dark (the nearest of the palette), the terminal's own on light.
    const int plain = c.light ? -1 : (c.entries >= 16 ? 15 : 7);
    const std::set<int> distinct = {marks[0], marks[1], marks[2], plain};
    EXPECT_EQ(distinct.size(), 4U);
    const std::uint32_t ground24 = c.light ? 0xffffff : 0x000000;
    for (const int m : marks) EXPECT_GE(contrastRatio(shownRgb(m), ground24), 3.0) << m;
    if (!c.light) {
      EXPECT_GE(contrastRatio(shownRgb(plain), ground24), 4.5);
    }
  }
}

TEST(Palette, TwoHundredFiftySixColours) {
  // Dark: the nearest entry, as before.
  for (const std::uint32_t c : {kRemoved, kAdded, kChanged}) {
    EXPECT_EQ(paletteEntryFor(c, 256, kDark, true), nearestPaletteEntry(c, 256));
  }
  // Light: an entry that reads, and the three still apart.
  const Look look(kLight);
  std::set<int> entries;
  for (const std::uint32_t c : {kRemoved, kAdded, kChanged}) {
    const int entry = paletteEntryFor(look.shown(Style{Color::rgb(c), {}, 0}).fg.value(), 256, kLight, true);
    EXPECT_GE(entry, 16);
    EXPECT_GE(contrastRatio(paletteRgb(static_cast<std::uint32_t>(entry)), 0xffffff), kReadableContrast);
    entries.insert(entry);
  }
  EXPECT_EQ(entries.size(), 3U);
}

TEST(Palette, GreysAndHuesOfOtherColours) {
  // Hue decides, not distance: orange is red, amber yellow, sky blue cyan.
  EXPECT_EQ(paletteEntryFor(0xff8c00, 8, kDark, true), 1);
  EXPECT_EQ(paletteEntryFor(0xffbf00, 8, kDark, true), 3);
  EXPECT_EQ(paletteEntryFor(0x87ceeb, 8, kDark, true), 6);
  EXPECT_EQ(paletteEntryFor(0x800080, 16, kDark, false), 13);
  // Greys by distance, never the background's own.
  EXPECT_EQ(paletteEntryFor(0xd0d0d0, 8, kDark, true), 7);
  EXPECT_EQ(paletteEntryFor(0x101010, 8, kDark, true), 7);
  EXPECT_EQ(paletteEntryFor(0x101010, 8, kDark, false), 0);
  EXPECT_EQ(paletteEntryFor(0xd0d0d0, 16, kLight, true), 0);
  EXPECT_EQ(paletteEntryFor(0xd0d0d0, 16, kLight, false), 7);
}

TEST(Look, DarkDrawsEveryStyleAsItIs) {
  const Look look;
  const Style styles[] = {{kWhite, {}, 0}, {Color::rgb(kAdded), {}, kBold}, {Color::palette(3), kWhite, 0}};
  for (const Style& s : styles) EXPECT_EQ(look.shown(s), s);
  // The highlight: black on white text, black on a light colour, white on a dark one.
  EXPECT_EQ(look.highlighted({kWhite, {}, 0}, {}), (Style{kBlack, kWhite, 0}));
  EXPECT_EQ(look.highlighted({Color::rgb(kRemoved), {}, 0}, {}), (Style{kBlack, Color::rgb(kRemoved), 0}));
  EXPECT_EQ(look.highlighted({Color::rgb(0x000080), {}, 0}, {}), (Style{kWhite, Color::rgb(0x000080), 0}));
  // Text on a background of its own: the colours exchanged.
  EXPECT_EQ(look.highlighted({Color::palette(1), Color::palette(4), 0}, {}),
            (Style{Color::palette(4), Color::palette(1), 0}));
}

TEST(Look, LightDrawsTheTerminalsForegroundAndColoursThatRead) {
  for (const std::uint32_t ground : {0xffffffU, 0xfdf6e3U, 0xc0c0c0U}) {
    const Look look(backgroundOf(ground));
    EXPECT_EQ(look.shown({kWhite, {}, kBold}), (Style{Color::defaultColor(), {}, kBold}));
    for (const std::uint32_t c : {kRemoved, kAdded, kChanged, 0xffff00U, 0x000080U}) {
      const Color shown = look.shown({Color::rgb(c), {}, 0}).fg;
      ASSERT_EQ(shown.kind(), Color::Kind::Rgb);
      EXPECT_GE(contrastRatio(shown.value(), ground), kReadableContrast) << std::hex << c << " on " << ground;
      // A shade of the same colour: the palette reduction of it is the colour's own.
      EXPECT_EQ(paletteEntryFor(shown.value(), 16, kDark, false), paletteEntryFor(c, 16, kDark, false));
    }
    // What already reads stays; what has a background of its own stays; palette entries are the theme's.
    EXPECT_EQ(look.shown({Color::rgb(0x000080), {}, 0}).fg, Color::rgb(0x000080));
    EXPECT_EQ(look.shown({Color::rgb(kChanged), Color::palette(4), 0}).fg, Color::rgb(kChanged));
    EXPECT_EQ(look.shown({Color::palette(11), {}, 0}).fg, Color::palette(11));
    // The highlight reverses: the terminal's own background becomes the text.
    EXPECT_EQ(look.highlighted({kWhite, {}, 0}, {}), (Style{kWhite, {}, kReverse}));
    EXPECT_EQ(look.highlighted({kWhite, {}, kReverse}, {}), (Style{kWhite, {}, 0}));
  }
}

TEST(Look, TheFileViewerOnALightBackground) {
  testing::ViewerHarness v(120, 12);
  v.screen().setBackground(kLight);
  v.openFile({{"[#d55e00]Old[-]", "[#56b4e9]new[-],kept\n"}, {"Data", "d\n"}});
  // The highlighted tab's title, reversed in its own colour.
  const Style tab = v.style(4, 0);
  EXPECT_TRUE(tab.attrs & kReverse);
  EXPECT_EQ(tab.bg, Color::defaultColor());
  EXPECT_GE(contrastRatio(tab.fg.value(), 0xffffff), kReadableContrast);
  // Plain text, the tab bar's bars and the help line in the terminal's foreground.
  EXPECT_EQ(v.style(7, 1), Style{});  // ",kept"
  EXPECT_EQ(v.style(v.find(0, "|"), 0), Style{});
  EXPECT_EQ(v.style(v.find(10, "Switch"), 10), Style{});
  // Every colour drawn on the default background reads there.
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 120; ++x) {
      const Style& s = v.style(x, y);
      if (s.fg.kind() == Color::Kind::Rgb && s.bg == Color::defaultColor()) {
        EXPECT_GE(contrastRatio(s.fg.value(), 0xffffff), kReadableContrast) << x << "," << y;
      }
      EXPECT_NE(s.fg, kWhite) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace celdo::tui
