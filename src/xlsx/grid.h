#pragma once
// The sheet grid: a sheet's cells as rows of texts, stored compactly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// Rows of cell texts; row r (1-based) is at index r-1, column c at c-1.
// Rows differ in length; a position past a row's end reads as "".
// All texts live in one arena so that a 200,000-row sheet costs a few
// allocations, not millions.
class Grid {
 public:
  // Number of rows, up to the last row holding a present cell.
  [[nodiscard]] std::size_t rowCount() const { return rowStart_.size(); }
  // Number of positions in row r (0-based), up to its last present cell.
  [[nodiscard]] std::size_t rowLength(std::size_t r) const {
    return (r + 1 < rowStart_.size() ? rowStart_[r + 1] : cellEnd_.size()) - rowStart_[r];
  }
  // The text at row r, column c (both 0-based); "" outside the grid.
  [[nodiscard]] std::string_view cell(std::size_t r, std::size_t c) const {
    if (r >= rowCount() || c >= rowLength(r)) return {};
    const std::size_t i = rowStart_[r] + c;
    const std::size_t begin = i == 0 ? 0 : cellEnd_[i - 1];
    return std::string_view(text_).substr(begin, cellEnd_[i] - begin);
  }
  // Length of the longest row (0 for an empty grid).
  [[nodiscard]] std::size_t width() const { return width_; }
  // Bytes of all cell texts together (a size hint for text built from the grid).
  [[nodiscard]] std::size_t textSize() const { return text_.size(); }
  // True when the grid has no rows.
  [[nodiscard]] bool empty() const { return rowStart_.empty(); }

  // Starts a new, empty row at the end of the grid.
  void addRow() { rowStart_.push_back(cellEnd_.size()); }
  // Appends a cell to the last row (call addRow first).
  void addCell(std::string_view text) {
    text_.append(text);
    cellEnd_.push_back(text_.size());
    const std::size_t len = cellEnd_.size() - rowStart_.back();
    if (len > width_) width_ = len;
  }
  // Empties the grid, keeping its memory for the rows that come next.
  void clear() {
    text_.clear();
    cellEnd_.clear();
    rowStart_.clear();
    width_ = 0;
  }
  // Replaces the text at an existing position (used when formulas stand in for values).
  void setCell(std::size_t r, std::size_t c, std::string_view text);
  // Reserves room for about `cells` cells holding `bytes` bytes of text.
  void reserve(std::size_t cells, std::size_t bytes);
  // Builds a grid from nested vectors (tests and small callers).
  static Grid fromRows(const std::vector<std::vector<std::string>>& rows);
  // Copies the grid out as nested vectors (tests and small callers).
  [[nodiscard]] std::vector<std::vector<std::string>> toRows() const;

  friend bool operator==(const Grid& a, const Grid& b) = default;

 private:
  std::string text_;                   // every cell's text, back to back
  std::vector<std::size_t> cellEnd_;   // end offset of each cell in text_
  std::vector<std::size_t> rowStart_;  // index of each row's first cell
  std::size_t width_ = 0;
};

}  // namespace xlsx
