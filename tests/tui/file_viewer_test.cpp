// The file viewer and its sheet tab view, driven on an in-memory screen.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace celdo::tui {
namespace {

using testing::numberedLines;
using testing::ViewerHarness;

// 120 x 12: buttons in columns 0-2 and 117-119, tab bar on row 0, pages on
// rows 1-9 from column 3, the key help line on row 10, the hint on row 11.
constexpr int kWidth = 120, kHeight = 12, kPageTop = 1, kLeft = 3;

std::vector<sheetResult> threeTabs() {
  return {{"Alpha", "a first\na second\n"}, {"Beta", "b first\n"}, {"Gamma", "g first\n"}};
}

TEST(FileViewer, FirstFrame) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile({{"Sheet1", "x,y\n1,2\n"}, {"Data", "d\n"}});
  EXPECT_EQ(v.row(0), "    Sheet1  |  Data");
  EXPECT_EQ(v.highlighted(0), " Sheet1 ");
  EXPECT_EQ(v.style(kLeft, 0), (Style{kBlack, kWhite, 0}));  // white text: black on white
  EXPECT_EQ(v.style(kLeft + 9, 0), (Style{kWhite, Color::defaultColor(), 0}));
  EXPECT_EQ(v.row(1), "   x,y");
  EXPECT_EQ(v.row(2), "   1,2");
  EXPECT_EQ(v.style(kLeft, 1), (Style{kWhite, Color::defaultColor(), 0}));
  // Buttons: labels centred on the middle row of the view, default colours.
  EXPECT_EQ(v.cells(1, 5, 1), "◀");
  EXPECT_EQ(v.cells(118, 5, 1), "▶");
  EXPECT_EQ(v.style(1, 5), Style{});
  // The help line, 101 columns, centred; key names yellow, the rest white.
  EXPECT_EQ(v.row(10),
            std::string(9, ' ') +
                " Tab: Switch tab | b / f: Scroll tab | h / j / k / l: Scroll text | g: Scroll text to edge | q: Quit");
  EXPECT_EQ(v.style(10, 10), (Style{Color::rgb(0xf0e442), Color::defaultColor(), 0}));
  EXPECT_EQ(v.style(13, 10), (Style{kWhite, Color::defaultColor(), 0}));
  EXPECT_EQ(v.row(11), std::string(41, ' ') + "Hold Shift to change the key behavior.");
  EXPECT_EQ(v.focusRect().y, kPageTop);
}

TEST(FileViewer, TabAndShiftTabCycle) {
  struct Case {
    std::vector<Key> keys;
    std::string tab, page;
  };
  const Case cases[] = {
      {{Key::Tab}, " Beta ", "b first"},
      {{Key::Tab, Key::Tab}, " Gamma ", "g first"},
      {{Key::Tab, Key::Tab, Key::Tab}, " Alpha ", "a first"},
      {{Key::Backtab}, " Gamma ", "g first"},
      {{Key::Backtab, Key::Backtab, Key::Tab}, " Gamma ", "g first"},
  };
  for (const auto& c : cases) {
    ViewerHarness v(kWidth, kHeight);
    v.openFile(threeTabs());
    for (const Key k : c.keys) v.key(k);
    EXPECT_EQ(v.highlighted(0), c.tab);
    EXPECT_EQ(v.row(kPageTop).substr(kLeft), c.page);
    EXPECT_EQ(v.focusRect().y, kPageTop);  // the focus follows to the new page
  }
}

TEST(FileViewer, ClickSelectsWithoutMovingTheKeyboardIndex) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile(threeTabs());
  const int gamma = v.find(0, "Gamma");
  v.click(gamma, 0);
  EXPECT_EQ(v.highlighted(0), " Gamma ");
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "g first");
  EXPECT_EQ(v.focusRect().y, 0);  // the press focused the tab bar
  v.key(Key::Tab);                // from the keyboard index 0, not from Gamma
  EXPECT_EQ(v.highlighted(0), " Beta ");
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "b first");
  EXPECT_EQ(v.focusRect().y, 0);  // the tab bar keeps the focus
  // The blank around a title belongs to the tab; the separator does not.
  v.click(gamma - 1, 0);
  EXPECT_EQ(v.highlighted(0), " Gamma ");
  v.click(gamma - 2, 0);
  EXPECT_EQ(v.highlighted(0), "");
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "g first");  // the shown page stays
}

TEST(FileViewer, DoubleClicksDoNothing) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile(threeTabs());
  const int beta = v.find(0, "Beta"), gamma = v.find(0, "Gamma");
  v.click(beta, 0);
  v.wait(std::chrono::milliseconds(500));
  v.press(gamma, 0);  // the press of a double click still moves the focus
  v.release(gamma, 0);
  EXPECT_EQ(v.highlighted(0), " Beta ");
  v.wait(std::chrono::milliseconds(100));
  v.press(gamma, 0);  // after a double click the next click is single again
  v.release(gamma, 0);
  EXPECT_EQ(v.highlighted(0), " Gamma ");
  v.wait(std::chrono::milliseconds(501));
  v.press(beta, 0);
  v.release(beta, 0);
  EXPECT_EQ(v.highlighted(0), " Beta ");
  // Press and release on different cells make no click.
  v.wait(std::chrono::seconds(1));
  v.press(gamma, 0);
  v.release(gamma + 1, 0);
  EXPECT_EQ(v.highlighted(0), " Beta ");
}

TEST(FileViewer, RightAndMiddleClickSelectButKeepTheFocus) {
  for (const MouseButton b : {MouseButton::Right, MouseButton::Middle}) {
    ViewerHarness v(kWidth, kHeight);
    v.openFile(threeTabs());
    v.click(v.find(0, "Beta"), 0, b);
    EXPECT_EQ(v.highlighted(0), " Beta ");
    EXPECT_EQ(v.row(kPageTop).substr(kLeft), "b first");
    EXPECT_EQ(v.focusRect().y, kPageTop);
  }
}

TEST(FileViewer, OneTab) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile({{"Only", "o\n"}});
  v.key(Key::Tab);
  v.key(Key::Backtab);
  EXPECT_EQ(v.highlighted(0), " Only ");
  v.click(60, 0);  // outside every tab
  EXPECT_EQ(v.highlighted(0), "");
  v.key(Key::Tab);
  EXPECT_EQ(v.highlighted(0), " Only ");
}

TEST(FileViewer, PageScrollKeys) {
  // 100 lines in a page of 9 rows; the first line 300 columns wide (page is 114).
  struct Case {
    std::vector<KeyEvent> keys;
    std::string top;  // the first visible line
    int column;       // how far the first line is shifted
  };
  auto r = [](char32_t c, std::uint8_t mods = 0) { return KeyEvent{Key::Rune, c, mods}; };
  auto k = [](Key key) { return KeyEvent{key, 0, 0}; };
  const Case cases[] = {
      {{r('j')}, "line 1", 0},
      {{k(Key::Down), k(Key::Down), k(Key::Up)}, "line 1", 0},
      {{r('j', kAlt)}, "line 1", 0},
      {{r('k')}, "line 0", 0},
      {{r('J')}, "line 10", 0},
      {{r('J'), r('j'), r('K')}, "line 1", 0},
      {{r('K')}, "line 0", 0},
      {{r('G')}, "line 91", 0},
      {{k(Key::End)}, "line 91", 0},
      {{r('G'), r('g')}, "line 0", 0},
      {{r('G'), k(Key::Home)}, "line 0", 0},
      {{k(Key::PageDown)}, "line 9", 0},
      {{k(Key::CtrlF)}, "line 9", 0},
      {{k(Key::PageDown), k(Key::PageDown), k(Key::CtrlB)}, "line 9", 0},
      {{k(Key::PageUp)}, "line 0", 0},
      {{r('J'), r('J'), r('J'), r('J'), r('J'), r('J'), r('J'), r('J'), r('J'), r('J'), r('k')}, "line 90", 0},
      {{r('l')}, "line 0", 1},
      {{k(Key::Right), k(Key::Right), k(Key::Left)}, "line 0", 1},
      {{r('h')}, "line 0", 0},
      {{r('L')}, "line 0", 100},
      {{r('L'), r('L')}, "line 0", 306 - 114},  // stops at the widest line
      {{r('L'), r('H')}, "line 0", 0},
      {{r('L'), r('g')}, "line 0", 0},
      {{r('q', kCtrl)}, "line 0", 0},  // a letter with Ctrl is not a text key... but q still quits
      {{k(Key::Enter), k(Key::Esc)}, "line 0", 0},
  };
  const std::string wide = "|" + std::string(298, '-') + "|";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ViewerHarness v(kWidth, kHeight);
    v.openFile({{"T", numberedLines(100, wide)}});
    for (const auto& key : c.keys) v.app().handle(key);
    std::string top = v.row(kPageTop).substr(kLeft);
    if (top.starts_with("line 0")) top = "line 0";
    if (c.column == 0) {
      EXPECT_EQ(top, c.top) << "case " << i;
    } else {
      // Shifted: the 300-column first line shows from its column `column`.
      const std::string line0 = "line 0" + wide;
      EXPECT_EQ(v.cells(kLeft, kPageTop, 114), line0.substr(static_cast<std::size_t>(c.column), 114)) << "case " << i;
    }
  }
}

TEST(FileViewer, QuitKeys) {
  const KeyEvent quits[] = {{Key::Rune, 'q', 0}, {Key::Rune, 'q', kAlt}, {Key::Esc, 0, 0}, {Key::CtrlC, 0, kCtrl}};
  for (const auto& key : quits) {
    ViewerHarness v(kWidth, kHeight);
    v.openFile(threeTabs());
    v.app().handle(key);
    EXPECT_TRUE(v.app().stopped());
  }
  ViewerHarness v(kWidth, kHeight);
  v.openFile(threeTabs());
  v.type("Q ");
  EXPECT_FALSE(v.app().stopped());
}

TEST(FileViewer, TabBarScrollsOnlyWhenAsked) {
  std::vector<sheetResult> tabs;
  for (int i = 0; i < 20; ++i) tabs.push_back({"Sheet" + std::to_string(i), "content " + std::to_string(i) + "\n"});
  ViewerHarness v(kWidth, kHeight);
  v.openFile(tabs);
  // 20 tabs of " SheetN " / " SheetNN " joined by " | " are 20*8 + 10 + 19*3 = 227 columns.
  const std::string start = v.cells(kLeft, 0, 20);
  for (int i = 0; i < 19; ++i) v.key(Key::Tab);
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "content 19");
  EXPECT_EQ(v.cells(kLeft, 0, 20), start);  // the highlighted tab is out of view
  EXPECT_EQ(v.highlighted(0), "");
  v.rune('f');
  EXPECT_EQ(v.cells(kLeft, 0, 19), start.substr(1));
  v.rune('b');
  v.rune('b');
  EXPECT_EQ(v.cells(kLeft, 0, 20), start);
  v.rune('F');
  v.rune('F');
  EXPECT_EQ(v.highlighted(0), " Sheet19 ");
  EXPECT_EQ(v.cells(kLeft + 114 - 9, 0, 9), " Sheet19 ");  // scrolled to the end, not past it
  v.rune('B');
  EXPECT_NE(v.cells(kLeft, 0, 20), start);  // 113 - 100 columns still hidden
  v.rune('B');
  EXPECT_EQ(v.cells(kLeft, 0, 20), start);
}

TEST(FileViewer, ScrollButtons) {
  const std::string wide = std::string(250, 'w');
  ViewerHarness v(kWidth, kHeight);
  v.openFile({{"T", "x" + wide + "\n"}, {"U", "u\n"}});
  v.click(118, 5);  // "▶" scrolls the page, the last-focused view
  EXPECT_EQ(v.cells(kLeft, kPageTop, 3), "www");
  EXPECT_EQ(v.focusRect().y, kPageTop);  // focus back on the page
  v.click(1, 5);
  v.click(1, 5);  // at column 0 "◀" only returns the focus
  EXPECT_EQ(v.cells(kLeft, kPageTop, 2), "xw");
  EXPECT_EQ(v.focusRect().y, kPageTop);
  // With the tab bar last focused the buttons move the tab bar instead.
  v.press(60, 0);
  v.release(60, 0);
  v.click(118, 5);
  EXPECT_EQ(v.focusRect().y, 0);
  EXPECT_EQ(v.row(0), "    T  |  U");  // a bar narrower than the view cannot move
  // While a button holds the focus, Enter activates it and the tab keys do not apply.
  v.press(118, 5);
  EXPECT_EQ(v.focusRect().x, 117);
  v.key(Key::Tab);
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "x" + wide.substr(0, 113));
  v.key(Key::Enter);
  EXPECT_EQ(v.focusRect().y, 0);
}

TEST(FileViewer, CellTextTags) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile({{"T", "[1] [a b] [] [#fff] [red]R[-] [x]X [Total]T [\"x\"]Y\nnext"}});
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "[1] [a b] [] [#fff] R X T Y");
  const int r = v.find(kPageTop, "R");
  EXPECT_EQ(v.style(r, kPageTop).fg, Color::palette(9));
  EXPECT_EQ(v.style(v.find(kPageTop, "X"), kPageTop).fg, Color::defaultColor());
  EXPECT_EQ(v.style(v.find(kPageTop, "Y"), kPageTop).fg, Color::defaultColor());
  EXPECT_EQ(v.style(kLeft, kPageTop + 1).fg, Color::defaultColor());  // the style carries to the next line
}

TEST(FileViewer, ControlCharactersAreDimPicturesInTabsAndPages) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile(
      {{"T\x1b"
        "c",
        "a\x1b]0;x\x07"
        "b\n"}});
  EXPECT_EQ(v.row(0), "    T^[c");
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "a^[]0;x^Gb");
  for (const int x : {kLeft + 1, kLeft + 2, kLeft + 7, kLeft + 8}) EXPECT_TRUE(v.style(x, kPageTop).attrs & kDim) << x;
  for (const int x : {kLeft, kLeft + 3, kLeft + 9}) EXPECT_FALSE(v.style(x, kPageTop).attrs & kDim) << x;
}

TEST(FileViewer, HighlightLookFollowsLightness) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile({{"[#d55e00]Old[-]", "o\n"}, {"[#0000ff]Blue", "b\n"}, {"[:green]G", "g\n"}});
  const int old = v.find(0, "Old");
  EXPECT_EQ(v.style(old, 0), (Style{kBlack, Color::rgb(0xd55e00), 0}));
  EXPECT_EQ(v.style(old - 1, 0), (Style{kBlack, kWhite, 0}));  // the blank before is white text
  v.key(Key::Tab);
  EXPECT_EQ(v.style(v.find(0, "Blue"), 0), (Style{kWhite, Color::rgb(0x0000ff), 0}));
  v.key(Key::Tab);
  // A tag-set background is simply exchanged with the foreground.
  EXPECT_EQ(v.style(v.find(0, "G"), 0), (Style{Color::palette(2), Color::rgb(0x0000ff), 0}));
}

TEST(FileViewer, HintLineTakesTheFocusFromTheSheetKeys) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile(threeTabs());
  v.press(50, 10);
  v.release(50, 10);
  EXPECT_EQ(v.focusRect().y, 10);
  v.key(Key::Tab);
  v.rune('J');
  EXPECT_EQ(v.highlighted(0), " Alpha ");
  v.click(kLeft, kPageTop);
  v.key(Key::Tab);
  EXPECT_EQ(v.highlighted(0), " Beta ");
}

TEST(FileViewer, WheelScrollsThePage) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile({{"T", numberedLines(30)}});
  v.wheel(20, 4, MouseButton::WheelDown);
  v.wheel(20, 4, MouseButton::WheelDown);
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "line 2");
  v.wheel(20, 4, MouseButton::WheelUp);
  EXPECT_EQ(v.row(kPageTop).substr(kLeft), "line 1");
}

TEST(FileViewer, NarrowScreenShowsTheFirstWrappedHelpLine) {
  ViewerHarness v(80, kHeight);
  v.openFile(threeTabs());
  const std::string help = v.row(10);
  EXPECT_NE(help.find("Tab: Switch tab | b / f: Scroll tab |"), std::string::npos);
  EXPECT_EQ(help.find("Quit"), std::string::npos);
  EXPECT_LE(help.size(), 80U);
  // At 101 columns and more it fits on one line.
  ViewerHarness wide(101, kHeight);
  wide.openFile(threeTabs());
  EXPECT_NE(wide.row(10).find("q: Quit"), std::string::npos);
}

TEST(FileViewer, ResizeRedrawsAtTheNewSize) {
  ViewerHarness v(kWidth, kHeight);
  v.openFile(threeTabs());
  v.screen().resize(60, 8);
  v.app().handle(ResizeEvent{});
  EXPECT_EQ(v.cells(58, 3, 1), "▶");
  EXPECT_EQ(v.row(7), std::string(11, ' ') + "Hold Shift to change the key behavior.");
}

TEST(App, RunDrawsHandlesAndRestores) {
  MemoryScreen screen(kWidth, kHeight);
  App app(screen);
  const std::vector<sheetResult> tabs = threeTabs();
  buildFileViewer(app, tabs);
  screen.push(KeyEvent{Key::Tab, 0, 0});
  screen.push(KeyEvent{Key::Rune, 'q', 0});
  EXPECT_TRUE(app.run().has_value());
  EXPECT_FALSE(screen.active());
  EXPECT_EQ(screen.frames(), 2);  // the first frame and the one after Tab
  EXPECT_NE(screen.row(0).find("Beta"), std::string::npos);
}

TEST(App, RunReportsTerminalErrors) {
  MemoryScreen screen(kWidth, kHeight);
  screen.failInit("open /dev/tty: No such device or address");
  App app(screen);
  const std::vector<sheetResult> tabs = threeTabs();
  buildFileViewer(app, tabs);
  auto result = app.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "open /dev/tty: No such device or address");
  EXPECT_EQ(screen.frames(), 0);

  MemoryScreen failing(kWidth, kHeight);
  App second(failing);
  buildFileViewer(second, tabs);
  failing.push(ErrorEvent{"terminal gone"});
  result = second.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "terminal gone");
  EXPECT_FALSE(failing.active());
}

}  // namespace
}  // namespace celdo::tui
