#pragma once
// The widgets of the toolkit and the application that runs them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tui/look.h"
#include "tui/markup.h"
#include "tui/screen.h"

namespace celdo::tui {

class App;

// What the mouse did, as widgets see it.
enum class MouseAction : std::uint8_t {
  LeftDown,
  LeftUp,
  LeftClick,
  LeftDoubleClick,
  MiddleDown,
  MiddleUp,
  MiddleClick,
  MiddleDoubleClick,
  RightDown,
  RightUp,
  RightClick,
  RightDoubleClick,
  WheelUp,
  WheelDown,
  WheelLeft,
  WheelRight,
};

// A rectangle of screen cells.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Something on screen that draws itself and may take keys and mouse events.
class Widget {
 public:
  // Replaces or consumes (nullopt) a key before the widgets below see it.
  using KeyFilter = std::function<std::optional<KeyEvent>(const KeyEvent&)>;
  // Replaces or consumes (nullopt) a mouse action before the widget sees it.
  using MouseFilter = std::function<std::optional<std::pair<MouseAction, MouseEvent>>(MouseAction, const MouseEvent&)>;

  virtual ~Widget() = default;
  // Draws into the rectangle its container gave it.
  virtual void draw(Backend& screen, const App& app) = 0;
  // Reacts to a key while focused; true when the key was used.
  virtual bool handleKey(const KeyEvent& /*key*/, App& /*app*/) { return false; }
  // Reacts to a mouse action inside its rectangle; true when it acted.
  virtual bool handleMouse(MouseAction /*action*/, const MouseEvent& /*event*/, App& /*app*/) { return false; }
  // The widget that receives the focus given to this one (itself, or a child).
  virtual Widget* focusTarget() { return this; }
  // The children shown now, for mouse hit tests.
  [[nodiscard]] virtual std::vector<Widget*> shownChildren() const { return {}; }

  void setRect(const Rect& rect) { rect_ = rect; }
  [[nodiscard]] const Rect& rect() const { return rect_; }
  [[nodiscard]] Widget* parent() const { return parent_; }
  void setKeyFilter(KeyFilter filter) { keyFilter_ = std::move(filter); }
  [[nodiscard]] const KeyFilter& keyFilter() const { return keyFilter_; }
  void setMouseFilter(MouseFilter filter) { mouseFilter_ = std::move(filter); }
  [[nodiscard]] const MouseFilter& mouseFilter() const { return mouseFilter_; }
  // Called each time the widget receives the keyboard focus.
  void setFocusCallback(std::function<void()> callback) { focusCallback_ = std::move(callback); }
  void notifyFocus() const {
    if (focusCallback_) focusCallback_();
  }

 protected:
  // Makes this widget the parent of a child it owns.
  void adopt(Widget& child) { child.parent_ = this; }

 private:
  Rect rect_;
  Widget* parent_ = nullptr;
  KeyFilter keyFilter_;
  MouseFilter mouseFilter_;
  std::function<void()> focusCallback_;
};

// A scrollable view of marked-up text.
class TextView : public Widget {
 public:
  // Reports a highlight change: added, removed and remaining region names.
  using HighlightCallback = std::function<void(const std::vector<std::string>&, const std::vector<std::string>&,
                                               const std::vector<std::string>&)>;

  // Shows a text that outlives the view (not copied).
  void setText(std::string_view text);
  // Shows a text the view keeps.
  void setOwnedText(std::string text);
  // Shows the text of a source, made a line at a time as it is laid out and drawn.
  void setLines(std::shared_ptr<const LineSource> lines);
  // Turns region tags into clickable, highlightable regions.
  void setRegions(bool on);
  // Wraps lines at blanks to the view's width.
  void setWrap(bool on);
  // Centres every line.
  void setCentred(bool on);
  // The style the text starts with and "[-]" returns to.
  void setBaseStyle(const Style& style);

  [[nodiscard]] int lineOffset() const { return line_; }
  [[nodiscard]] int columnOffset() const { return column_; }
  // Moves the view; limits apply at the next draw.
  void scrollTo(int line, int column) {
    line_ = line;
    column_ = column;
  }
  // Highlights exactly the named regions that the text holds.
  void highlight(const std::vector<std::string>& names);
  [[nodiscard]] std::vector<std::string> highlights() const;
  void setHighlightCallback(HighlightCallback callback) { highlightCallback_ = std::move(callback); }
  // The name of the region drawn at a screen cell; empty when none.
  [[nodiscard]] std::string regionAt(int x, int y);

  void draw(Backend& screen, const App& app) override;
  bool handleKey(const KeyEvent& key, App& app) override;
  bool handleMouse(MouseAction action, const MouseEvent& event, App& app) override;

 private:
  void prepare();
  template <class Visit>
  void visitLine(std::size_t index, Visit&& visit);

  std::string owned_;
  std::string_view text_;
  std::shared_ptr<const LineSource> lines_;
  MarkupContext context_{Style{kWhite, Color::defaultColor(), 0}, nullptr};
  RegionTable regions_;
  bool regionsOn_ = false, wrap_ = false, centred_ = false;
  TextLayout layout_;
  bool dirty_ = true;
  int layoutWidth_ = -1;
  std::vector<int> highlighted_;
  HighlightCallback highlightCallback_;
  int line_ = 0, column_ = 0;
};

// A stack of named pages of which one is shown.
class Pages : public Widget {
 public:
  // Adds a page; `show` makes it the shown one.
  Widget* addPage(std::string name, std::unique_ptr<Widget> page, bool show);
  // Shows a page and hides the others; the focus follows when it was in the stack.
  void switchTo(std::string_view name, App& app);
  // The position of the shown page in order of adding.
  [[nodiscard]] std::size_t frontIndex() const { return current_; }
  [[nodiscard]] Widget* frontWidget() const { return pages_.empty() ? nullptr : pages_[current_].second.get(); }

  void draw(Backend& screen, const App& app) override;
  Widget* focusTarget() override;
  [[nodiscard]] std::vector<Widget*> shownChildren() const override;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<Widget>>> pages_;
  std::size_t current_ = 0;
};

// Children side by side (Row) or stacked (Column), with fixed sizes or proportions.
class Flex : public Widget {
 public:
  enum class Direction { Row, Column };
  explicit Flex(Direction direction) : direction_(direction) {}
  // Adds a child: fixed > 0 is its size, else it shares the rest by proportion;
  // `focus` makes it the target of focus given to the stack.
  Widget* add(std::unique_ptr<Widget> child, int fixed, int proportion, bool focus);

  void draw(Backend& screen, const App& app) override;
  Widget* focusTarget() override;
  [[nodiscard]] std::vector<Widget*> shownChildren() const override;

 private:
  struct Item {
    std::unique_ptr<Widget> widget;
    int fixed, proportion;
    bool focus;
  };
  Direction direction_;
  std::vector<Item> items_;
};

// A push button with a centred label.
class Button : public Widget {
 public:
  Button(std::string label, std::function<void(App&)> activate)
      : label_(std::move(label)), activate_(std::move(activate)) {}
  void draw(Backend& screen, const App& app) override;
  bool handleKey(const KeyEvent& key, App& app) override;
  bool handleMouse(MouseAction action, const MouseEvent& event, App& app) override;

 private:
  std::string label_;
  std::function<void(App&)> activate_;
};

// A bordered, titled list of one-line items with a current item.
class List : public Widget {
 public:
  void setTitle(std::string title) { title_ = std::move(title); }
  void addItem(std::string text) { items_.push_back(std::move(text)); }
  // Called with the new index whenever the current item changes.
  void setChangedCallback(std::function<void(int, App&)> callback) { changed_ = std::move(callback); }
  [[nodiscard]] int current() const { return current_; }
  void setCurrent(int index, App& app);

  void draw(Backend& screen, const App& app) override;
  bool handleKey(const KeyEvent& key, App& app) override;
  bool handleMouse(MouseAction action, const MouseEvent& event, App& app) override;

 private:
  void keepCurrentVisible();
  [[nodiscard]] int innerHeight() const { return std::max(0, rect().height - 2); }

  std::string title_;
  std::vector<std::string> items_;
  std::function<void(int, App&)> changed_;
  int current_ = 0, top_ = 0, horizontal_ = 0;
};

// Runs a widget tree on a backend: focus, event dispatch, drawing.
class App {
 public:
  explicit App(Backend& backend) : backend_(backend) {}
  // The widget that fills the screen.
  void setRoot(std::unique_ptr<Widget> root) { root_ = std::move(root); }
  [[nodiscard]] Widget* root() const { return root_.get(); }
  // Gives the keyboard focus to a widget, or to where it delegates it.
  void setFocus(Widget* widget);
  [[nodiscard]] Widget* focused() const { return focused_; }
  // True when the focus is on the widget or inside it.
  [[nodiscard]] bool hasFocus(const Widget* widget) const;
  // A filter in front of every widget.
  void setKeyFilter(Widget::KeyFilter filter) { keyFilter_ = std::move(filter); }
  using Clock = std::chrono::steady_clock;
  // Replaces the clock that times double clicks and resize redraws (for tests).
  void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  // How styles are drawn on this terminal's background.
  [[nodiscard]] const Look& look() const { return look_; }
  // Ends run() after the current event.
  void stop() { stopped_ = true; }
  [[nodiscard]] bool stopped() const { return stopped_; }

  // Takes over the terminal and handles events until stop() or an error.
  Result<void> run();
  // Handles one event as run() does, drawing afterwards when needed.
  void handle(const Event& event);
  // Clears the screen and draws everything at the current size.
  void draw();

 private:
  void handleKey(const KeyEvent& key);
  bool handleMouse(const MouseEvent& event);
  bool dispatchMouse(MouseAction action, const MouseEvent& event);

  Backend& backend_;
  Look look_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  std::unique_ptr<Widget> root_;
  Widget* focused_ = nullptr;
  Widget::KeyFilter keyFilter_;
  bool stopped_ = false;
  std::optional<std::string> error_;
  // Click recognition: where each button went down, and the last single click.
  std::optional<std::pair<int, int>> pressedAt_[3];
  std::optional<Clock::time_point> lastClick_;
  // Resize redraws: the last one, and one more due after a quick succession.
  std::optional<Clock::time_point> lastResizeDraw_;
  std::optional<Clock::time_point> pendingDraw_;
};

}  // namespace celdo::tui
