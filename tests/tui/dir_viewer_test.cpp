// The folder viewer: file list, book pages, Space, on an in-memory screen.
#include <gtest/gtest.h>

#include "viewer_support.h"

namespace celdo::tui {
namespace {

using testing::ViewerHarness;

// 120 x 12: the list in columns 0-29 of rows 0-9, each workbook's sheet tab
// view in columns 30-119 (its tab bar from column 33, its pages from row 1).
constexpr int kWidth = 120, kHeight = 12, kBookLeft = 33;

std::vector<bookResult> threeBooks() {
  return {
      {"one.xlsx", {{"S1", "one s1\n"}, {"S2", "one s2\n"}}},
      {"[#56b4e9]two.xlsx[-]", {{"T1", "two t1\n"}}},
      {"three.xlsx", {{"U1", "three u1\n"}}},
  };
}

std::string shownPage(const ViewerHarness& v) { return v.rowFrom(kBookLeft, 1); }

TEST(DirViewer, FirstFrame) {
  ViewerHarness v(kWidth, kHeight);
  v.openDir(threeBooks());
  // The list holds the focus: double border, title centred in it.
  EXPECT_EQ(v.cells(0, 0, 30), "╔═════ File Differences ═════╗");
  EXPECT_EQ(v.cells(0, 1, 12), "║one.xlsx   ");
  EXPECT_EQ(v.cells(29, 1, 1), "║");
  EXPECT_EQ(v.cells(0, 9, 2), "╚═");
  EXPECT_EQ(v.style(0, 0), (Style{kWhite, Color::defaultColor(), 0}));
  // Only the current item's text is reversed, in the default colours.
  EXPECT_EQ(v.style(1, 1), (Style{Color::defaultColor(), Color::defaultColor(), kReverse}));
  EXPECT_EQ(v.style(9, 1), Style{});
  EXPECT_EQ(v.cells(1, 2, 8), "two.xlsx");
  EXPECT_EQ(v.style(1, 2), (Style{Color::rgb(0x56b4e9), Color::defaultColor(), 0}));
  EXPECT_EQ(v.rowFrom(30, 0), "    S1  |  S2");
  EXPECT_EQ(shownPage(v), "one s1");
  // 131 columns do not fit in 120: only the first wrapped line shows.
  EXPECT_NE(v.row(10).find(" Space: Switch pain | Tab: Switch file / sheet | b / f: Scroll tab |"), std::string::npos);
  EXPECT_EQ(v.row(10).find("Quit"), std::string::npos);
  EXPECT_EQ(v.focusRect().x, 0);
}

TEST(DirViewer, ListKeys) {
  struct Case {
    std::vector<KeyEvent> keys;
    std::string page;
  };
  auto k = [](Key key) { return KeyEvent{key, 0, 0}; };
  auto r = [](char32_t c, std::uint8_t mods = 0) { return KeyEvent{Key::Rune, c, mods}; };
  const Case cases[] = {
      {{k(Key::Down)}, "two t1"},
      {{r('j')}, "two t1"},
      {{r('j', kAlt)}, "two t1"},
      {{k(Key::Tab), k(Key::Tab)}, "three u1"},
      {{k(Key::Down), k(Key::Down), k(Key::Down)}, "one s1"},  // after the last comes the first
      {{k(Key::Up)}, "three u1"},
      {{r('k')}, "three u1"},
      {{k(Key::Backtab)}, "three u1"},
      {{k(Key::End)}, "three u1"},
      {{k(Key::End), k(Key::PageDown)}, "three u1"},  // Page Down stops at the last
      {{k(Key::End), k(Key::Home)}, "one s1"},
      {{k(Key::PageDown)}, "three u1"},
      {{k(Key::End), k(Key::PageUp)}, "one s1"},
      {{k(Key::Enter), r('x'), r('h'), r('l')}, "one s1"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ViewerHarness v(kWidth, kHeight);
    v.openDir(threeBooks());
    for (const auto& key : cases[i].keys) v.app().handle(key);
    EXPECT_EQ(shownPage(v), cases[i].page) << "case " << i;
    EXPECT_EQ(v.focusRect().x, 0) << "case " << i;  // the focus stays in the list
  }
}

TEST(DirViewer, OneWorkbookStaysCurrent) {
  ViewerHarness v(kWidth, kHeight);
  v.openDir({{"only.xlsx", {{"A", "a\n"}}}});
  for (const Key key : {Key::Down, Key::Up, Key::Tab, Key::Backtab}) v.key(key);
  EXPECT_EQ(v.style(1, 1).attrs, kReverse);
  EXPECT_EQ(shownPage(v), "a");
}

TEST(DirViewer, SpaceSwitchesPanes) {
  ViewerHarness v(kWidth, kHeight);
  v.openDir(threeBooks());
  v.rune(' ');
  EXPECT_EQ(v.focusRect().x, kBookLeft);
  EXPECT_EQ(v.focusRect().y, 1);     // the visible sheet page
  EXPECT_EQ(v.cells(0, 0, 1), "┌");  // single lines without the focus
  v.rune(' ', kAlt);
  EXPECT_EQ(v.focusRect().x, 0);
  // From a hint line or a scroll button Space goes to the list as well.
  v.press(60, 11);
  v.release(60, 11);
  EXPECT_EQ(v.focusRect().y, 11);
  v.rune(' ');
  EXPECT_EQ(v.focusRect().x, 0);
  v.press(31, 5);
  EXPECT_EQ(v.focusRect().x, 30);
  v.rune(' ');
  EXPECT_EQ(v.focusRect().x, 0);
}

TEST(DirViewer, EachWorkbookKeepsItsPlace) {
  ViewerHarness v(kWidth, kHeight);
  v.openDir(threeBooks());
  v.rune(' ');
  v.key(Key::Tab);  // book 0 shows its second sheet
  EXPECT_EQ(shownPage(v), "one s2");
  v.rune(' ');
  v.key(Key::Down);
  EXPECT_EQ(shownPage(v), "two t1");
  v.key(Key::Up);
  EXPECT_EQ(shownPage(v), "one s2");
  EXPECT_EQ(v.highlighted(0), " S2 ");
}

TEST(DirViewer, QuitFromAPage) {
  const KeyEvent quits[] = {{Key::Rune, 'q', 0}, {Key::Rune, 'q', kAlt}, {Key::Esc, 0, 0}, {Key::CtrlC, 0, kCtrl}};
  for (const auto& key : quits) {
    ViewerHarness v(kWidth, kHeight);
    v.openDir(threeBooks());
    v.rune(' ');
    v.app().handle(key);
    EXPECT_TRUE(v.app().stopped());
  }
}

TEST(DirViewer, ListMouse) {
  ViewerHarness v(kWidth, kHeight);
  v.openDir(threeBooks());
  v.rune(' ');
  v.press(5, 3);  // the press alone does nothing
  EXPECT_EQ(v.focusRect().x, kBookLeft);
  v.release(5, 3);
  EXPECT_EQ(v.focusRect().x, 0);
  EXPECT_EQ(shownPage(v), "three u1");
  v.rune(' ');
  v.click(5, 0);  // the border: focus only
  EXPECT_EQ(v.focusRect().x, 0);
  EXPECT_EQ(shownPage(v), "three u1");
  v.click(5, 6);  // an empty row
  EXPECT_EQ(shownPage(v), "three u1");
  v.click(0, 1);  // the left border of an item's row
  EXPECT_EQ(shownPage(v), "three u1");
  v.click(1, 1);
  EXPECT_EQ(shownPage(v), "one s1");
}

TEST(DirViewer, ListScrollsWithTheCurrentItemInView) {
  std::vector<bookResult> books;
  for (int i = 0; i < 20; ++i) books.push_back({"book" + std::to_string(i), {{"S", "s\n"}}});
  ViewerHarness v(kWidth, kHeight);
  v.openDir(books);
  // 8 rows inside the border.
  v.wheel(5, 4, MouseButton::WheelDown);
  EXPECT_EQ(v.cells(1, 1, 5), "book0");  // the current item may not leave the view
  v.key(Key::PageDown);
  EXPECT_EQ(v.cells(1, 8, 5), "book8");
  EXPECT_EQ(v.cells(1, 1, 5), "book1");
  v.key(Key::End);
  EXPECT_EQ(v.cells(1, 8, 6), "book19");
  v.wheel(5, 4, MouseButton::WheelUp);
  EXPECT_EQ(v.cells(1, 8, 6), "book19");
  v.key(Key::Down);  // wraps to the first
  EXPECT_EQ(v.cells(1, 1, 5), "book0");
}

TEST(DirViewer, HorizontalOffsetOnlyWhileAnItemIsWider) {
  ViewerHarness v(kWidth, kHeight);
  v.openDir({{"a/" + std::string(30, 'x') + "END", {{"S", "s\n"}}}, {"short", {{"S", "s\n"}}}});
  // 35 columns in 28: at most 7 columns of shift.
  v.rune('l');
  EXPECT_EQ(v.cells(1, 1, 3), "xxx");
  v.type("llll");
  EXPECT_EQ(v.cells(22, 1, 7), "xxxxEND");
  v.wheel(5, 4, MouseButton::WheelRight);
  EXPECT_EQ(v.cells(22, 1, 7), "xxxxEND");
  v.rune('h');
  EXPECT_EQ(v.cells(26, 1, 3), "xxE");
  v.type("hhhh");
  EXPECT_EQ(v.cells(1, 1, 3), "a/x");
}

}  // namespace
}  // namespace celdo::tui
