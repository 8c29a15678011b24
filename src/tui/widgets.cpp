/*
 * Draws the toolkit's widgets and runs the event loop that feeds them. App::run() polls the
 * backend and passes each event to handle(), which sends keys to the focused widget and mouse
 * actions to the widgets under the pointer, then redraws where needed. Drawing goes from the root
 * down: a container sets a child's rectangle just before drawing it, and mouse hit tests rely on
 * the rectangles left by the last draw. Key handlers may push scroll offsets out of range, since
 * the next draw brings them back. Containers adopt the children they own, and focus checks and key
 * filters follow those parent links.
 */
#include "tui/widgets.h"

#include <algorithm>
#include <climits>

namespace celdo::tui {
namespace {

// Lines to lay out so that `count` more are available below `first`, saturating.
std::size_t linesNeeded(int first, int count) {
  // The sum is made in long long because End sets a text view's first line to INT_MAX / 2, and
  // adding to a large int could overflow. Negative arguments count as 0, so (-3, 20) gives 20.
  const long long need = static_cast<long long>(std::max(first, 0)) + std::max(count, 0);
  return static_cast<std::size_t>(need);
}

// The screen as a look draws on it: every style passes through the look.
class LookedScreen final : public Backend {
 public:
  // Keeps references only, so the screen and the look must outlive it; App::draw() makes one for a
  // single pass.
  LookedScreen(Backend& screen, const Look& look) : screen_(screen), look_(look) {}
  Result<void> init() override { return screen_.init(); }
  void fini() override { screen_.fini(); }
  [[nodiscard]] Size size() const override { return screen_.size(); }
  [[nodiscard]] Background background() const override { return screen_.background(); }
  void clear() override { screen_.clear(); }
  void put(int x, int y, std::string_view cluster, int width, const Style& style) override {
    screen_.put(x, y, cluster, width, look_.shown(style));
  }
  void show() override { screen_.show(); }
  std::optional<Event> poll(std::chrono::milliseconds timeout) override { return screen_.poll(timeout); }

 private:
  Backend& screen_;
  const Look& look_;
};

// Puts one glyph of `width` columns; tabs and control pictures take one cell per column.
void putGlyph(Backend& screen, int x, int y, const Glyph& glyph, int width, const Style& style) {
  if (glyph.tab) {
    for (int i = 0; i < width; ++i) screen.put(x + i, y, " ", 1, style);
  } else if (glyph.control) {
    // One byte of the text goes to each column, which suits only text made of single-byte
    // characters.
    for (int i = 0; i < width; ++i) screen.put(x + i, y, glyph.text.substr(static_cast<std::size_t>(i), 1), 1, style);
  } else {
    screen.put(x, y, glyph.text, width, style);
  }
}

// Draws marked-up text on one row from column `x`, skipping `skip` columns and
// cutting at `right`; returns the text's width.
int drawMarkup(Backend& screen, std::string_view text, const MarkupContext& context, int x, int y, int skip, int right,
               std::uint8_t extraAttrs) {
  // Region -1 means that the text starts outside any region.
  MarkupState state{context.base, -1};
  int column = 0;
  readLine(text, state, context, [&](const Glyph& glyph, const MarkupState& at) {
    // The tab width follows the column within the text, not on the screen, so skipping columns
    // does not shift the tab stops.
    const int width = glyph.tab ? tabWidth(column, false) : glyph.width;
    const int sx = x + column - skip;
    // A glyph is drawn whole or not at all. With a skip of 1, a two-column glyph at the start of
    // the text would begin at x - 1, so it is left out rather than split.
    if (width > 0 && sx >= x && sx + width <= right) {
      Style style = at.style;
      style.attrs |= extraAttrs;
      if (glyph.control) style.attrs |= kDim;
      putGlyph(screen, sx, y, glyph, width, style);
    }
    // Counting goes on past the right edge, because the result is the width of the whole text and
    // not of the part drawn.
    column += width;
    return true;
  });
  return column;
}

}  // namespace

// ---------------------------------------------------------------- TextView

void TextView::setText(std::string_view text) {
  // At most one source is kept: the owned copy and the line source are dropped here, since
  // prepare() would prefer a line source to the text.
  owned_.clear();
  lines_.reset();
  text_ = text;
  dirty_ = true;
}

void TextView::setOwnedText(std::string text) {
  owned_ = std::move(text);
  lines_.reset();
  // The view is taken from the stored string after the move, as the parameter is gone once this
  // call returns.
  text_ = owned_;
  dirty_ = true;
}

// A source takes precedence over text in prepare(). A null pointer leaves the view showing an
// empty text.
void TextView::setLines(std::shared_ptr<const LineSource> lines) {
  owned_.clear();
  text_ = {};
  lines_ = std::move(lines);
  dirty_ = true;
}

void TextView::setRegions(bool on) {
  regionsOn_ = on;
  // The context points into this object, so the view has to stay at one address while regions are
  // on.
  context_.regions = on ? &regions_ : nullptr;
  dirty_ = true;
}

void TextView::setWrap(bool on) {
  wrap_ = on;
  dirty_ = true;
}

void TextView::setCentred(bool on) {
  centred_ = on;
  dirty_ = true;
}

void TextView::setBaseStyle(const Style& style) {
  context_.base = style;
  dirty_ = true;
}

void TextView::prepare() {
  const int width = rect().width;
  // Without wrapping the layout does not depend on the width, so a resize from 80 to 100 columns
  // lays the text out again only when wrapping is on. Setters just mark the view dirty, and
  // several changes in a row cost one layout.
  if (!dirty_ && (!wrap_ || width == layoutWidth_)) return;
  if (lines_) {
    // Only the hint lines wrap, and they are strings.
    layout_.reset(lines_, context_, centred_);
  } else {
    // Width 0 asks for no wrapping, so a wrapped view whose rectangle is still empty passes 1
    // instead.
    layout_.reset(text_, context_, wrap_ ? std::max(width, 1) : 0, centred_);
  }
  layoutWidth_ = width;
  dirty_ = false;
}

void TextView::highlight(const std::vector<std::string>& names) {
  prepare();
  // Region names are known only once the text has been read to its end.
  layout_.ensureAll();
  std::vector<int> next;
  for (const auto& name : names) {
    const int id = regions_.find(name);
    // Names the text does not hold are dropped and repeated ones count once, so the ids stay
    // unique and in the order asked for.
    if (id >= 0 && std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
  }
  std::vector<std::string> added, removed, remaining;
  for (const int id : next) {
    remaining.push_back(regions_.name(id));
    if (std::find(highlighted_.begin(), highlighted_.end(), id) == highlighted_.end()) {
      added.push_back(regions_.name(id));
    }
  }
  for (const int id : highlighted_) {
    if (std::find(next.begin(), next.end(), id) == next.end()) removed.push_back(regions_.name(id));
  }
  // The new set is stored before the callback runs, so highlights() called from there already
  // tells the new state. Asking for the regions that are already highlighted, even in another
  // order, calls nothing.
  highlighted_ = std::move(next);
  if (highlightCallback_ && (!added.empty() || !removed.empty())) highlightCallback_(added, removed, remaining);
}

std::vector<std::string> TextView::highlights() const {
  std::vector<std::string> names;
  names.reserve(highlighted_.size());
  for (const int id : highlighted_) names.push_back(regions_.name(id));
  return names;
}

// Walks the glyphs of a line at the screen columns where they appear. Both draw() and regionAt()
// go through it, which keeps mouse hits in step with what is painted; a change to the placement
// belongs here and not in the callers.
template <class Visit>
void TextView::visitLine(std::size_t index, Visit&& visit) {
  const auto& info = layout_.line(index);
  const Rect& area = rect();
  // A centred line wider than the view gets a negative indent: 100 columns in a view of 80 start
  // 10 columns left of it, so both ends are cut alike. A line of 20 columns starts 30 columns in.
  const int left = area.x + (centred_ ? (area.width - info.width) / 2 : 0) - column_;
  const int right = area.x + area.width;
  MarkupState state = layout_.startState(index);
  int column = 0;
  readLine(layout_.lineText(index), state, context_, [&](const Glyph& glyph, const MarkupState& at) {
    const int width = glyph.tab ? tabWidth(column, centred_) : glyph.width;
    const int sx = left + column;
    if (sx >= right) return false;
    if (width > 0 && sx >= area.x && sx + width <= right) visit(sx, glyph, width, at);
    column += width;
    return true;
  });
}

void TextView::draw(Backend& screen, const App& app) {
  prepare();
  const Rect& area = rect();
  // Only the lines down to the bottom of the view are laid out, which keeps a long text cheap to
  // open. After End the huge offset asks for more lines than the text has, so the count below is
  // then the real total.
  layout_.ensure(linesNeeded(line_, area.height));
  const int count = static_cast<int>(std::min<std::size_t>(layout_.lineCount(), INT_MAX));
  line_ = std::max(0, std::min(line_, count - area.height));
  const int excess = layout_.maxWidth() - area.width;
  if (!centred_) {
    column_ = std::max(0, std::min(column_, excess));
  } else {
    // Centred text sticks out equally on both sides, so the offset runs both ways: a widest line
    // of 100 columns in a view of 80 allows -10 to 10, where -10 shows its left end. Below 1 there
    // is nothing to scroll, and std::clamp must not be given bounds in reverse order.
    const int o = excess / 2;
    column_ = o < 1 ? 0 : std::clamp(column_, -o, o);
  }
  for (int row = 0; row < area.height && line_ + row < count; ++row) {
    const int y = area.y + row;
    const std::size_t index = static_cast<std::size_t>(line_) + static_cast<std::size_t>(row);
    visitLine(index, [&](int x, const Glyph& glyph, int width, const MarkupState& at) {
      Style style = at.style;
      if (glyph.control) style.attrs |= kDim;
      if (regionsOn_ && at.region >= 0 &&
          std::find(highlighted_.begin(), highlighted_.end(), at.region) != highlighted_.end()) {
        style = app.look().highlighted(style, context_.base.bg);
      }
      putGlyph(screen, x, y, glyph, width, style);
    });
  }
}

std::string TextView::regionAt(int x, int y) {
  const int row = y - rect().y;
  const auto index = static_cast<std::size_t>(line_) + static_cast<std::size_t>(row);
  // The index is meaningless for a negative row, since the cast wraps it, so the row is tested
  // before the index is used.
  if (!regionsOn_ || row < 0 || index >= layout_.lineCount()) return {};
  int found = -1;
  visitLine(index, [&](int sx, const Glyph&, int width, const MarkupState& at) {
    // A hit on any column of a wide glyph or tab counts as a hit on its region.
    if (x >= sx && x < sx + width) found = at.region;
  });
  return found >= 0 ? regions_.name(found) : std::string();
}

// Offsets are moved here without limits; draw() clamps them once the layout has reached the lines
// asked for, as the length of the text may not be known before.
bool TextView::handleKey(const KeyEvent& key, App& /*app*/) {
  const int height = rect().height;
  const bool plain = key.key == Key::Rune;
  switch (key.key) {
    case Key::Down:
      ++line_;
      return true;
    case Key::Up:
      --line_;
      return true;
    case Key::Right:
      ++column_;
      return true;
    case Key::Left:
      --column_;
      return true;
    case Key::PageDown:
    case Key::CtrlF:
      line_ += height;
      return true;
    case Key::PageUp:
    case Key::CtrlB:
      line_ -= height;
      return true;
    case Key::Home:
      line_ = column_ = 0;
      return true;
    case Key::End:
      // Half of INT_MAX lies beyond the end of a text yet leaves room to add a line or a page
      // before the next draw clamps it.
      line_ = INT_MAX / 2;
      column_ = 0;
      return true;
    default:
      break;
  }
  if (!plain || (key.mods & kCtrl) != 0) return false;
  switch (key.rune) {
    case 'j':
      ++line_;
      return true;
    case 'k':
      --line_;
      return true;
    case 'l':
      ++column_;
      return true;
    case 'h':
      --column_;
      return true;
    case 'g':
      line_ = column_ = 0;
      return true;
    case 'G':
      line_ = INT_MAX / 2;
      column_ = 0;
      return true;
    default:
      return false;
  }
}

bool TextView::handleMouse(MouseAction action, const MouseEvent& event, App& app) {
  switch (action) {
    case MouseAction::LeftDown:
      app.setFocus(this);
      return true;
    case MouseAction::LeftClick:
      // Returning false here lets dispatchMouse() offer the click to the enclosing widgets. With
      // regions on, a click beside every region clears the highlights.
      if (!regionsOn_) return false;
      if (const std::string name = regionAt(event.x, event.y); !name.empty()) {
        highlight({name});
      } else {
        highlight({});
      }
      return true;
    case MouseAction::WheelUp:
      line_ = std::max(0, line_ - 1);
      return true;
    case MouseAction::WheelDown:
      ++line_;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- Pages

Widget* Pages::addPage(std::string name, std::unique_ptr<Widget> page, bool show) {
  adopt(*page);
  pages_.emplace_back(std::move(name), std::move(page));
  // Since the position starts at 0, the first page added is the one shown until another is asked
  // for.
  if (show) current_ = pages_.size() - 1;
  return pages_.back().second.get();
}

void Pages::switchTo(std::string_view name, App& app) {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].first != name) continue;
    // The focus moves only if it was inside the stack, so switching pages does not take it from a
    // widget elsewhere. An unknown name changes nothing, and of pages with the same name the first
    // added is shown.
    const bool focusInside = app.hasFocus(this);
    current_ = i;
    if (focusInside) app.setFocus(pages_[i].second.get());
    return;
  }
}

void Pages::draw(Backend& screen, const App& app) {
  if (Widget* page = frontWidget()) {
    // Hidden pages keep the rectangle of the time they were last drawn, which does no harm to hit
    // tests because shownChildren() gives only the front page.
    page->setRect(rect());
    page->draw(screen, app);
  }
}

Widget* Pages::focusTarget() {
  Widget* page = frontWidget();
  return page != nullptr ? page : this;
}

std::vector<Widget*> Pages::shownChildren() const {
  if (Widget* page = frontWidget()) return {page};
  return {};
}

// ---------------------------------------------------------------- Flex

Widget* Flex::add(std::unique_ptr<Widget> child, int fixed, int proportion, bool focus) {
  adopt(*child);
  items_.push_back(Item{std::move(child), fixed, proportion, focus});
  return items_.back().widget.get();
}

void Flex::draw(Backend& screen, const App& app) {
  const Rect& area = rect();
  const int total = direction_ == Direction::Row ? area.width : area.height;
  int fixedTotal = 0, proportionTotal = 0;
  for (const auto& item : items_) {
    if (item.fixed > 0) {
      fixedTotal += item.fixed;
    } else {
      proportionTotal += item.proportion;
    }
  }
  // Fixed sizes are served first. If they exceed the total, the proportional children get 0 and
  // the fixed ones run past the edge.
  int rest = std::max(0, total - fixedTotal);
  int position = direction_ == Direction::Row ? area.x : area.y;
  for (auto& item : items_) {
    int size = item.fixed;
    if (item.fixed <= 0) {
      // Each child takes its share of what is still left, so rounding loses no cells: 100 columns
      // for three children of proportion 1 give 33, then 67 / 2 = 33, then 34. The test avoids a
      // division by zero when all proportions are 0.
      size = proportionTotal > 0 ? rest * item.proportion / proportionTotal : 0;
      rest -= size;
      proportionTotal -= item.proportion;
    }
    if (direction_ == Direction::Row) {
      item.widget->setRect(Rect{position, area.y, size, area.height});
    } else {
      item.widget->setRect(Rect{area.x, position, area.width, size});
    }
    position += size;
    item.widget->draw(screen, app);
  }
}

// The first child marked for focus wins. App::setFocus() then asks that child in turn, so nested
// containers need not look further down.
Widget* Flex::focusTarget() {
  for (const auto& item : items_) {
    if (item.focus) return item.widget.get();
  }
  return this;
}

std::vector<Widget*> Flex::shownChildren() const {
  std::vector<Widget*> children;
  children.reserve(items_.size());
  for (const auto& item : items_) children.push_back(item.widget.get());
  return children;
}

// ---------------------------------------------------------------- Button

void Button::draw(Backend& screen, const App& /*app*/) {
  const Rect& area = rect();
  if (area.height <= 0) return;
  const MarkupContext context{Style{}, nullptr};
  const int width = markupWidth(label_, context);
  drawMarkup(screen, label_, context, area.x + (area.width - width) / 2, area.y + area.height / 2, 0,
             area.x + area.width, 0);
}

bool Button::handleKey(const KeyEvent& key, App& app) {
  if (key.key != Key::Enter) return false;
  activate_(app);
  return true;
}

// The press takes the focus and the click, which App sends on a release over the same cell,
// activates. Dragging off before the release thus cancels the button.
bool Button::handleMouse(MouseAction action, const MouseEvent& /*event*/, App& app) {
  if (action == MouseAction::LeftDown) {
    app.setFocus(this);
    return true;
  }
  if (action == MouseAction::LeftClick) {
    activate_(app);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- List

void List::setCurrent(int index, App& app) {
  if (items_.empty()) return;
  index = std::clamp(index, 0, static_cast<int>(items_.size()) - 1);
  // The callback runs only on a real change, and after the index is stored, so a handler that asks
  // for the same item again does not recurse.
  if (index == current_) return;
  current_ = index;
  if (changed_) changed_(current_, app);
}

void List::keepCurrentVisible() {
  const int height = innerHeight();
  if (current_ < top_) top_ = current_;
  // With a height of 10, moving to item 12 from a top of 0 makes the top 3, so items 3 to 12 show
  // and the view moves no further than needed.
  if (height > 0 && current_ >= top_ + height) top_ = current_ - height + 1;
  top_ = std::max(0, top_);
}

void List::draw(Backend& screen, const App& app) {
  const Rect& area = rect();
  if (area.width < 2 || area.height < 2) return;
  const Style borderStyle{kWhite, Color::defaultColor(), 0};
  const bool focused = app.hasFocus(this);
  const char* horizontal = focused ? "═" : "─";
  const char* vertical = focused ? "║" : "│";
  const int right = area.x + area.width - 1, bottom = area.y + area.height - 1;
  for (int x = area.x + 1; x < right; ++x) {
    screen.put(x, area.y, horizontal, 1, borderStyle);
    screen.put(x, bottom, horizontal, 1, borderStyle);
  }
  for (int y = area.y + 1; y < bottom; ++y) {
    screen.put(area.x, y, vertical, 1, borderStyle);
    screen.put(right, y, vertical, 1, borderStyle);
  }
  screen.put(area.x, area.y, focused ? "╔" : "┌", 1, borderStyle);
  screen.put(right, area.y, focused ? "╗" : "┐", 1, borderStyle);
  screen.put(area.x, bottom, focused ? "╚" : "└", 1, borderStyle);
  screen.put(right, bottom, focused ? "╝" : "┘", 1, borderStyle);
  const MarkupContext titleContext{borderStyle, nullptr};
  // The title is centred between the corners: 6 columns in a list 20 wide leave 12, so it starts 6
  // cells after the left corner. A longer title starts right after that corner and is cut before
  // the right one.
  const int titleWidth = markupWidth(title_, titleContext);
  drawMarkup(screen, title_, titleContext, area.x + 1 + std::max(0, (area.width - 2 - titleWidth) / 2), area.y, 0,
             right, 0);

  // The top row has to be settled first, because the limit on the sideways shift below depends on
  // which items are shown.
  keepCurrentVisible();
  const int innerX = area.x + 1, innerWidth = area.width - 2, height = innerHeight();
  const MarkupContext itemContext{Style{}, nullptr};
  horizontal_ = std::max(0, horizontal_);
  // Shifting left is only allowed while some shown item is wider than the list.
  if (horizontal_ > 0) {
    int widest = 0;
    for (int row = 0; row < height && top_ + row < static_cast<int>(items_.size()); ++row) {
      widest = std::max(
          widest, markupWidth(items_[static_cast<std::size_t>(top_) + static_cast<std::size_t>(row)], itemContext));
    }
    // The shift stops where the end of the widest shown item meets the right edge: 30 columns in
    // an inner width of 20 allow at most 10, so a shift of 14 becomes 10. If all shown items fit,
    // it returns to 0.
    if (widest - horizontal_ < innerWidth) horizontal_ = std::max(0, widest - innerWidth);
  }
  for (int row = 0; row < height && top_ + row < static_cast<int>(items_.size()); ++row) {
    const int index = top_ + row;
    drawMarkup(screen, items_[static_cast<std::size_t>(index)], itemContext, innerX, area.y + 1 + row, horizontal_,
               innerX + innerWidth, index == current_ ? kReverse : 0);
  }
}

bool List::handleKey(const KeyEvent& key, App& app) {
  const int count = static_cast<int>(items_.size());
  // An empty list leaves here, since the wrap-around below divides by the count.
  if (count == 0) return false;
  switch (key.key) {
    case Key::Down:
    case Key::Tab:
      setCurrent((current_ + 1) % count, app);
      return true;
    case Key::Up:
    case Key::Backtab:
      // Adding count - 1 steps back without going negative: from item 0 of 5 this gives 4, the
      // last one.
      setCurrent((current_ + count - 1) % count, app);
      return true;
    case Key::PageDown:
      setCurrent(std::min(current_ + innerHeight(), count - 1), app);
      return true;
    case Key::PageUp:
      setCurrent(std::max(current_ - innerHeight(), 0), app);
      return true;
    case Key::Home:
      setCurrent(0, app);
      return true;
    case Key::End:
      setCurrent(count - 1, app);
      return true;
    case Key::Right:
      horizontal_ += 2;
      return true;
    case Key::Left:
      horizontal_ = std::max(0, horizontal_ - 2);
      return true;
    default:
      return false;
  }
}

bool List::handleMouse(MouseAction action, const MouseEvent& event, App& app) {
  const Rect& area = rect();
  switch (action) {
    case MouseAction::LeftClick: {
      app.setFocus(this);
      // The top border takes one row, so the first item sits at row 0. A click on the border still
      // gives the list the focus but selects nothing.
      const int row = event.y - area.y - 1;
      const int index = top_ + row;
      if (event.x > area.x && event.x < area.x + area.width - 1 && row >= 0 && row < innerHeight() &&
          index < static_cast<int>(items_.size())) {
        setCurrent(index, app);
      }
      return true;
    }
    case MouseAction::WheelUp:
      top_ = std::max(0, top_ - 1);
      // The wheel scrolls the view and not the selection, and this call undoes a step that would
      // push the current item out of sight.
      keepCurrentVisible();
      return true;
    case MouseAction::WheelDown:
      if (top_ < static_cast<int>(items_.size()) - innerHeight()) ++top_;
      keepCurrentVisible();
      return true;
    case MouseAction::WheelLeft:
      horizontal_ = std::max(0, horizontal_ - 1);
      return true;
    case MouseAction::WheelRight:
      ++horizontal_;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- App

void App::setFocus(Widget* widget) {
  if (widget == nullptr) return;
  // Delegation is followed until a widget names itself, for instance from a stack to its page to a
  // child of that page. A chain that never ends so would loop forever.
  for (Widget* target = widget->focusTarget(); target != widget; target = widget->focusTarget()) widget = target;
  focused_ = widget;
  widget->notifyFocus();
}

bool App::hasFocus(const Widget* widget) const {
  for (const Widget* w = focused_; w != nullptr; w = w->parent()) {
    if (w == widget) return true;
  }
  return false;
}

void App::draw() {
  // The background is compared at each draw, before any widget asks for a style, so a change the
  // backend learns of later takes effect with the next redraw.
  if (look_.background() != backend_.background()) look_ = Look(backend_.background());
  backend_.clear();
  if (root_) {
    const Size size = backend_.size();
    root_->setRect(Rect{0, 0, size.width, size.height});
    // On a light background the wrapper adapts the styles on their way to the backend, so widgets
    // need not know about it; otherwise they draw on the backend directly.
    if (look_.light()) {
      LookedScreen screen(backend_, look_);
      root_->draw(screen, *this);
    } else {
      root_->draw(backend_, *this);
    }
  }
  backend_.show();
}

void App::handleKey(const KeyEvent& key) {
  std::optional<KeyEvent> event = key;
  // The application's filter runs before the Ctrl-C test, so it can consume or replace that key.
  // Ctrl-C itself does not reach the widgets.
  if (keyFilter_) event = keyFilter_(*event);
  if (!event) return;
  if (event->key == Key::CtrlC) {
    stop();
    return;
  }
  if (focused_ == nullptr) return;
  // Filters apply from the root down to the focused widget.
  std::vector<Widget*> path;
  for (Widget* w = focused_; w != nullptr; w = w->parent()) path.push_back(w);
  for (auto it = path.rbegin(); it != path.rend() && event; ++it) {
    if ((*it)->keyFilter()) event = (*it)->keyFilter()(*event);
  }
  // The focus is read again here: if a filter moved it, the new widget gets the key. What the
  // widget leaves unused is not offered to its parents.
  if (event) focused_->handleKey(*event, *this);
}

bool App::dispatchMouse(MouseAction action, const MouseEvent& event) {
  if (!root_) return false;
  std::vector<Widget*> path;
  // The path runs from the root to the innermost widget under the pointer, taking the first shown
  // child that contains the cell. Outside the root it stays empty and nothing acts.
  for (Widget* w = root_.get(); w != nullptr && w->rect().contains(event.x, event.y);) {
    path.push_back(w);
    Widget* inner = nullptr;
    for (Widget* child : w->shownChildren()) {
      if (child->rect().contains(event.x, event.y)) {
        inner = child;
        break;
      }
    }
    w = inner;
  }
  std::optional<std::pair<MouseAction, MouseEvent>> current{{action, event}};
  for (Widget* w : path) {
    if (w->mouseFilter()) current = w->mouseFilter()(current->first, current->second);
    // An action swallowed by a filter counts as handled, so handle() redraws in case the filter
    // changed something.
    if (!current) return true;
  }
  // Filters ran from the root inwards, but handlers run from the innermost widget outwards until
  // one acts, so a container sees only what its children left.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if ((*it)->handleMouse(current->first, current->second, *this)) return true;
  }
  return false;
}

bool App::handleMouse(const MouseEvent& event) {
  static constexpr MouseAction kDown[] = {MouseAction::LeftDown, MouseAction::MiddleDown, MouseAction::RightDown};
  static constexpr MouseAction kUp[] = {MouseAction::LeftUp, MouseAction::MiddleUp, MouseAction::RightUp};
  static constexpr MouseAction kClick[] = {MouseAction::LeftClick, MouseAction::MiddleClick, MouseAction::RightClick};
  static constexpr MouseAction kDouble[] = {MouseAction::LeftDoubleClick, MouseAction::MiddleDoubleClick,
                                            MouseAction::RightDoubleClick};
  switch (event.button) {
    case MouseButton::WheelUp:
      return dispatchMouse(MouseAction::WheelUp, event);
    case MouseButton::WheelDown:
      return dispatchMouse(MouseAction::WheelDown, event);
    case MouseButton::WheelLeft:
      return dispatchMouse(MouseAction::WheelLeft, event);
    case MouseButton::WheelRight:
      return dispatchMouse(MouseAction::WheelRight, event);
    default:
      break;
  }
  // The tables above and pressedAt_ are indexed by the button's value, so left, middle and right
  // have to keep the values 0, 1 and 2.
  const auto b = static_cast<std::size_t>(event.button);
  if (event.press) {
    pressedAt_[b] = std::pair{event.x, event.y};
    return dispatchMouse(kDown[b], event);
  }
  bool acted = dispatchMouse(kUp[b], event);
  // Only a release on the cell of the press makes a click. A release with no recorded press never
  // matches, because an empty optional differs from any pair.
  if (pressedAt_[b] == std::pair{event.x, event.y}) {
    const auto now = now_();
    MouseAction click = kClick[b];
    if (lastClick_ && now - *lastClick_ <= std::chrono::milliseconds(500)) {
      click = kDouble[b];
      // Forgetting the last click makes a third one start afresh: clicks at 0, 300 and 600 ms give
      // a single, a double and a single click.
      lastClick_.reset();
    } else {
      lastClick_ = now;
    }
    // The dispatch stands before the || so that it runs even when the release has already been
    // acted on.
    acted = dispatchMouse(click, event) || acted;
  }
  pressedAt_[b].reset();
  return acted;
}

void App::handle(const Event& event) {
  if (const auto* key = std::get_if<KeyEvent>(&event)) {
    handleKey(*key);
    if (!stopped_) draw();
  } else if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    // Keys redraw in any case, but mouse events only when something acted, which spares a redraw
    // for events that change nothing.
    if (handleMouse(*mouse) && !stopped_) draw();
  } else if (std::holds_alternative<ResizeEvent>(event)) {
    const auto now = now_();
    // A quick succession of resizes gets one more redraw once it has settled.
    if (lastResizeDraw_ && now - *lastResizeDraw_ < std::chrono::milliseconds(50)) {
      // Each resize is drawn at once, and one that comes soon after another also moves the extra
      // redraw back: resizes at 0, 20 and 40 ms leave a single one due at 90 ms.
      pendingDraw_ = now + std::chrono::milliseconds(50);
    }
    lastResizeDraw_ = now;
    draw();
  } else if (const auto* error = std::get_if<ErrorEvent>(&event)) {
    error_ = error->message;
    stop();
  }
}

Result<void> App::run() {
  if (auto started = backend_.init(); !started) return started;
  stopped_ = false;
  error_.reset();
  draw();
  while (!stopped_) {
    std::chrono::milliseconds timeout{-1};
    if (pendingDraw_) {
      // An overdue redraw gives 0 and not a negative time, which could be taken for the -1 used
      // when nothing is due.
      timeout = std::max(std::chrono::milliseconds(0),
                         std::chrono::duration_cast<std::chrono::milliseconds>(*pendingDraw_ - now_()));
    }
    const std::optional<Event> event = backend_.poll(timeout);
    if (!event) {
      // The time left is rounded down to whole milliseconds, so a poll can end slightly early; the
      // clock decides whether the redraw is due, or the loop polls again.
      if (pendingDraw_ && now_() >= *pendingDraw_) {
        pendingDraw_.reset();
        draw();
      }
      continue;
    }
    handle(*event);
  }
  // The terminal is given back before the error is returned, so the caller can report it on a
  // normal screen.
  backend_.fini();
  if (error_) return fail(*error_);
  return {};
}

}  // namespace celdo::tui
