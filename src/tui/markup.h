#pragma once
// Marked-up text: style and region tags, grapheme clusters and their widths, lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/line_source.h"
#include "tui/style.h"

namespace celdo::tui {

// Region names of one text, numbered in order of first appearance.
class RegionTable {
 public:
  // The number of a name, adding it when new.
  int intern(std::string_view name);
  // The number of a name; -1 when the text never names it.
  [[nodiscard]] int find(std::string_view name) const;
  // The name of a number.
  [[nodiscard]] const std::string& name(int id) const { return names_[static_cast<std::size_t>(id)]; }
  [[nodiscard]] std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, int> ids_;
};

// The style and the open region in force at a point of the text.
struct MarkupState {
  Style style;
  std::int32_t region = -1;  // -1: outside every region
  bool operator==(const MarkupState&) const = default;
};

// What tags a text reads against: its base style, and where region names go
// (nullptr: region tags are removed but have no function).
struct MarkupContext {
  Style base;
  RegionTable* regions = nullptr;
};

// One grapheme cluster (or a tab) as it will be drawn.
struct Glyph {
  std::string_view text;  // points into the line
  int width = 0;          // columns; 0 for a tab, whose width depends on the column
  bool tab = false;
  bool control = false;          // a control character, shown in caret notation
  const char* source = nullptr;  // where the piece starts in the line (text points elsewhere for a picture)
  [[nodiscard]] const char* begin() const { return source != nullptr ? source : text.data(); }
};

// How a control character at `pos` is shown ("^[" for ESC, "M-^[" for CSI),
// and the bytes it takes in `pos`'s text; an empty picture when there is none
// there. Tabs and line breaks are not pictured: they lay out.
std::string_view controlPicture(std::string_view text, std::size_t pos, std::size_t& length);

// Applies the tag at `pos` (a "[") to `state`; returns its length, or 0 when
// no well-formed tag starts there.
std::size_t applyTag(std::string_view text, std::size_t pos, MarkupState& state, const MarkupContext& context);

// The length of an escaped tag ("[red[]") starting at `pos`, or 0.
std::size_t escapeLength(std::string_view text, std::size_t pos);

// The end of the grapheme cluster starting at `pos` and its width in columns.
std::size_t nextCluster(std::string_view text, std::size_t pos, int& width);

// Where the line starting at `from` ends (before its break) and where the next
// line starts; `next` is npos when the text ends without a break.
std::size_t findLineEnd(std::string_view text, std::size_t from, std::size_t& next);

// Reads the piece of a line at `pos` (a tag, an escape, a tab or a cluster),
// calling sink(glyph, state) for what it shows and moving `pos` past it;
// false when sink asked to stop.
template <class Sink>
bool readPiece(std::string_view line, std::size_t& pos, MarkupState& state, const MarkupContext& context, Sink&& sink) {
  const auto c = static_cast<unsigned char>(line[pos]);
  if (c == '[') {
    if (const std::size_t tag = applyTag(line, pos, state, context); tag != 0) {
      pos += tag;
      return true;
    }
    if (const std::size_t escape = escapeLength(line, pos); escape != 0) {
      // Everything but the last "[" before the closing bracket is shown.
      const std::size_t shownEnd = pos + escape - 2;
      while (pos < shownEnd) {
        int width = 0;
        std::size_t end = std::min(nextCluster(line, pos, width), shownEnd);
        if (!sink(Glyph{line.substr(pos, end - pos), width, false}, state)) return false;
        pos = end;
      }
      pos += 2;
      return sink(Glyph{line.substr(pos - 1, 1), 1, false}, state);
    }
  }
  if (c == '\t') {
    ++pos;
    return sink(Glyph{line.substr(pos - 1, 1), 0, true}, state);
  }
  // A terminal would act on these, so they are drawn as pictures instead.
  if (c < 0x20 || c == 0x7f || c == 0xC2) {
    std::size_t length = 0;
    if (const std::string_view picture = controlPicture(line, pos, length); !picture.empty()) {
      const char* source = line.data() + pos;
      pos += length;
      return sink(Glyph{picture, static_cast<int>(picture.size()), false, true, source}, state);
    }
  }
  if (c >= 0x20 && c < 0x7f && (pos + 1 == line.size() || static_cast<unsigned char>(line[pos + 1]) < 0x80)) {
    ++pos;
    return sink(Glyph{line.substr(pos - 1, 1), 1, false}, state);
  }
  int width = 0;
  const std::size_t begin = pos;
  pos = nextCluster(line, pos, width);
  return sink(Glyph{line.substr(begin, pos - begin), width, false}, state);
}

// Reads one line (without its break) from `state`: calls sink(glyph, state) for
// every visible piece in order, stopping early when sink returns false, and
// leaves `state` as it is after the last piece read.
template <class Sink>
void readLine(std::string_view line, MarkupState& state, const MarkupContext& context, Sink&& sink) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (!readPiece(line, pos, state, context, sink)) return;
  }
}

// Columns a tab advances from `column`: to the next multiple of 4 when left-aligned, else 4.
inline int tabWidth(int column, bool centred) { return centred ? 4 : 4 - column % 4; }

// The visible width of marked-up text holding no line break.
int markupWidth(std::string_view line, const MarkupContext& context);

// The width of one line read from `state`, which is left as after the line.
int measureLine(std::string_view line, MarkupState& state, const MarkupContext& context, bool centred);

// The lines of a marked-up text, laid out from the top only as far as asked.
// The text is a string, or a source whose lines are made when they are laid
// out or drawn; either way the same text gives the same lines.
class TextLayout {
 public:
  // One laid-out line: its bytes in the text and its width. Of a source's
  // text, `begin` holds the source's line in its high half and the offset in
  // it in the low one (length kWhole for all of it): 16 bytes a line, for a
  // million lines.
  struct Line {
    std::uint64_t begin = 0;
    std::uint32_t length = 0;
    std::int32_t width = 0;
    [[nodiscard]] std::size_t record() const { return static_cast<std::size_t>(begin >> 32); }
    [[nodiscard]] std::size_t offset() const { return static_cast<std::size_t>(begin & UINT32_MAX); }
  };
  static constexpr std::uint32_t kWhole = UINT32_MAX;

  // Starts over on a text; wrapWidth > 0 wraps lines at blanks to that width.
  void reset(std::string_view text, const MarkupContext& context, int wrapWidth, bool centred);
  // Starts over on the text of a source, laid out without wrapping.
  void reset(std::shared_ptr<const LineSource> source, const MarkupContext& context, bool centred);
  // Lays out lines until `count` exist or the text ends.
  void ensure(std::size_t count);
  // Lays out the whole text.
  void ensureAll() { ensure(static_cast<std::size_t>(-1)); }
  [[nodiscard]] std::size_t lineCount() const { return lines_.size(); }
  [[nodiscard]] bool complete() const { return source_ ? nextRecord_ == records_ : next_ == std::string_view::npos; }
  // The width of the longest line laid out so far.
  [[nodiscard]] int maxWidth() const { return maxWidth_; }
  [[nodiscard]] const Line& line(std::size_t index) const { return lines_[index]; }
  // The bytes of a line; of a source's text, valid until the next call.
  [[nodiscard]] std::string_view lineText(std::size_t index) const;
  // The state the line starts in.
  [[nodiscard]] const MarkupState& startState(std::size_t index) const;

 private:
  void addLine(std::uint64_t begin, std::uint64_t end, const MarkupState& start, int width);
  void wrapLine(std::size_t begin, std::size_t end, MarkupState& state);
  void ensureFromSource(std::size_t count);

  std::string_view text_;
  std::shared_ptr<const LineSource> source_;
  MarkupContext context_;
  int wrapWidth_ = 0;
  bool centred_ = false;
  std::vector<Line> lines_;
  // The start states, stored only where they differ from the line before:
  // (first line index, state), in line order.
  std::vector<std::pair<std::size_t, MarkupState>> states_;
  std::size_t next_ = std::string_view::npos;
  // A source's lines: how many, the next to lay out, one being laid out, and
  // the last one made for drawing.
  std::size_t records_ = 0, nextRecord_ = 0;
  std::string scratch_;
  mutable std::string shown_;
  mutable std::size_t shownRecord_ = SIZE_MAX;
  MarkupState state_;
  int maxWidth_ = 0;
};

}  // namespace celdo::tui
