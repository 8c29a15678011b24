#pragma once
// The Windows console backend's picture of the screen and the text that draws
// it: UTF-16 with virtual-terminal sequences, written to the console in one
// call per frame. Free of console calls, so that it builds and is tested on
// every system.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/screen.h"

namespace celdo::tui {

// The colours a console is asked to show, and what it shows them on.
struct ColorDepth {
  int colors = 0;       // palette entries: 0 (no colour), 8, 16 or 256
  bool direct = false;  // 24-bit colours are sent as they are
  Background background;
};

// The depth for the environment: none when NO_COLOR is set and not empty, 24-bit
// when COLORTERM says "truecolor" or "24bit", else the 256-colour palette. Null is unset.
ColorDepth consoleColorDepth(const char* noColor, const char* colorTerm);

// The SGR sequence (ESC [ ... m) that draws text in `style`, starting from a reset.
std::string sgr(const Style& style, ColorDepth depth);

// A grid of cells as drawn by put().
class ConsoleFrame {
 public:
  // One cell; the cells a wide character covers after its first hold an empty text.
  struct Cell {
    std::string text = " ";
    int width = 1;
    Style style;
    bool operator==(const Cell&) const = default;
  };

  // Blanks the frame at a new size.
  void reset(Size size);
  [[nodiscard]] Size size() const { return size_; }
  // Blanks every cell in the default colours.
  void clear();
  // Puts a cluster of `width` columns at a cell; one that does not fit whole is dropped.
  void put(int x, int y, std::string_view cluster, int width, const Style& style);
  [[nodiscard]] const Cell& cell(int x, int y) const {
    return cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.width) + static_cast<std::size_t>(x)];
  }

  // The text that turns a console showing `shown` into this frame: each row
  // that differs is written whole, and every row when the sizes differ.
  [[nodiscard]] std::u16string encode(const ConsoleFrame& shown, ColorDepth depth) const;

 private:
  void encodeRow(int y, ColorDepth depth, std::u16string& out) const;
  [[nodiscard]] bool sameRow(const ConsoleFrame& other, int y) const;

  Size size_;
  std::vector<Cell> cells_;
};

// A cell as consoles without virtual-terminal sequences take it (CHAR_INFO):
// one UTF-16 unit and the Windows attribute bits.
struct AttributeCell {
  char16_t ch = u' ';
  std::uint16_t attributes = 0;
  bool operator==(const AttributeCell&) const = default;
};

// How a character two columns wide goes into its two cells.
enum class WideCells {
  // The character in both, marked as leading and trailing half: what Windows'
  // console takes, drawing it once.
  Marked,
  // The character in the first and DEL, which terminals ignore, in the
  // second: Wine's console ignores the marks and writes every cell's
  // character to its terminal, counting one column for each, so a second copy
  // would be drawn and all that follows would stand a column off. A
  // zero-width space would do too, but terminals keep it in copied text.
  Once,
};

// The frame as attribute cells, row by row: the console's 16 colours stand for
// the styles' (none when `color` is false), `defaults` for the default colours,
// which are shown on `background`.
std::vector<AttributeCell> attributeCells(const ConsoleFrame& frame, bool color, std::uint16_t defaults,
                                          const Background& background = {}, WideCells wide = WideCells::Marked);

// Appends UTF-8 text as UTF-16; controls and malformed bytes become U+FFFD so
// that text never reaches the console as a sequence.
void appendUtf16(std::u16string& out, std::string_view utf8);

}  // namespace celdo::tui
