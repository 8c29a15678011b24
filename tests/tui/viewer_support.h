#pragma once
// Drives a viewer built on an in-memory screen: keys, clicks, and what shows.

#include <memory>
#include <string>
#include <vector>

#include "base/results.h"
#include "tui/sheet_tabs.h"

namespace celdo::tui::testing {

class ViewerHarness {
 public:
  // Time stands still unless a test moves it.
  ViewerHarness(int width, int height) : screen_(width, height), app_(screen_) {
    app_.setClock([this] { return now_; });
  }
  void wait(std::chrono::milliseconds ms) { now_ += ms; }

  void openFile(std::vector<sheetResult> tabs) {
    tabs_ = std::move(tabs);
    buildFileViewer(app_, tabs_);
    app_.draw();
  }
  void openDir(std::vector<bookResult> books) {
    books_ = std::move(books);
    buildDirViewer(app_, books_);
    app_.draw();
  }

  void key(Key k, std::uint8_t mods = 0) { app_.handle(KeyEvent{k, 0, mods}); }
  void rune(char32_t c, std::uint8_t mods = 0) { app_.handle(KeyEvent{Key::Rune, c, mods}); }
  // Types every character of `keys` as a key of its own.
  void type(std::string_view keys) {
    for (const char c : keys) rune(static_cast<unsigned char>(c));
  }
  void press(int x, int y, MouseButton b = MouseButton::Left) { app_.handle(MouseEvent{x, y, b, true, 0}); }
  void release(int x, int y, MouseButton b = MouseButton::Left) { app_.handle(MouseEvent{x, y, b, false, 0}); }
  // A click a second after the last one, so never a double click.
  void click(int x, int y, MouseButton b = MouseButton::Left) {
    wait(std::chrono::seconds(1));
    press(x, y, b);
    release(x, y, b);
  }
  void wheel(int x, int y, MouseButton b) { app_.handle(MouseEvent{x, y, b, true, 0}); }

  // A screen row without the blanks on its right.
  [[nodiscard]] std::string row(int y) const {
    std::string text = screen_.row(y);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Row y from column x on, without the blanks on its right.
  [[nodiscard]] std::string rowFrom(int x, int y) const {
    std::string text = cells(x, y, screen_.size().width - x);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // The text of the cells of row y from column x on, `width` columns.
  [[nodiscard]] std::string cells(int x, int y, int width) const {
    std::string text;
    for (int i = x; i < x + width; ++i) text += screen_.cell(i, y).text;
    return text;
  }
  [[nodiscard]] const Style& style(int x, int y) const { return screen_.cell(x, y).style; }
  // The cells of row y drawn on a background other than the default, as text.
  [[nodiscard]] std::string highlighted(int y) const {
    std::string text;
    for (int x = 0; x < screen_.size().width; ++x) {
      if (screen_.cell(x, y).style.bg != Color::defaultColor()) text += screen_.cell(x, y).text;
    }
    return text;
  }
  // Where the focused widget sits.
  [[nodiscard]] Rect focusRect() const { return app_.focused()->rect(); }
  [[nodiscard]] int find(int y, std::string_view text) const { return screen_.find(y, text); }

  MemoryScreen& screen() { return screen_; }
  App& app() { return app_; }

 private:
  App::Clock::time_point now_{};
  MemoryScreen screen_;
  App app_;
  std::vector<sheetResult> tabs_;
  std::vector<bookResult> books_;
};

// "line 0\nline 1\n..." with `count` lines, the first one `firstExtra` longer.
inline std::string numberedLines(int count, const std::string& firstExtra = "") {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + (i == 0 ? firstExtra : "") + "\n";
  return text;
}

}  // namespace celdo::tui::testing
