// Formula references: moving a formula by an offset drawn from the first
// bytes, and the cell-name parsers on the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "xlsx/cell_ref.h"
#include "xlsx/formula_refs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::int16_t rows = 0, cols = 0;
  std::memcpy(&rows, data, 2);
  std::memcpy(&cols, data + 2, 2);
  const std::string_view formula(reinterpret_cast<const char*>(data + 4), size - 4);

  (void)xlsx::shiftFormula(formula, rows, cols);
  // Offsets past the sheet's size in either direction.
  (void)xlsx::shiftFormula(formula, std::int64_t{rows} * 1000000, std::int64_t{cols} * 100000);
  // A formula that moves nowhere keeps its text.
  if (xlsx::shiftFormula(formula, 0, 0) != formula) __builtin_trap();

  // Names the parsers take must name the same cell when written back.
  if (const auto pos = xlsx::parseCellName(formula)) {
    const auto name = xlsx::cellName(pos->col, pos->row);
    const auto again = name ? xlsx::parseCellName(*name) : pos;
    if (!name || !again || *again != *pos) __builtin_trap();
    std::uint32_t col = 0, row = 0;
    if (!xlsx::parseCellRef(formula, col, row) || col != pos->col || row != pos->row) __builtin_trap();
  }
  if (const std::uint32_t col = xlsx::columnNumber(formula); col != 0) {
    const auto letters = xlsx::columnName(col);
    if (!letters || xlsx::columnNumber(*letters) != col) __builtin_trap();
  }
  return 0;
}
