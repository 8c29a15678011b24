/*
 * Builds the tabbed sheet view, and the file and folder viewers around it, as trees of widgets
 * handed to the application. Switching tabs runs in one direction: a key changes the highlighted
 * region of the tab bar, and the bar's highlight callback brings the page of the same name to the
 * front. The callbacks of one view keep a shared TabsState alive, while the widgets it points to
 * belong to the tree. Raw pointers are taken before a widget moves into its parent, as the
 * unique_ptr is empty afterwards.
 */
#include "tui/sheet_tabs.h"

#include <algorithm>
#include <string>

namespace celdo::tui {
namespace {

// What the callbacks of one sheet tab view share.
struct TabsState {
  TextView* tabBar = nullptr;
  Pages* pages = nullptr;
  int tabCount = 0;
  int keyboardTab = 0;
  // Set by the focus callbacks of the bar and the pages, so a scroll button can still tell which
  // of them was in use before it.
  bool tabBarLastFocused = false;

  // In the order of the tabs, which is also the order of the addPage() calls, so that frontIndex()
  // can serve as the index here.
  std::vector<TextView*> pageViews;

  [[nodiscard]] TextView* visiblePage() const { return pageViews[pages->frontIndex()]; }
  [[nodiscard]] TextView* lastFocusedView() const { return tabBarLastFocused ? tabBar : visiblePage(); }
  void selectKeyboardTab() const { tabBar->highlight({"page_" + std::to_string(keyboardTab)}); }
};

// Stops at column 0: from column 30 a delta of -100 gives max(0, -70) = 0. The line offset stays.
void scrollColumns(TextView* view, int delta) {
  view->scrollTo(view->lineOffset(), std::max(0, view->columnOffset() + delta));
}

void scrollLines(TextView* view, int delta) {
  view->scrollTo(std::max(0, view->lineOffset() + delta), view->columnOffset());
}

// The style of every text view of the viewers: white on the terminal's background.
constexpr Style kTextStyle{kWhite, Color::defaultColor(), 0};

std::unique_ptr<TextView> hintLine(const char* text) {
  auto view = std::make_unique<TextView>();
  view->setBaseStyle(kTextStyle);
  view->setOwnedText(text);
  view->setCentred(true);
  view->setWrap(true);
  return view;
}

bool isQuitKey(const KeyEvent& key) { return key.key == Key::Esc || key.isRune('q'); }

}  // namespace

std::unique_ptr<Widget> createSheetTabs(App& app, const std::vector<sheetResult>& tabs) {
  auto state = std::make_shared<TabsState>();
  state->tabCount = static_cast<int>(tabs.size());

  auto pages = std::make_unique<Pages>();
  state->pages = pages.get();

  auto tabBar = std::make_unique<TextView>();
  state->tabBar = tabBar.get();
  tabBar->setBaseStyle(kTextStyle);
  tabBar->setRegions(true);
  tabBar->setHighlightCallback([state, appPtr = &app](const std::vector<std::string>& added,
                                                      const std::vector<std::string>&,
                                                      const std::vector<std::string>&) {
    // Region ids and page names are the same strings, so the new highlight names the page
    // directly. Without an added region the front page stays.
    if (!added.empty()) state->pages->switchTo(added.front(), *appPtr);
  });
  tabBar->setFocusCallback([state] { state->tabBarLastFocused = true; });
  tabBar->setMouseFilter(
      [](MouseAction action, const MouseEvent& event) -> std::optional<std::pair<MouseAction, MouseEvent>> {
        // Middle and right clicks count as left clicks on the bar; other actions pass unchanged.
        if (action == MouseAction::RightClick || action == MouseAction::MiddleClick) {
          return std::pair{MouseAction::LeftClick, event};
        }
        return std::pair{action, event};
      });

  std::string bar;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const std::string name = "page_" + std::to_string(i);
    auto page = std::make_unique<TextView>();
    page->setBaseStyle(kTextStyle);
    if (tabs[i].lines) {
      page->setLines(tabs[i].lines);
    } else {
      page->setText(tabs[i].content);
    }
    page->setFocusCallback([state] { state->tabBarLastFocused = false; });
    state->pageViews.push_back(page.get());
    pages->addPage(name, std::move(page), i == 0);
    if (i > 0) bar += " | ";
    bar += "[\"" + name + "\"] " + tabs[i].title + " [\"\"]";
  }
  tabBar->setOwnedText(std::move(bar));
  // Comes after the loop, because the highlight callback switches to a page that must already have
  // been added.
  tabBar->highlight({"page_0"});

  auto middle = std::make_unique<Flex>(Flex::Direction::Column);
  middle->add(std::move(tabBar), 1, 0, false);
  middle->add(std::move(pages), 0, 1, true);
  middle->setKeyFilter([state](const KeyEvent& key) -> std::optional<KeyEvent> {
    const int n = state->tabCount;
    if (key.key == Key::Tab || key.key == Key::Backtab) {
      // Backtab adds n - 1 instead of subtracting 1 to keep the value from going negative: with n
      // = 3, tab 0 goes to (0 + 2) % 3 = 2. The modulo needs n above zero.
      state->keyboardTab = (state->keyboardTab + (key.key == Key::Tab ? 1 : n - 1)) % n;
      state->selectKeyboardTab();
      return std::nullopt;
    }
    if (key.key != Key::Rune) return key;
    switch (key.rune) {
      case 'b':
        scrollColumns(state->tabBar, -1);
        break;
      case 'f':
        scrollColumns(state->tabBar, 1);
        break;
      case 'B':
        scrollColumns(state->tabBar, -100);
        break;
      case 'F':
        scrollColumns(state->tabBar, 100);
        break;
      case 'H':
        scrollColumns(state->visiblePage(), -100);
        break;
      case 'L':
        scrollColumns(state->visiblePage(), 100);
        break;
      case 'J':
        scrollLines(state->visiblePage(), 10);
        break;
      case 'K':
        scrollLines(state->visiblePage(), -10);
        break;
      default:
        return key;
    }
    return std::nullopt;
  });
  Widget* middlePtr = middle.get();

  // Makes the click handler for a given number of columns. After scrolling, the focus goes back to
  // the side used last, so repeated clicks keep the same target.
  auto scrollButton = [state, middlePtr](int delta) {
    return [state, middlePtr, delta](App& running) {
      scrollColumns(state->lastFocusedView(), delta);
      running.setFocus(state->tabBarLastFocused ? static_cast<Widget*>(state->tabBar) : middlePtr);
    };
  };
  auto row = std::make_unique<Flex>(Flex::Direction::Row);
  row->add(std::make_unique<Button>("◀", scrollButton(-100)), 3, 0, false);
  row->add(std::move(middle), 0, 1, true);
  row->add(std::make_unique<Button>("▶", scrollButton(100)), 3, 0, false);
  return row;
}

void buildFileViewer(App& app, const std::vector<sheetResult>& tabs) {
  auto root = std::make_unique<Flex>(Flex::Direction::Column);
  root->add(createSheetTabs(app, tabs), 0, 1, true);
  root->add(hintLine(kFileViewerHelp), 1, 0, false);
  root->add(hintLine(kShiftHint), 1, 0, false);
  app.setKeyFilter([&app](const KeyEvent& key) -> std::optional<KeyEvent> {
    if (!isQuitKey(key)) return key;
    app.stop();
    return std::nullopt;
  });
  Widget* rootPtr = root.get();
  app.setRoot(std::move(root));
  app.setFocus(rootPtr);
}

void buildDirViewer(App& app, const std::vector<bookResult>& books) {
  auto list = std::make_unique<List>();
  list->setTitle(" File Differences ");
  // Gives the list vi-style movement by turning h, j, k and l into arrow keys, with the modifiers
  // dropped; other keys stay as they are.
  list->setKeyFilter([](const KeyEvent& key) -> std::optional<KeyEvent> {
    if (key.key != Key::Rune) return key;
    switch (key.rune) {
      case 'h':
        return KeyEvent{Key::Left, 0, 0};
      case 'j':
        return KeyEvent{Key::Down, 0, 0};
      case 'k':
        return KeyEvent{Key::Up, 0, 0};
      case 'l':
        return KeyEvent{Key::Right, 0, 0};
      default:
        return key;
    }
  });
  auto bookPages = std::make_unique<Pages>();
  for (std::size_t i = 0; i < books.size(); ++i) {
    // Page i and list row i belong to the same book; the changed callback relies on this to build
    // the page name from the index. Each book needs at least one sheet.
    bookPages->addPage("book_" + std::to_string(i), createSheetTabs(app, books[i].sheets), i == 0);
    list->addItem(books[i].fileName);
  }
  Pages* pagesPtr = bookPages.get();
  list->setChangedCallback(
      [pagesPtr](int index, App& running) { pagesPtr->switchTo("book_" + std::to_string(index), running); });
  List* listPtr = list.get();

  auto row = std::make_unique<Flex>(Flex::Direction::Row);
  row->add(std::move(list), 30, 0, true);
  row->add(std::move(bookPages), 0, 1, false);
  auto root = std::make_unique<Flex>(Flex::Direction::Column);
  root->add(std::move(row), 0, 1, true);
  root->add(hintLine(kDirViewerHelp), 1, 0, false);
  root->add(hintLine(kShiftHint), 1, 0, false);
  app.setKeyFilter([&app, listPtr, pagesPtr](const KeyEvent& key) -> std::optional<KeyEvent> {
    if (isQuitKey(key)) {
      app.stop();
      return std::nullopt;
    }
    if (key.isRune(' ')) {
      // Space toggles: from the list to the pages, from anywhere else to the list. The cast gives
      // both branches the common type Widget*.
      app.setFocus(app.hasFocus(listPtr) ? static_cast<Widget*>(pagesPtr) : listPtr);
      return std::nullopt;
    }
    return key;
  });
  Widget* rootPtr = root.get();
  app.setRoot(std::move(root));
  app.setFocus(rootPtr);
}

}  // namespace celdo::tui
