#include "compare/align.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace celdo {

namespace {

using Cost = std::int64_t;

// Far above any real cost, yet 2*kInf + bounds cannot overflow.
constexpr Cost kInf = std::numeric_limits<Cost>::max() / 8;
constexpr Cost kNoLimit = std::numeric_limits<Cost>::max() / 2;

// Two-bit decisions: which predecessor gave a cell its cost.
enum Move : std::uint8_t { kDiag = 0, kUp = 1, kLeft = 2, kDead = 3 };

// Uniform read access to the rows of a vector of rows or of a grid.
struct VectorRows {
  const std::vector<Row>& rows;
  [[nodiscard]] std::size_t size() const { return rows.size(); }
  [[nodiscard]] std::size_t length(std::size_t r) const { return rows[r].size(); }
  [[nodiscard]] std::string_view cell(std::size_t r, std::size_t c) const { return rows[r][c]; }
};

struct GridRows {
  const xlsx::Grid& grid;
  [[nodiscard]] std::size_t size() const { return grid.rowCount(); }
  [[nodiscard]] std::size_t length(std::size_t r) const { return grid.rowLength(r); }
  [[nodiscard]] std::string_view cell(std::size_t r, std::size_t c) const { return grid.cell(r, c); }
};

template <typename Rows>
Cost nonEmpty(const Rows& rows, std::size_t r) {
  Cost count = 0;
  for (std::size_t c = 0; c < rows.length(r); ++c) count += rows.cell(r, c).empty() ? 0 : 1;
  return count;
}

template <typename Rows>
Cost matchCost(const Rows& a, std::size_t i, const Rows& b, std::size_t j) {
  const std::size_t la = a.length(i), lb = b.length(j);
  const std::size_t common = std::min(la, lb);
  Cost cost = 0;
  for (std::size_t k = 0; k < common; ++k) cost += a.cell(i, k) == b.cell(j, k) ? 0 : 1;
  for (std::size_t k = common; k < la; ++k) cost += a.cell(i, k).empty() ? 0 : 1;
  for (std::size_t k = common; k < lb; ++k) cost += b.cell(j, k).empty() ? 0 : 1;
  return cost;
}

// Rows with every cell replaced by an integer id, unique per (position,
// text); the empty text is 0 and trailing empty cells are dropped, so a
// row comparison is an integer loop.
struct InternedRows {
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> start;  // n+1 offsets into ids
  std::vector<Cost> weight;        // non-empty cells per row
  [[nodiscard]] const std::uint32_t* row(std::size_t r) const { return ids.data() + start[r]; }
  [[nodiscard]] std::size_t length(std::size_t r) const { return start[r + 1] - start[r]; }
};

// Open-addressing table from (position, text) to id; ids count from 1.
class Interner {
 public:
  explicit Interner(std::size_t expected) {
    std::size_t cap = 1024;
    while (cap < expected * 2) cap *= 2;
    slots_.assign(cap, Slot{});
    keys_.push_back({});  // id 0 is the empty text
  }
  // The id of `text` at `pos`; `added` tells whether it is new.
  std::uint32_t get(std::uint32_t pos, std::string_view text, bool& added) {
    const std::uint64_t h = hash(pos, text);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      Slot& slot = slots_[s];
      if (slot.id == 0) {
        added = true;
        const auto id = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back({text, pos});
        slot = Slot{id, tag};
        if (keys_.size() * 2 > slots_.size()) grow();
        return id;
      }
      if (slot.tag == tag && keys_[slot.id].pos == pos && keys_[slot.id].text == text) {
        added = false;
        return slot.id;
      }
    }
  }
  [[nodiscard]] std::uint32_t count() const { return static_cast<std::uint32_t>(keys_.size() - 1); }

 private:
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t tag = 0;
  };
  struct Key {
    std::string_view text;
    std::uint32_t pos = 0;
  };
  static std::uint64_t hash(std::uint32_t pos, std::string_view text) {
    std::uint64_t h = std::hash<std::string_view>{}(text) ^ (static_cast<std::uint64_t>(pos) * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return h;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id == 0) continue;
      const Key& key = keys_[slot.id];
      std::size_t s = hash(key.pos, key.text) & mask;
      while (slots_[s].id != 0) s = (s + 1) & mask;
      slots_[s] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::vector<Key> keys_;
};

template <typename Rows>
std::size_t cellCount(const Rows& rows) {
  std::size_t count = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) count += rows.length(r);
  return count;
}

// Interns the rows of one side; `onId` sees every non-empty id with its `added` flag.
template <typename Rows, typename OnId>
InternedRows intern(const Rows& rows, Interner& table, OnId onId) {
  InternedRows out;
  out.start.reserve(rows.size() + 1);
  out.weight.reserve(rows.size());
  out.ids.reserve(cellCount(rows));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out.start.push_back(out.ids.size());
    Cost weight = 0;
    for (std::size_t c = 0; c < rows.length(r); ++c) {
      const std::string_view text = rows.cell(r, c);
      if (text.empty()) {
        out.ids.push_back(0);
        continue;
      }
      bool added = false;
      const std::uint32_t id = table.get(static_cast<std::uint32_t>(c), text, added);
      onId(id, added);
      out.ids.push_back(id);
      ++weight;
    }
    while (out.ids.size() > out.start.back() && out.ids.back() == 0) out.ids.pop_back();
    out.weight.push_back(weight);
  }
  out.start.push_back(out.ids.size());
  return out;
}

Cost internedCost(const std::uint32_t* a, std::size_t la, const std::uint32_t* b, std::size_t lb) {
  const std::size_t common = std::min(la, lb);
  Cost cost = 0;
  for (std::size_t k = 0; k < common; ++k) cost += a[k] != b[k];
  const std::uint32_t* tail = la > lb ? a : b;
  for (std::size_t k = common, end = std::max(la, lb); k < end; ++k) cost += tail[k] != 0;
  return cost;
}

// For every row of `side`, twice a lower bound of its share of any alignment:
// a position whose text never occurs at that position on the other side
// differs from every partner, so pairing costs at least half the number of
// such positions of each row, and leaving the row alone costs its weight.
std::vector<Cost> doubledShares(const InternedRows& side, const InternedRows& other, std::size_t width,
                                const std::function<bool(std::uint32_t)>& occursInOther) {
  const std::size_t otherRows = other.start.size() - 1;
  // full[k]: every row of the other side has a non-empty text at k, so an empty text there always differs.
  std::vector<std::uint32_t> filled(width, 0);
  for (std::size_t r = 0; r < otherRows; ++r) {
    const std::uint32_t* row = other.row(r);
    for (std::size_t k = 0; k < other.length(r); ++k) filled[k] += row[k] != 0;
  }
  std::vector<Cost> fullFrom(width + 1, 0);
  for (std::size_t k = width; k-- > 0;) fullFrom[k] = fullFrom[k + 1] + (filled[k] == otherRows ? 1 : 0);

  std::vector<Cost> shares(side.start.size() - 1);
  for (std::size_t r = 0; r < shares.size(); ++r) {
    const std::uint32_t* row = side.row(r);
    const std::size_t len = side.length(r);
    Cost forced = fullFrom[len];
    for (std::size_t k = 0; k < len; ++k) {
      if (row[k] == 0) {
        forced += filled[k] == otherRows ? 1 : 0;
      } else {
        forced += occursInOther(row[k]) ? 0 : 1;
      }
    }
    shares[r] = std::min(2 * side.weight[r], forced);
  }
  return shares;
}

// One pass of the cost table restricted to the cells whose cost so far plus
// the lower bound of the rest stays within `limit` (all in doubled units).
// Every cell of every minimum-cost path passes that test when the limit is at
// least twice the minimum, and such cells get exactly the costs and moves of
// the full table; cells off those paths are never reached by the traceback.
class BandedTable {
 public:
  template <typename MatchCost>
  bool fill(std::size_t n, std::size_t m, const std::vector<Cost>& wA, const std::vector<Cost>& wB,
            const std::vector<Cost>& lowA, const std::vector<Cost>& lowB, const std::vector<Cost>& shareA,
            const std::vector<Cost>& shareB, Cost limit, MatchCost&& matchCost) {
    lo_.assign(n + 1, 0);
    hi_.assign(n + 1, 0);
    offset_.assign(n + 1, 0);
    bits_.clear();
    std::vector<Cost> prev(m + 1, kInf), cur(m + 1, kInf);
    std::vector<std::uint8_t> moves(m + 1, kDead);

    // Row 0: additions only.
    cur[0] = 0;
    if (lowA[0] + lowB[0] > limit) return false;
    moves[0] = kDead;
    std::size_t hi = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      const Cost v = cur[j - 1] + wB[j - 1];
      if (2 * v + lowA[0] + lowB[j] > limit) break;
      cur[j] = v;
      moves[j] = kLeft;
      hi = j;
    }
    store(0, 0, hi, moves);

    for (std::size_t i = 1; i <= n; ++i) {
      std::swap(prev, cur);
      const std::size_t plo = lo_[i - 1], phi = hi_[i - 1];
      const Cost wa = wA[i - 1];
      std::size_t first = m + 1, last = 0;
      Cost left = kInf;
      for (std::size_t j = plo; j <= m; ++j) {
        const Cost up = j <= phi && prev[j] < kInf ? prev[j] + wa : kInf;
        const Cost add = left < kInf ? left + wB[j - 1] : kInf;
        const Cost rest = lowA[i] + lowB[j];
        Cost best = std::min(up, add);
        std::uint8_t move = up <= add ? kUp : kLeft;
        if (j >= 1 && j - 1 >= plo && j - 1 <= phi && prev[j - 1] < kInf) {
          const Cost base = prev[j - 1];
          // The pairing matters only if it can tie or beat the others within the limit.
          const Cost reach = std::min(best, (limit - rest) / 2);
          const Cost floor = std::max(std::abs(wa - wB[j - 1]), (shareA[i - 1] + shareB[j - 1] + 1) / 2);
          if (base + floor <= reach) {
            const Cost diag = base + matchCost(i - 1, j - 1);
            if (diag <= best) {
              best = diag;
              move = kDiag;
            }
          }
        }
        const bool alive = best < kInf && 2 * best + rest <= limit;
        if (alive) {
          cur[j] = best;
          moves[j] = move;
          first = std::min(first, j);
          last = j;
        } else {
          cur[j] = kInf;
          moves[j] = kDead;
        }
        left = cur[j];
        // Past the previous row's reach only the left neighbour feeds a cell.
        if (j > phi && !alive) break;
      }
      if (first > m) return false;
      store(i, first, last, moves);
    }
    return hi_[n] == m && lo_[n] <= m;
  }

  // Reads the alignment backwards from (n, m) along the stored moves.
  [[nodiscard]] Alignment trace(std::size_t n, std::size_t m) const {
    Alignment out;
    out.reserve(n + m);
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
      switch (moveAt(i, j)) {
        case kDiag:
          out.emplace_back(static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1));
          --i;
          --j;
          break;
        case kUp:
          out.emplace_back(static_cast<std::int64_t>(i - 1), -1);
          --i;
          break;
        default:
          out.emplace_back(-1, static_cast<std::int64_t>(j - 1));
          --j;
          break;
      }
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  void store(std::size_t i, std::size_t first, std::size_t last, const std::vector<std::uint8_t>& moves) {
    lo_[i] = first;
    hi_[i] = last;
    const std::size_t base = i == 0 ? 0 : offset_[i - 1] + (hi_[i - 1] - lo_[i - 1] + 1);
    offset_[i] = base;
    const std::size_t count = last - first + 1;
    bits_.resize((base + count + 3) / 4, 0);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t at = base + k;
      bits_[at / 4] = static_cast<std::uint8_t>(bits_[at / 4] | (moves[first + k] << (2 * (at % 4))));
    }
  }
  [[nodiscard]] std::uint8_t moveAt(std::size_t i, std::size_t j) const {
    const std::size_t at = offset_[i] + (j - lo_[i]);
    return static_cast<std::uint8_t>((bits_[at / 4] >> (2 * (at % 4))) & 3);
  }

  std::vector<std::size_t> lo_, hi_, offset_;
  std::vector<std::uint8_t> bits_;
};

// Aligns rows [0, n) of a with rows [0, m) of b (both non-empty) given
// weights, lower-bound shares and a pairing cost.
template <typename MatchCost>
Alignment alignCore(std::size_t n, std::size_t m, const std::vector<Cost>& wA, const std::vector<Cost>& wB,
                    const std::vector<Cost>& shareA, const std::vector<Cost>& shareB, bool prune,
                    MatchCost&& matchCost) {
  std::vector<Cost> lowA(n + 1, 0), lowB(m + 1, 0);
  for (std::size_t i = n; i-- > 0;) lowA[i] = lowA[i + 1] + shareA[i];
  for (std::size_t j = m; j-- > 0;) lowB[j] = lowB[j + 1] + shareB[j];
  Cost total = 0;
  for (std::size_t i = 0; i < n; ++i) total += wA[i];
  for (std::size_t j = 0; j < m; ++j) total += wB[j];
  // Removing everything and adding everything is always possible.
  const Cost ceiling = 2 * total;

  BandedTable table;
  const Cost start = lowA[0] + lowB[0];
  Cost slack = prune ? 64 + static_cast<Cost>((n + m) / 32) : kNoLimit;
  for (;;) {
    const Cost limit = slack >= ceiling ? ceiling : std::min(start + slack, ceiling);
    if (table.fill(n, m, wA, wB, lowA, lowB, shareA, shareB, limit, matchCost)) return table.trace(n, m);
    slack *= 2;
  }
}

template <typename Rows>
Alignment alignRows(const Rows& a, const Rows& b) {
  std::size_t n = a.size(), m = b.size();
  Alignment out;
  if (n == 0 || m == 0) {
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::int64_t>(i), -1);
    for (std::size_t j = 0; j < m; ++j) out.emplace_back(-1, static_cast<std::int64_t>(j));
    return out;
  }

  // Few rows of possibly long cells (columns of a grid): compare texts directly.
  if (n * m <= 8 * (n + m)) {
    std::vector<Cost> wA(n), wB(m), zeroA(n, 0), zeroB(m, 0);
    for (std::size_t i = 0; i < n; ++i) wA[i] = nonEmpty(a, i);
    for (std::size_t j = 0; j < m; ++j) wB[j] = nonEmpty(b, j);
    return alignCore(n, m, wA, wB, zeroA, zeroB, false,
                     [&](std::size_t i, std::size_t j) { return matchCost(a, i, b, j); });
  }

  Interner table(cellCount(a) + cellCount(b));
  InternedRows ib = intern(b, table, [](std::uint32_t, bool) {});
  const std::uint32_t idsOfB = table.count();
  std::vector<std::uint8_t> inA(idsOfB + 1, 0);
  InternedRows ia = intern(a, table, [&](std::uint32_t id, bool) {
    if (id <= idsOfB) inA[id] = 1;
  });
  auto cost = [&](std::size_t i, std::size_t j) {
    return internedCost(ia.row(i), ia.length(i), ib.row(j), ib.length(j));
  };

  // A common tail of rows that pair at no cost is paired by the full table
  // too (pairing wins ties), so it stays out of the table.
  std::vector<std::pair<std::int64_t, std::int64_t>> tail;
  while (n > 0 && m > 0 && cost(n - 1, m - 1) == 0) {
    --n;
    --m;
    tail.emplace_back(static_cast<std::int64_t>(n), static_cast<std::int64_t>(m));
  }
  if (n == 0 || m == 0) {
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::int64_t>(i), -1);
    for (std::size_t j = 0; j < m; ++j) out.emplace_back(-1, static_cast<std::int64_t>(j));
  } else {
    std::size_t width = 0;
    for (std::size_t i = 0; i < a.size(); ++i) width = std::max(width, ia.length(i));
    for (std::size_t j = 0; j < b.size(); ++j) width = std::max(width, ib.length(j));
    std::vector<Cost> wA(ia.weight.begin(), ia.weight.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<Cost> wB(ib.weight.begin(), ib.weight.begin() + static_cast<std::ptrdiff_t>(m));
    std::vector<Cost> shareA = doubledShares(ia, ib, width, [&](std::uint32_t id) { return id <= idsOfB; });
    std::vector<Cost> shareB = doubledShares(ib, ia, width, [&](std::uint32_t id) { return inA[id] != 0; });
    shareA.resize(n);
    shareB.resize(m);
    out = alignCore(n, m, wA, wB, shareA, shareB, n * m > 4096, cost);
  }
  out.insert(out.end(), tail.rbegin(), tail.rend());
  return out;
}

}  // namespace

std::int64_t countNonEmpty(const Row& row) {
  std::int64_t count = 0;
  for (const auto& cell : row) count += cell.empty() ? 0 : 1;
  return count;
}

std::int64_t calcMatchCost(const Row& a, const Row& b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::int64_t cost = 0;
  for (std::size_t k = 0; k < common; ++k) cost += a[k] == b[k] ? 0 : 1;
  for (std::size_t k = common; k < a.size(); ++k) cost += a[k].empty() ? 0 : 1;
  for (std::size_t k = common; k < b.size(); ++k) cost += b[k].empty() ? 0 : 1;
  return cost;
}

Alignment align(const std::vector<Row>& a, const std::vector<Row>& b) {
  return alignRows(VectorRows{a}, VectorRows{b});
}

Alignment align(const xlsx::Grid& a, const xlsx::Grid& b) { return alignRows(GridRows{a}, GridRows{b}); }

xlsx::Grid transpose(const xlsx::Grid& grid) {
  xlsx::Grid out;
  const std::size_t rows = grid.rowCount(), width = grid.width();
  std::size_t bytes = 0;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < grid.rowLength(r); ++c) bytes += grid.cell(r, c).size();
  out.reserve(rows * width, bytes);
  for (std::size_t c = 0; c < width; ++c) {
    out.addRow();
    for (std::size_t r = 0; r < rows; ++r) out.addCell(grid.cell(r, c));
  }
  return out;
}

}  // namespace celdo
