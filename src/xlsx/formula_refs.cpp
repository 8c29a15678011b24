#include "xlsx/formula_refs.h"

#include <array>
#include <charconv>

#include "xlsx/cell_ref.h"

namespace xlsx {

namespace {

// Characters that can make up a name, a cell, a number or an unquoted sheet name; a table keeps the scan cheap.
constexpr std::array<bool, 256> kWordChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '\\' || c == '?' || c == '$' || c >= 0x80;
  return t;
}();

bool isWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

enum class Kind { None, Cell, Column, Row };

// One end of a reference; a whole column has no row and a whole row no column.
struct End {
  Kind kind = Kind::None;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  bool colAnchored = false;
  bool rowAnchored = false;
};

// Reads "$A$1", "$A" or "$1" as a whole word; anything else (names, numbers, "A1B") is no reference.
End classify(std::string_view w) {
  End e;
  std::size_t i = 0;
  const bool firstDollar = i < w.size() && w[i] == '$';
  if (firstDollar) ++i;
  const std::size_t lettersBegin = i;
  while (i < w.size() && ((w[i] >= 'A' && w[i] <= 'Z') || (w[i] >= 'a' && w[i] <= 'z'))) ++i;
  const std::string_view letters = w.substr(lettersBegin, i - lettersBegin);
  const bool secondDollar = i < w.size() && w[i] == '$';
  if (secondDollar) ++i;
  const std::size_t digitsBegin = i;
  std::uint64_t row = 0;
  while (i < w.size() && isDigit(w[i])) {
    if (row <= kMaxRows) row = row * 10 + static_cast<std::uint64_t>(w[i] - '0');
    ++i;
  }
  const bool hasDigits = i > digitsBegin;
  if (i != w.size()) return e;
  if (!letters.empty()) {
    e.col = columnNumber(letters);
    if (e.col == 0) return e;
    e.colAnchored = firstDollar;
  }
  if (hasDigits) {
    if (row < 1 || row > kMaxRows) return e;
    e.row = static_cast<std::uint32_t>(row);
  }
  if (!letters.empty() && hasDigits) {
    e.rowAnchored = secondDollar;
    e.kind = Kind::Cell;
  } else if (!letters.empty() && !secondDollar) {
    e.kind = Kind::Column;
  } else if (hasDigits && !(firstDollar && secondDollar)) {
    e.rowAnchored = firstDollar || secondDollar;
    e.kind = Kind::Row;
  }
  return e;
}

// Moves one coordinate unless anchored; false when it leaves 1..limit.
bool move(std::uint32_t& value, bool anchored, std::int64_t delta, std::uint32_t limit) {
  if (anchored || value == 0) return true;
  // Deltas beyond the sheet's size always fall off it, and clamping them avoids overflow.
  if (delta > static_cast<std::int64_t>(limit) || delta < -static_cast<std::int64_t>(limit)) return false;
  const std::int64_t moved = static_cast<std::int64_t>(value) + delta;
  if (moved < 1 || moved > static_cast<std::int64_t>(limit)) return false;
  value = static_cast<std::uint32_t>(moved);
  return true;
}

bool shift(End& e, std::int64_t dRows, std::int64_t dCols) {
  return move(e.col, e.colAnchored, dCols, kMaxColumns) && move(e.row, e.rowAnchored, dRows, kMaxRows);
}

// Writes a moved end; an end that did not move keeps its original spelling (lower case, say).
void appendEnd(std::string& out, const End& moved, const End& original, std::string_view spelling) {
  if (moved.col == original.col && moved.row == original.row) {
    out.append(spelling);
    return;
  }
  if (moved.col != 0) {
    if (moved.colAnchored) out.push_back('$');
    appendColumnName(out, moved.col);
  }
  if (moved.row != 0) {
    if (moved.rowAnchored) out.push_back('$');
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, moved.row).ptr;
    out.append(digits, end);
  }
}

constexpr std::array<std::string_view, 15> kErrorLiterals = {
    "#NULL!",  "#DIV/0!", "#VALUE!", "#REF!",     "#NAME?",    "#NUM!",  "#N/A",     "#GETTING_DATA",
    "#SPILL!", "#CALC!",  "#FIELD!", "#BLOCKED!", "#CONNECT!", "#BUSY!", "#UNKNOWN!"};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

class Shifter {
 public:
  Shifter(std::string_view f, std::int64_t dRows, std::int64_t dCols) : f_(f), dRows_(dRows), dCols_(dCols) {
    out_.reserve(f.size() + 8);
  }

  std::string run() && {
    while (i_ < f_.size()) {
      const char c = f_[i_];
      if (c == '"') {
        copyTo(quotedEnd(i_, '"'));
      } else if (c == '\'') {
        const std::size_t end = quotedEnd(i_, '\'');
        if (end < f_.size() && f_[end] == '!') {
          copyTo(end + 1);
          reference();
        } else {
          copyTo(end);
        }
      } else if (c == '[') {
        // Structured references and external-book numbers are copied whole; a sheet name after "]" then reads as a
        // prefix.
        copyTo(bracketEnd(i_));
      } else if (c == '#') {
        copyTo(i_ + errorLength());
      } else if (isWordChar(c)) {
        word();
      } else {
        out_.push_back(c);
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  std::size_t wordEnd(std::size_t from) const {
    while (from < f_.size() && isWordChar(f_[from])) ++from;
    return from;
  }

  char at(std::size_t pos) const { return pos < f_.size() ? f_[pos] : '\0'; }

  void copyTo(std::size_t end) {
    out_.append(f_.substr(i_, end - i_));
    i_ = end;
  }

  // The position after the closing quote; doubled quotes are part of the text.
  std::size_t quotedEnd(std::size_t from, char quote) const {
    std::size_t p = from + 1;
    while (p < f_.size()) {
      if (f_[p] == quote) {
        if (at(p + 1) != quote) return p + 1;
        p += 2;
      } else {
        ++p;
      }
    }
    return f_.size();
  }

  // The position after the matching "]"; inside brackets "'" escapes the next character.
  std::size_t bracketEnd(std::size_t from) const {
    int depth = 0;
    std::size_t p = from;
    while (p < f_.size()) {
      const char c = f_[p];
      if (c == '\'') {
        p += 2;
        continue;
      }
      if (c == '[') ++depth;
      if (c == ']' && --depth == 0) return p + 1;
      ++p;
    }
    return f_.size();
  }

  std::size_t errorLength() const {
    const std::string_view rest = f_.substr(i_);
    for (std::string_view e : kErrorLiterals)
      if (startsWithNoCase(rest, e)) return e.size();
    return 1;  // the spill operator of A1#, or a stray "#"
  }

  void word() {
    const std::size_t end = wordEnd(i_);
    const char next = at(end);
    if (next == '!') {
      copyTo(end + 1);
      reference();
      return;
    }
    if (next == ':' && isWordChar(at(end + 1))) {
      const std::size_t end2 = wordEnd(end + 1);
      if (at(end2) == '!') {  // Sheet1:Sheet3!
        copyTo(end2 + 1);
        reference();
        return;
      }
    }
    if (!reference()) copyTo(end);
  }

  // Reads a reference or range at the cursor and writes it moved; false, with nothing consumed, when there is none.
  bool reference() {
    const std::size_t end = wordEnd(i_);
    if (end == i_) return false;
    const char next = at(end);
    if (next == '(' || next == '[' || next == '!') return false;  // a function, a table or a sheet
    const std::string_view firstText = f_.substr(i_, end - i_);
    const End first = classify(firstText);
    if (first.kind == Kind::None) return false;

    std::size_t rangeEnd = end;
    End second;
    std::string_view secondText;
    if (next == ':' && isWordChar(at(end + 1))) {
      const std::size_t end2 = wordEnd(end + 1);
      const End candidate = classify(f_.substr(end + 1, end2 - end - 1));
      const char after = at(end2);
      if (candidate.kind == first.kind && after != '(' && after != '[' && after != '!') {
        second = candidate;
        secondText = f_.substr(end + 1, end2 - end - 1);
        rangeEnd = end2;
      }
    }
    // A lone "A" or "3" is a name or a number; only a cell stands on its own.
    if (first.kind != Kind::Cell && second.kind == Kind::None) return false;

    End movedFirst = first;
    End movedSecond = second;
    const bool inside =
        shift(movedFirst, dRows_, dCols_) && (second.kind == Kind::None || shift(movedSecond, dRows_, dCols_));
    if (!inside) {
      out_.append("#REF!");
    } else {
      appendEnd(out_, movedFirst, first, firstText);
      if (second.kind != Kind::None) {
        out_.push_back(':');
        appendEnd(out_, movedSecond, second, secondText);
      }
    }
    i_ = rangeEnd;
    return true;
  }

  std::string_view f_;
  std::int64_t dRows_;
  std::int64_t dCols_;
  std::size_t i_ = 0;
  std::string out_;
};

}  // namespace

std::string shiftFormula(std::string_view formula, std::int64_t dRows, std::int64_t dCols) {
  return Shifter(formula, dRows, dCols).run();
}

}  // namespace xlsx
