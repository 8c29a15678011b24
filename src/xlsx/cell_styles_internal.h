#pragma once
// The number formats of a workbook's cell styles.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "numfmt/number_format.h"
#include "xlsx/package.h"

namespace xlsx {

// Number formats by cell style (xf) index, each distinct code compiled once.
class CellStyles {
 public:
  // The format of style index s; nullptr for General, the common fast path.
  [[nodiscard]] const numfmt::NumberFormat* format(std::size_t s) const {
    if (s >= xfFormat_.size() || xfFormat_[s] < 0) return nullptr;
    return &formats_[static_cast<std::size_t>(xfFormat_[s])];
  }
  // Adds a style whose number format is `code` ("" for General); `key` groups equal formats.
  void addStyle(int key, std::string_view code);

 private:
  std::vector<int> xfFormat_;                  // index into formats_, -1 for General
  std::vector<numfmt::NumberFormat> formats_;  // one per distinct number format id
  std::vector<int> formatKeys_;                // the id each entry of formats_ was made for
};

// Reads the styles part; every style General when there is none.
celdo::Result<CellStyles> loadCellStyles(const Package& pkg, const std::string& partName);

}  // namespace xlsx
