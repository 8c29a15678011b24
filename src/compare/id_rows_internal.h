#pragma once
// One side of a row alignment as text ids, and a numbering of (position, text) keys.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "compare/cell_table.h"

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
  KeyIndex() : slots_(1024, kFree) {}
  // The number of `key`, a new one when it was not added before.
  std::size_t add(std::uint64_t key) {
    std::size_t s = place(key);
    while (slots_[s] != kFree) {
      if (keys_[slots_[s]] == key) return slots_[s];
      s = (s + 1) & (slots_.size() - 1);
    }
    slots_[s] = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    if (keys_.size() * 2 > slots_.size()) grow();
    return keys_.size() - 1;
  }
  // The number of `key`, or size() when it was never added.
  [[nodiscard]] std::size_t find(std::uint64_t key) const {
    for (std::size_t s = place(key);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s] == kFree) return keys_.size();
      if (keys_[slots_[s]] == key) return slots_[s];
    }
  }
  [[nodiscard]] std::size_t size() const { return keys_.size(); }

 private:
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  [[nodiscard]] std::size_t place(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & (slots_.size() - 1);
  }
  void grow() {
    slots_.assign(slots_.size() * 2, kFree);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      std::size_t s = place(keys_[i]);
      while (slots_[s] != kFree) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> keys_;
};

}  // namespace celdo
