#pragma once
// One side of a row alignment as text ids, and a numbering of (position, text) keys.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "access/cell_table.h"
#include "base/flat_map.h"

namespace celdo {

// The first `count` rows of a table, each cut to `len`: trailing empty cells
// never change a cost, and leaving them out keeps the comparisons short.
struct IdRows {
  const CellTable& table;
  const std::vector<std::uint32_t>& len;
  std::size_t count;
  [[nodiscard]] std::span<const std::uint32_t> ids(std::size_t r) const { return {table.row(r), len[r]}; }
};

// Numbers distinct 64-bit keys in the order they are first added.
class KeyIndex {
 public:
  // The number of `key`, a new one when it was not added before.
  std::size_t add(std::uint64_t key) {
    return numbers_.try_emplace(key, static_cast<std::uint32_t>(numbers_.size())).first->second;
  }
  // The number of `key`, or size() when it was never added.
  [[nodiscard]] std::size_t find(std::uint64_t key) const {
    const auto it = numbers_.find(key);
    return it == numbers_.end() ? numbers_.size() : it->second;
  }
  [[nodiscard]] std::size_t size() const { return numbers_.size(); }

 private:
  FlatMap<std::uint64_t, std::uint32_t> numbers_;
};

}  // namespace celdo
