// The viewer's marked-up text: tags, clusters and widths, line layout (of a
// string, and of the same text as a source of lines), and one frame of a text
// view, a list and a button drawn into a screen in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/markup.h"
#include "tui/screen.h"
#include "tui/widgets.h"

using namespace celdo::tui;

namespace {

// The text cut at its line feeds, as a source of lines stands for it.
class SplitLines final : public celdo::LineSource {
 public:
  explicit SplitLines(std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string_view::npos; begin = end + 1)
      lines_.push_back(text.substr(begin, end - begin));
    terminated_ = begin == text.size() && !text.empty();
    if (!terminated_) lines_.push_back(text.substr(begin));
  }
  [[nodiscard]] std::size_t lineCount() const override { return lines_.size(); }
  void appendLine(std::size_t i, std::string& out) const override { out += lines_[i]; }
  [[nodiscard]] bool terminated() const override { return terminated_; }

 private:
  std::vector<std::string_view> lines_;
  bool terminated_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int wrap = data[0] % 41;
  const bool centred = (data[1] & 1) != 0, regions = (data[1] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  RegionTable table;
  const MarkupContext context{Style{}, regions ? &table : nullptr};
  TextLayout layout;
  layout.reset(text, context, wrap, centred);
  layout.ensureAll();
  for (std::size_t i = 0; i < layout.lineCount(); ++i) {
    MarkupState state = layout.startState(i);
    const int width = measureLine(layout.lineText(i), state, context, centred);
    // An unwrapped line measured again from its start state has the width the
    // layout gave it (a wrapped one drops the blanks it breaks at).
    if ((wrap == 0 && width != layout.line(i).width) || layout.line(i).width > layout.maxWidth()) __builtin_trap();
  }

  // Unwrapped, the same text from a source of lines lays out the same.
  if (wrap == 0) {
    auto source = std::make_shared<SplitLines>(text);
    if (celdo::joinedText(*source) != text) __builtin_trap();
    TextLayout made;
    made.reset(source, context, centred);
    made.ensureAll();
    if (made.lineCount() != layout.lineCount() || made.maxWidth() != layout.maxWidth()) __builtin_trap();
    for (std::size_t i = 0; i < made.lineCount(); ++i)
      if (made.lineText(i) != layout.lineText(i) || made.line(i).width != layout.line(i).width ||
          !(made.startState(i) == layout.startState(i)))
        __builtin_trap();
  }

  MemoryScreen screen(2 + data[0] % 30, 1 + data[1] % 12);
  App app(screen);
  auto column = std::make_unique<Flex>(Flex::Direction::Column);
  auto view = std::make_unique<TextView>();
  view->setText(text);
  view->setRegions(regions);
  view->setWrap(wrap != 0);
  view->setCentred(centred);
  TextView* shown = view.get();
  column->add(std::move(view), 0, 1, true);
  auto list = std::make_unique<List>();
  list->setTitle(std::string(text.substr(0, 16)));
  list->addItem(std::string(text));
  column->add(std::move(list), 3, 0, false);
  column->add(std::make_unique<Button>(std::string(text.substr(0, 8)), [](App&) {}), 1, 0, false);
  app.setRoot(std::move(column));
  app.draw();
  shown->scrollTo(data[1] % 5, data[0] % 7);
  app.draw();
  for (int y = 0; y < screen.size().height; ++y)
    for (int x = 0; x < screen.size().width; ++x) (void)shown->regionAt(x, y);
  if (regions && table.size() > 0) shown->highlight({table.name(0)});
  app.draw();
  return 0;
}
