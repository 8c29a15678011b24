#pragma once
// Text made a line at a time when it is shown, for tabs too long to hold as
// one string: a million-row sheet's text would take hundreds of megabytes.

#include <cstddef>
#include <string>

namespace celdo {

// The lines of a text, each made on demand. The text a source stands for is
// its lines joined with line feeds, with one more after the last when
// terminated() says so; a line may itself hold further line breaks.
class LineSource {
 public:
  LineSource() = default;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;
  virtual ~LineSource() = default;

  // The number of lines.
  [[nodiscard]] virtual std::size_t lineCount() const = 0;
  // Appends line i (below lineCount()), without a line feed of its own, to `out`.
  virtual void appendLine(std::size_t i, std::string& out) const = 0;
  // True when a line feed follows the last line too.
  [[nodiscard]] virtual bool terminated() const { return true; }
  // The width of line i when it is known to be printable ASCII without "[",
  // so that one column per byte is drawn; -1 when it has to be read.
  [[nodiscard]] virtual int plainWidth(std::size_t /*i*/) const { return -1; }
};

// The whole text a source stands for.
inline std::string joinedText(const LineSource& source) {
  std::string text;
  const std::size_t count = source.lineCount();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    source.appendLine(i, text);
  }
  if (count > 0 && source.terminated()) text += '\n';
  return text;
}

}  // namespace celdo
