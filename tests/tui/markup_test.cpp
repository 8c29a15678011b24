// Marked-up text: tags, escapes, colours, widths, line breaks and lazy layout.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tui/markup.h"
#include "tui/style.h"

namespace celdo::tui {
namespace {

const Style kBase{kWhite, Color::defaultColor(), 0};

struct Shown {
  std::string text;
  std::vector<Style> styles;  // one per glyph
  std::vector<int> regions;
};

Shown show(std::string_view line, RegionTable* regions = nullptr) {
  Shown out;
  MarkupState state{kBase, -1};
  readLine(line, state, MarkupContext{kBase, regions}, [&](const Glyph& glyph, const MarkupState& at) {
    out.text += glyph.text;
    out.styles.push_back(at.style);
    out.regions.push_back(at.region);
    return true;
  });
  return out;
}

TEST(Markup, TagsAndLiteralBrackets) {
  struct Case {
    std::string input, shown;
  };
  const Case cases[] = {
      {"[1]x", "[1]x"},        // a name may not start with a digit
      {"[a b]x", "[a b]x"},    // blank in a colour name
      {"[]x", "[]x"},          // nothing inside
      {"[#fff]x", "[#fff]x"},  // only six hex digits make a colour
      {"[#ggffff]x", "[#ggffff]x"},
      {"[x]ab", "ab"},  // unknown names are well-formed
      {"[Total]ab", "ab"},
      {"[red]ab", "ab"},
      {"[\"x\"]ab[\"\"]", "ab"},     // region tags vanish
      {"[\"a b\"]x", "x"},           // blank is allowed in region names...
      {"[\"a|b\"]x", "[\"a|b\"]x"},  // ...a bar is not
      {"[red[]", "[red]"},           // escape: the last "[" before "]" is dropped
      {"[red[[]", "[red[]"},
      {"[a b[]", "[a b]"},
      {"[[red]x", "[x"},  // a lone "[" is text, the tag after it is read
      {"a[b", "a[b"},
      {"x]y", "x]y"},
      {"[red][::b][:blue]z", "z"},  // tags in a row are all taken
      {"[red:]x", "x"},
      {"[-:-:-]x", "x"},
      {"[::bq]x", "[::bq]x"},                      // q is no attribute
      {"[a:b:c:d]x", "[a:b:c:d]x"},                // c is no attribute either
      {"[red::b:https://example.com/a:b]x", "x"},  // the link takes the rest
      {"[red:blue:b:]x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.input).text, c.shown) << c.input;
}

TEST(Markup, ColoursAndAttributes) {
  struct Case {
    std::string input;
    Style style;  // of the last glyph
  };
  const Color def = Color::defaultColor();
  const Case cases[] = {
      {"[red]x", {Color::palette(9), def, 0}},
      {"[grey]x", {Color::palette(8), def, 0}},
      {"[aqua]x", {Color::palette(14), def, 0}},
      {"[darkgrey]x", {Color::rgb(0xa9a9a9), def, 0}},
      {"[rebeccapurple]x", {Color::rgb(0x663399), def, 0}},
      {"[cyan]x", {def, def, 0}},  // left out of the table
      {"[Red]x", {def, def, 0}},   // names are matched exactly
      {"[#D55E00]x", {Color::rgb(0xd55e00), def, 0}},
      {"[:blue]x", {kWhite, Color::palette(12), 0}},
      {"[red]a[-]x", {kWhite, def, 0}},
      {"[::bu]x", {kWhite, def, kBold | kUnderline}},
      {"[::bu]a[::B]x", {kWhite, def, kUnderline}},
      {"[::bilsdru]a[::-]x", {kWhite, def, 0}},
      {"[red:green:r]a[::]x", {Color::palette(9), Color::palette(2), kReverse}},
      {"[red:green]a[-:-]x", {kWhite, def, 0}},
  };
  for (const auto& c : cases) {
    const Shown s = show(c.input);
    ASSERT_FALSE(s.styles.empty()) << c.input;
    EXPECT_EQ(s.styles.back(), c.style) << c.input;
  }
}

TEST(Markup, RegionsAreNumberedWhenAsked) {
  RegionTable table;
  const Shown s = show("[\"page_0\"] A [\"\"]|[\"page_1\"] B [\"\"]", &table);
  EXPECT_EQ(s.text, " A | B ");
  EXPECT_EQ(s.regions, (std::vector<int>{0, 0, 0, -1, 1, 1, 1}));
  EXPECT_EQ(table.find("page_1"), 1);
  EXPECT_EQ(table.find("page_2"), -1);
  // Without a table the tag still vanishes but opens no region.
  EXPECT_EQ(show("[\"x\"]ab").regions, (std::vector<int>{-1, -1}));
}

TEST(Style, ColourTableAndLightness) {
  EXPECT_EQ(colorNameCount(), 146U);
  EXPECT_NEAR(lightness(0xd55e00), 0.54, 0.005);
  EXPECT_NEAR(lightness(0xffffff), 1.0, 1e-6);
  EXPECT_NEAR(lightness(0x000000), 0.0, 1e-6);
  EXPECT_GE(lightness(0x56b4e9), 0.5);
  EXPECT_GE(lightness(0xf0e442), 0.5);
  EXPECT_LT(lightness(0x0000ff), 0.5);
  EXPECT_EQ(nearestPaletteEntry(0xff0000, 16), 9);
  EXPECT_EQ(nearestPaletteEntry(0x5f87af, 256), 67);
  EXPECT_EQ(nearestPaletteEntry(0x080808, 256), 232);
}

TEST(Layout, WidthsByGraphemeCluster) {
  const MarkupContext context{kBase, nullptr};
  struct Case {
    std::string text;
    int width;
  };
  const Case cases[] = {
      {"abc", 3},
      {"日本", 4},                      // East Asian wide
      {"e\xCC\x81", 1},                 // e + combining acute: one cluster
      {"\xF0\x9F\x91\x8D", 2},          // thumbs up
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},  // heart + VS16
      {"[red]日[-]x", 3},
      {"a\tb", 5},  // tab to column 4
      {"abcd\tb", 9},
      {"\xFF"
       "a",
       2},  // a stray byte counts as one replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(markupWidth(c.text, context), c.width) << c.text;
}

// A terminal acts on control characters, so they are shown as caret pictures
// that take their own width, and nothing of them reaches the screen raw.
TEST(Markup, ControlCharactersShowAsPictures) {
  const MarkupContext context{kBase, nullptr};
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"a\x1b[31mb", "a^[[31mb"},                // ESC, CSI
      {"\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G"},  // OSC 52 ended by BEL
      {"\x1b]0;title\x1b\\", "^[]0;title^[\\"},  // OSC 0 ended by ST
      {std::string("x\0y", 3), "x^@y"},          // NUL
      {"\x7f\x08", "^?^H"},                      // DEL, backspace
      {"\xC2\x9B"
       "2J",
       "M-^[2J"},  // C1 CSI
      {"\xC2\x9D"
       "0;t",
       "M-^]0;t"},               // C1 OSC
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space is not a control
  };
  for (const auto& c : cases) {
    std::string shown;
    int width = 0;
    MarkupState state{kBase, -1};
    readLine(c.text, state, context, [&](const Glyph& glyph, const MarkupState&) {
      shown += glyph.text;
      EXPECT_EQ(glyph.control, glyph.text.size() >= 2 && (glyph.text[0] == '^' || glyph.text[0] == 'M')) << glyph.text;
      width += glyph.width;
      return true;
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(markupWidth(c.text, context), width) << c.shown;
  }
  EXPECT_EQ(markupWidth("\x1b", context), 2);
  EXPECT_EQ(markupWidth("\xC2\x9B", context), 4);
}

// A picture wraps as a wide character would: two columns, never split.
TEST(Layout, WrapsTextHoldingControlCharacters) {
  const auto wrapped = [](const std::string& text, int width) {
    TextLayout layout;
    layout.reset(text, MarkupContext{kBase, nullptr}, width, false);
    layout.ensureAll();
    std::vector<std::pair<std::size_t, int>> lines;  // (bytes, width)
    for (std::size_t i = 0; i < layout.lineCount(); ++i)
      lines.emplace_back(layout.lineText(i).size(), layout.line(i).width);
    return lines;
  };
  for (const int width : {3, 5, 6, 7, 9}) {
    const auto pictured = wrapped(
        "ab\x1b"
        "cd ef\x07gh ij",
        width);
    const auto wide = wrapped("ab日cd ef日gh ij", width);
    ASSERT_EQ(pictured.size(), wide.size()) << width;
    for (std::size_t i = 0; i < pictured.size(); ++i) {
      // A picture stands for one byte where the wide character takes three.
      EXPECT_EQ(pictured[i].second, wide[i].second) << width << " line " << i;
    }
  }
}

TEST(Layout, HardLineBreaksAndStylesAcrossLines) {
  TextLayout layout;
  const std::string text =
      "[red]a\nb\rc\r\nd\xE2\x80\xA8"
      "e\xC2\x85"
      "f\vg\fh\xE2\x80\xA9i\n";
  layout.reset(text, MarkupContext{kBase, nullptr}, 0, false);
  layout.ensureAll();
  ASSERT_EQ(layout.lineCount(), 9U);  // the final line feed opens no empty line
  const char* expected[] = {"[red]a", "b", "c", "d", "e", "f", "g", "h", "i"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(layout.lineText(i), expected[i]);
  EXPECT_EQ(layout.startState(1).style.fg, Color::palette(9));  // the colour carries over
  layout.reset("a\n\nb", MarkupContext{kBase, nullptr}, 0, false);
  layout.ensureAll();
  EXPECT_EQ(layout.lineCount(), 3U);
}

TEST(Layout, LazyFromTheTop) {
  std::string text;
  for (int i = 0; i < 200000; ++i)
    text += "row " + std::to_string(i) + (i == 150000 ? std::string(500, 'x') : "") + "\n";
  TextLayout layout;
  layout.reset(text, MarkupContext{kBase, nullptr}, 0, false);
  layout.ensure(30);
  EXPECT_EQ(layout.lineCount(), 30U);
  EXPECT_FALSE(layout.complete());
  EXPECT_EQ(layout.maxWidth(), 6);  // the long line further down is not known yet
  layout.ensureAll();
  EXPECT_TRUE(layout.complete());
  EXPECT_EQ(layout.lineCount(), 200000U);
  EXPECT_EQ(layout.maxWidth(), 510);
}

// Lines held in a vector; plain lines report their width as a source may.
class VectorLines final : public LineSource {
 public:
  VectorLines(std::vector<std::string> lines, bool terminated) : lines_(std::move(lines)), terminated_(terminated) {}
  [[nodiscard]] std::size_t lineCount() const override { return lines_.size(); }
  void appendLine(std::size_t i, std::string& out) const override { out += lines_[i]; }
  [[nodiscard]] bool terminated() const override { return terminated_; }
  [[nodiscard]] int plainWidth(std::size_t i) const override {
    for (const char c : lines_[i])
      if (c < 0x20 || c > 0x7e || c == '[') return -1;
    return static_cast<int>(lines_[i].size());
  }

 private:
  std::vector<std::string> lines_;
  bool terminated_;
};

// A source lays out exactly as the text it stands for: the same lines, bytes,
// widths and start states, whether laid out at once or a few lines at a time.
void expectSameLayout(const std::vector<std::string>& lines, bool terminated) {
  const auto source = std::make_shared<VectorLines>(lines, terminated);
  const std::string text = joinedText(*source);
  SCOPED_TRACE(testing::PrintToString(text));
  const MarkupContext context{kBase, nullptr};
  TextLayout whole, made;
  whole.reset(text, context, 0, false);
  made.reset(source, context, false);
  whole.ensureAll();
  for (std::size_t step = 1; !made.complete(); step += 2) made.ensure(made.lineCount() + step);
  ASSERT_EQ(made.lineCount(), whole.lineCount());
  EXPECT_EQ(made.maxWidth(), whole.maxWidth());
  for (std::size_t i = 0; i < whole.lineCount(); ++i) {
    EXPECT_EQ(made.lineText(i), whole.lineText(i)) << "line " << i;
    EXPECT_EQ(made.line(i).width, whole.line(i).width) << "line " << i;
    EXPECT_EQ(made.startState(i), whole.startState(i)) << "line " << i;
  }
}

TEST(Layout, SourcesLayOutAsTheirText) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", ""},
      {"a", ""},
      {"a", "b", "c"},
      {"[red]a", "b[-]c", "d", "[::b]e"},  // styles carry across lines
      {"a\r", "b"},                        // a return and the joining feed are one break
      {"a\r", "b\r"},
      {"a\v", "b"},  // any other break before the feed leaves an empty line
      {"a\xE2\x80\xA8", "b\xC2\x85"},
      {"x\ny\r\nz", "w"},
      {"tab\tx,y", "\xE6\x9D\xB1\xE4\xBA\xAC,x", "[red[]", "[1],[a b]", "\x1b[31m"},
  };
  for (const auto& lines : cases)
    for (const bool terminated : {true, false}) expectSameLayout(lines, terminated);
  std::mt19937 rng(31);
  const std::vector<std::string> pieces = {"a",     "bc", ",",  "[red]", "[-]",          "[",
                                           "]",     "\r", "\n", "\v",    "\t",           "\xC3\xA9",
                                           "[::u]", "日", " ",  "",      "\xE2\x80\xA9", "[#56b4e9]+x"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines(rng() % 6);
    for (auto& line : lines)
      for (unsigned k = rng() % 5; k > 0; --k) line += pieces[rng() % pieces.size()];
    expectSameLayout(lines, rng() % 2 == 0);
  }
}

TEST(Layout, WrapsAtBlanks) {
  TextLayout layout;
  layout.reset(" ab cd efgh ijklmnop", MarkupContext{kBase, nullptr}, 7, true);
  layout.ensureAll();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < layout.lineCount(); ++i) lines.emplace_back(layout.lineText(i));
  EXPECT_EQ(lines, (std::vector<std::string>{" ab cd ", "efgh ", "ijklmno", "p"}));
  EXPECT_EQ(layout.line(0).width, 6);  // trailing blanks do not count for centring
}

}  // namespace
}  // namespace celdo::tui
