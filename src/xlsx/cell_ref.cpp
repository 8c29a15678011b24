/*
 * Converts between A1-style cell names and 1-based column and row numbers, both ways. Parsing
 * splits a name into column letters and the remainder, then converts and bounds-checks each part.
 * Formatting checks the bounds first, then builds the letters and appends the row. The strict
 * parser reports errors with messages and demands a row, while the lighter one returns a bool and
 * accepts a column alone.
 */
#include "xlsx/cell_ref.h"

#include <fmt/format.h>

#include <algorithm>

#include "xlsx/reader_internal.h"

namespace xlsx {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cell name's column letters and what follows them, each past one '$'.
struct NameParts {
  std::string_view letters, rest;
};

// Checks nothing itself: either part may come back empty, and the rest may hold non-digits, so
// callers validate both. "$B$3" gives "B" and "3". The views point into `name`.
NameParts splitName(std::string_view name) {
  std::size_t i = 0;
  if (i < name.size() && name[i] == '$') ++i;
  const std::size_t lettersBegin = i;
  while (i < name.size() && isAsciiLetter(name[i])) ++i;
  NameParts parts{name.substr(lettersBegin, i - lettersBegin), {}};
  if (i < name.size() && name[i] == '$') ++i;
  parts.rest = name.substr(i);
  return parts;
}

}  // namespace

std::uint32_t columnNumber(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return 0;
  std::uint32_t col = 0;
  for (char c : letters) {
    if (!isAsciiLetter(c)) return 0;
    // Setting bit 0x20 folds upper case to lower. Letters count from 1, not 0, so "XFD" gives 24,
    // then 24*26+6 = 630, then 630*26+4 = 16384.
    col = col * 26 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
  }
  return col <= kMaxColumns ? col : 0;
}

void appendColumnName(std::string& out, std::uint32_t col) {
  char buf[4];
  int n = 0;
  while (col > 0 && n < 4) {
    // There is no zero digit, hence the subtraction before both remainder and division: 52 gives
    // 25 ('Z'), then 51/26 = 1 ('A'). Letters come out last first, so the buffer is emptied
    // backwards to give "AZ".
    const std::uint32_t rem = (col - 1) % 26;
    buf[n++] = static_cast<char>('A' + rem);
    col = (col - 1) / 26;
  }
  while (n > 0) out.push_back(buf[--n]);
}

celdo::Result<std::string> columnName(std::uint32_t col) {
  if (col < 1 || col > kMaxColumns)
    return celdo::fail(fmt::format("column number {} is outside the sheet (1 to {})", col, kMaxColumns));
  std::string out;
  appendColumnName(out, col);
  return out;
}

celdo::Result<std::string> cellName(std::uint32_t col, std::uint32_t row) {
  auto name = columnName(col);
  if (!name) return name;
  if (row < 1 || row > kMaxRows)
    return celdo::fail(fmt::format("row number {} is outside the sheet (1 to {})", row, kMaxRows));
  fmt::format_to(std::back_inserter(*name), "{}", row);
  return name;
}

celdo::Result<CellPos> parseCellName(std::string_view name) {
  if (name.empty()) return celdo::fail("empty cell name");
  const auto [letters, digits] = splitName(name);
  if (letters.empty() || digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
    return celdo::fail(
        fmt::format("ill-formed cell name \"{}\" (expected column letters and a row number, like B3)", name));

  // Stopping once past the last row keeps the sum far from overflow on long digit runs.
  std::uint64_t row = 0;
  bool rowTooLarge = false;
  for (char c : digits) {
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > kMaxRows) rowTooLarge = true;
    if (rowTooLarge) break;
  }
  const std::uint32_t col = columnNumber(letters);
  // Four or more letters, as in "ABCD1", also end here, since columnNumber gives 0 for them.
  if (col == 0 || rowTooLarge || row < 1)
    return celdo::fail(
        fmt::format("cell name \"{}\" is outside the sheet (columns A to XFD, rows 1 to {})", name, kMaxRows));
  return CellPos{col, static_cast<std::uint32_t>(row)};
}

bool parseCellRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
  const auto [letters, rest] = splitName(ref);
  const std::uint32_t c = columnNumber(letters);
  if (c == 0) return false;
  std::uint32_t r = 0;
  // A written row must lie in the sheet, so "B0" fails, while "B" passes with row 0. The outputs
  // are assigned only after every check, so a failure leaves them untouched.
  if (!rest.empty() && (!parseUnsigned(rest, r) || r == 0 || r > kMaxRows)) return false;
  col = c;
  row = r;
  return true;
}

bool parseIndex(std::string_view text, std::size_t& out) { return parseUnsigned(text, out); }

}  // namespace xlsx
