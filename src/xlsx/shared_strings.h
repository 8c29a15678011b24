#pragma once
// The shared-string table of a workbook, read once and held in one arena.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xlsx/package.h"

namespace xlsx {

// The shared-string table: every string in one arena.
class SharedStrings {
 public:
  // Number of strings.
  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  // String i (0-based); the caller checks the index.
  [[nodiscard]] std::string_view at(std::size_t i) const {
    const std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(b, ends_[i] - b);
  }
  // Appends the next string.
  void add(std::string_view s) {
    text_.append(s);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  // Reserves room, never more than a sane amount whatever the file declares.
  void reserve(std::size_t count, std::size_t bytes);

 private:
  // The texts back to back and where each ends; the part is at most 2 GB, so
  // 32-bit offsets reach every text.
  std::string text_;
  std::vector<std::uint32_t> ends_;
};

// Reads the shared strings part; an empty table when there is none.
celdo::Result<SharedStrings> loadSharedStrings(const Package& pkg, const std::string& partName);

}  // namespace xlsx
