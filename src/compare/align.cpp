#include "compare/align.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/allocator.h"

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
    // Sheets repeat many texts, so start below one slot per cell and grow.
    std::size_t cap = 1024;
    while (cap < expected) cap *= 2;
    reserveOnHugePages(slots_, cap);
    slots_.assign(cap, Slot{});
    reserveOnHugePages(keys_, cap / 4);
    keys_.push_back({});  // id 0 is the empty text
  }
  // The id of `text` at `pos`, a new one when it was not seen before.
  std::uint32_t get(std::uint32_t pos, std::string_view text) {
    const std::uint64_t h = hash(pos, text);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      Slot& slot = slots_[s];
      if (slot.id == 0) {
        const auto id = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back({text, pos});
        slot = Slot{id, tag};
        if (keys_.size() * 2 > slots_.size()) grow();
        return id;
      }
      if (slot.tag == tag && keys_[slot.id].pos == pos && keys_[slot.id].text == text) {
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
    std::vector<Slot> old;
    reserveOnHugePages(old, slots_.size() * 2);
    old.resize(slots_.size() * 2);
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

// Interns the rows of one side.
template <typename Rows>
InternedRows intern(const Rows& rows, Interner& table) {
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
      const std::uint32_t id = table.get(static_cast<std::uint32_t>(c), text);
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

// The texts of the other side's rows by id: holders[first[id] .. first[id + 1])
// are the rows holding text id, in ascending order.
struct Holders {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> holders;
};

Holders holdersOf(const InternedRows& side, std::uint32_t idCount) {
  Holders out;
  const std::size_t rows = side.start.size() - 1;
  out.first.assign(std::size_t{idCount} + 2, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t* row = side.row(r);
    for (std::size_t k = 0; k < side.length(r); ++k)
      if (row[k] != 0) ++out.first[row[k] + 1];
  }
  for (std::size_t id = 1; id < out.first.size(); ++id) out.first[id] += out.first[id - 1];
  out.holders.resize(out.first.back());
  std::vector<std::uint32_t> next(out.first.begin(), out.first.end() - 1);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t* row = side.row(r);
    for (std::size_t k = 0; k < side.length(r); ++k)
      if (row[k] != 0) out.holders[next[row[k]]++] = static_cast<std::uint32_t>(r);
  }
  return out;
}

// Pairing costs of one row against a run of the other side's rows at once.
// A pairing costs the positions filled on either side less those holding the
// same text; the filled positions are bit masks and the equal texts are
// counted from the holder lists, so unrelated rows, which share few texts,
// cost a mask operation each instead of a comparison of every cell.
class RunCosts {
 public:
  // Runs shorter than this are cheaper cell by cell.
  static constexpr std::size_t kMinRun = 32;

  // Null when a row is too long for a 64-bit mask: then every run is priced cell by cell.
  static std::optional<RunCosts> make(const InternedRows& a, const InternedRows& b, std::uint32_t idCount) {
    std::optional<RunCosts> out;
    for (const InternedRows* side : {&a, &b})
      for (std::size_t r = 0; r + 1 < side->start.size(); ++r)
        if (side->length(r) > 64) return out;
    out.emplace(a, masks(a), masks(b), holdersOf(b, idCount));
    return out;
  }

  RunCosts(const InternedRows& a, std::vector<std::uint64_t> maskA, std::vector<std::uint64_t> maskB, Holders b)
      : a_(a), maskA_(std::move(maskA)), maskB_(std::move(maskB)), b_(std::move(b)) {
    for (const auto* side : {&maskA_, &maskB_})
      for (std::uint64_t mask : *side) uniform_ = uniform_ && mask == maskA_.front();
  }

  // The costs of pairing row i of the first list with rows lo..hi of the
  // second, indexed from lo; null when the run is too short to pay off.
  const std::int32_t* run(std::size_t i, std::size_t lo, std::size_t hi) {
    if (hi < lo || hi - lo + 1 < kMinRun) return nullptr;
    const std::size_t len = hi - lo + 1;
    costs_.resize(len);
    const std::uint64_t mask = maskA_[i];
    if (uniform_) {
      std::fill(costs_.begin(), costs_.end(), std::popcount(mask));
    } else {
      // Rows of a sheet mostly fill the same positions, and a bit count may be a library call.
      std::uint64_t lastUnion = 0;
      std::int32_t lastFilled = 0;
      for (std::size_t t = 0; t < len; ++t) {
        const std::uint64_t both = mask | maskB_[lo + t];
        if (both != lastUnion) {
          lastUnion = both;
          lastFilled = std::popcount(both);
        }
        costs_[t] = lastFilled;
      }
    }
    const std::uint32_t* row = a_.row(i);
    for (std::size_t k = 0; k < a_.length(i); ++k) {
      if (row[k] == 0) continue;
      const std::uint32_t* begin = b_.holders.data() + b_.first[row[k]];
      const std::uint32_t* end = b_.holders.data() + b_.first[row[k] + 1];
      for (const std::uint32_t* p = std::lower_bound(begin, end, lo); p != end && *p <= hi; ++p) --costs_[*p - lo];
    }
    return costs_.data();
  }

 private:
  static std::vector<std::uint64_t> masks(const InternedRows& side) {
    std::vector<std::uint64_t> out(side.start.size() - 1, 0);
    for (std::size_t r = 0; r < out.size(); ++r) {
      const std::uint32_t* row = side.row(r);
      for (std::size_t k = 0; k < side.length(r); ++k)
        if (row[k] != 0) out[r] |= std::uint64_t{1} << k;
    }
    return out;
  }

  const InternedRows& a_;
  std::vector<std::uint64_t> maskA_, maskB_;
  Holders b_;
  bool uniform_ = true;  // every row of both lists fills the same positions
  std::vector<std::int32_t> costs_;
};

// For every row of `side`, twice a lower bound of its share of the cost of
// any alignment, so that the shares of the rows still to align bound the
// rest of the table from below. Pairing rows a and b costs at least
// weight(a) + (empty positions of a where every other row has text) -
// (positions where a and b hold the same text), and at least the same from
// b's side; half of each bound serves as the row's share, and leaving a row
// alone costs its weight. The shared texts are counted by voting over the
// rows that hold each text; a text held by more than `cap` rows counts as
// shared with every row, which keeps the bound valid and the voting cheap.
std::vector<Cost> doubledShares(const InternedRows& side, const InternedRows& other, std::size_t width,
                                std::uint32_t idCount) {
  constexpr std::uint32_t cap = 32;
  const std::size_t otherRows = other.start.size() - 1;
  std::vector<std::uint32_t> filled(width, 0);
  std::vector<std::uint32_t> first(std::size_t{idCount} + 2, 0);
  for (std::size_t r = 0; r < otherRows; ++r) {
    const std::uint32_t* row = other.row(r);
    for (std::size_t k = 0; k < other.length(r); ++k) {
      filled[k] += row[k] != 0;
      if (row[k] != 0) ++first[row[k] + 1];
    }
  }
  for (std::size_t id = 1; id < first.size(); ++id) first[id] += first[id - 1];
  // holders[first[id] .. first[id + 1]): the other side's rows holding text id.
  std::vector<std::uint32_t> holders(first.back());
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::size_t r = 0; r < otherRows; ++r) {
      const std::uint32_t* row = other.row(r);
      for (std::size_t k = 0; k < other.length(r); ++k)
        if (row[k] != 0) holders[next[row[k]]++] = static_cast<std::uint32_t>(r);
    }
  }
  std::vector<Cost> fullFrom(width + 1, 0);
  for (std::size_t k = width; k-- > 0;) fullFrom[k] = fullFrom[k + 1] + (filled[k] == otherRows ? 1 : 0);

  std::vector<std::uint32_t> votes(otherRows, 0), touched;
  std::vector<Cost> shares(side.start.size() - 1);
  for (std::size_t r = 0; r < shares.size(); ++r) {
    const std::uint32_t* row = side.row(r);
    const std::size_t len = side.length(r);
    Cost emptyDiffers = fullFrom[len], common = 0;
    std::uint32_t best = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const std::uint32_t id = row[k];
      if (id == 0) {
        emptyDiffers += filled[k] == otherRows ? 1 : 0;
        continue;
      }
      const std::uint32_t count = first[id + 1] - first[id];
      if (count > cap) {
        ++common;
        continue;
      }
      for (std::uint32_t h = first[id]; h < first[id + 1]; ++h) {
        const std::uint32_t b = holders[h];
        if (votes[b]++ == 0) touched.push_back(b);
        best = std::max(best, votes[b]);
      }
    }
    for (std::uint32_t b : touched) votes[b] = 0;
    touched.clear();
    const Cost least = std::max<Cost>(0, side.weight[r] + emptyDiffers - common - best);
    shares[r] = std::min(2 * side.weight[r], least);
  }
  return shares;
}

// One pass of the cost table restricted to the cells whose cost so far plus
// the lower bound of the rest stays within `limit` (all in doubled units).
// Every cell of every minimum-cost path passes that test when the limit is at
// least twice the minimum, and such cells get exactly the costs and moves of
// the full table; cells off those paths are never reached by the traceback.
// With a `beam`, each row also drops the cells that exceed the previous row's
// best by more than the beam: no longer exact, but it always reaches the last
// row and so yields the cost of some alignment, a limit for the exact pass.
struct Bounds {
  const std::vector<Cost>& wA;
  const std::vector<Cost>& wB;
  const std::vector<Cost>& lowA;  // lowA[i]: doubled lower bound for rows i.. of the first list
  const std::vector<Cost>& lowB;
  const std::vector<Cost>& shareA;  // shareA[i]: row i's part of lowA
  const std::vector<Cost>& shareB;
};

class BandedTable {
 public:
  BandedTable(std::size_t n, std::size_t m)
      : n_(n), m_(m), prev_(m + 1, kInf), cur_(m + 1, kInf), moves_(m + 1, kDead) {}

  // Fills the table; true when (n, m) was reached within the limit. With a
  // beam, `reached` is the cost of an alignment through the last row.
  // `runs`, when given, prices whole runs of pairings; otherwise every
  // pairing comes from `matchCost`.
  template <typename MatchCost>
  bool fill(const Bounds& in, Cost limit, Cost beam, MatchCost&& matchCost, RunCosts* runs, Cost* reached = nullptr) {
    lo_.assign(n_ + 1, 0);
    hi_.assign(n_ + 1, 0);
    offset_.assign(n_ + 1, 0);
    bits_.clear();
    reserveMoves();
    std::vector<Cost>& prev = prev_;
    std::vector<Cost>& cur = cur_;
    std::vector<std::uint8_t>& moves = moves_;

    // Row 0: additions only.
    if (in.lowA[0] + in.lowB[0] > limit) return false;
    cur[0] = 0;
    moves[0] = kDead;
    std::size_t hi = 0;
    Cost bestRow = in.lowA[0] + in.lowB[0];
    for (std::size_t j = 1; j <= m_; ++j) {
      const Cost v = cur[j - 1] + in.wB[j - 1];
      const Cost f = 2 * v + in.lowA[0] + in.lowB[j];
      if (f > limit || f > bestRow + beam) break;
      cur[j] = v;
      moves[j] = kLeft;
      hi = j;
    }
    store(0, 0, hi);

    for (std::size_t i = 1; i <= n_; ++i) {
      std::swap(prev, cur);
      const std::size_t plo = lo_[i - 1], phi = hi_[i - 1];
      const Cost wa = in.wA[i - 1];
      // The removal below the previous row's best cell always stays in the beam.
      const Cost rowLimit = beam >= kNoLimit ? limit : std::min(limit, bestRow + beam + 2 * wa);
      std::size_t first = m_ + 1, last = 0;
      // Pairings reach back to the previous row's cells plo..phi, i.e. to those rows of the second list.
      const std::int32_t* run = runs != nullptr && phi > plo ? runs->run(i - 1, plo, std::min(phi, m_ - 1)) : nullptr;
      // Plain pointers and locals: the byte stores into the moves would
      // otherwise make the compiler reload every vector's data each cell.
      auto sweep = [&, prevp = prev.data(), curp = cur.data(), movep = moves.data(), wB = in.wB.data(),
                    lowB = in.lowB.data(), lowA = in.lowA[i], m = m_]() {
        std::size_t firstAlive = m + 1, lastAlive = 0;
        Cost bestSoFar = kNoLimit, leftCost = kInf;
        for (std::size_t j = plo; j <= m; ++j) {
          const Cost up = j <= phi && prevp[j] < kInf ? prevp[j] + wa : kInf;
          const Cost add = leftCost < kInf ? leftCost + wB[j - 1] : kInf;
          const Cost rest = lowA + lowB[j];
          Cost best = std::min(up, add);
          std::uint8_t move = up <= add ? kUp : kLeft;
          if (j >= 1 && j - 1 >= plo && j - 1 <= phi && prevp[j - 1] < kInf) {
            const Cost base = prevp[j - 1];
            // The pairing matters only if it can tie or beat the others within the limit.
            const Cost reach = std::min(best, (rowLimit - rest) / 2);
            const Cost floor = std::max(std::abs(wa - wB[j - 1]), (in.shareA[i - 1] + in.shareB[j - 1] + 1) / 2);
            if (base + floor <= reach) {
              const Cost diag = base + matchCost(i - 1, j - 1);
              if (diag <= best) {
                best = diag;
                move = kDiag;
              }
            }
          }
          const bool alive = best < kInf && 2 * best + rest <= rowLimit;
          if (alive) {
            curp[j] = best;
            movep[j] = move;
            firstAlive = std::min(firstAlive, j);
            lastAlive = j;
            bestSoFar = std::min(bestSoFar, 2 * best + rest);
          } else {
            curp[j] = kInf;
            movep[j] = kDead;
          }
          leftCost = curp[j];
          // Past the previous row's reach only the left neighbour feeds a cell.
          if (j > phi && !alive) break;
        }
        first = firstAlive;
        last = lastAlive;
        bestRow = bestSoFar;
      };
      if (run != nullptr) {
        pricedRow(in, i, plo, phi, rowLimit, run, first, last, bestRow);
      } else {
        sweep();
      }
      if (first > m_) return false;
      store(i, first, last);
    }
    if (reached != nullptr) {
      *reached = cur[hi_[n_]];
      for (std::size_t j = hi_[n_]; j < m_; ++j) *reached += in.wB[j];
    }
    return hi_[n_] == m_;
  }

  // Reads the alignment backwards from (n, m) along the stored moves.
  [[nodiscard]] Alignment trace() const {
    Alignment out;
    out.reserve(n_ + m_);
    std::size_t i = n_, j = m_;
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
  // Row i of the table when the pairings with the previous row's cells
  // plo..phi are priced in `run` (indexed from plo). Cells that miss the
  // limit keep their cost instead of kInf: every step adds at least its
  // share of the lower bound, so anything built on such a cell misses the
  // limit too and can neither win nor tie a cell within it. That keeps the
  // limit test off the chain of additions, which is what bounds the speed
  // of a wide table.
  void pricedRow(const Bounds& in, std::size_t i, std::size_t plo, std::size_t phi, Cost rowLimit,
                 const std::int32_t* run, std::size_t& first, std::size_t& last, Cost& bestRow) {
    const Cost* prev = prev_.data();
    Cost* cur = cur_.data();
    std::uint8_t* moves = moves_.data();
    const Cost* wB = in.wB.data();
    const Cost* lowB = in.lowB.data();
    const Cost lowA = in.lowA[i], wa = in.wA[i - 1];
    std::size_t lastAlive = m_ + 1;
    Cost bestF = kNoLimit;
    // Branch-free, as which option wins is as good as random on unrelated rows.
    auto keep = [&](std::size_t j, Cost c, unsigned move) {
      cur[j] = c;
      const Cost f = 2 * c + lowA + lowB[j];
      const bool dead = (f > rowLimit) | (c >= kInf);
      moves[j] = static_cast<std::uint8_t>(move | (dead ? 3U : 0U));
      lastAlive = dead ? lastAlive : j;
      bestF = std::min(bestF, dead ? kNoLimit : f);
      return !dead;
    };
    // The first cell has nothing to its left.
    Cost left = prev[plo] + wa;
    keep(plo, left, kUp);
    for (std::size_t j = plo + 1; j <= phi; ++j) {
      // Pairing beats removal on a tie, and both beat addition on a tie.
      const Cost up = prev[j] + wa, diag = prev[j - 1] + run[j - 1 - plo];
      const Cost inner = std::min(up, diag);
      const unsigned removes = diag > up ? 1U : 0U;
      const Cost add = left + wB[j - 1];
      const unsigned adds = add < inner ? 1U : 0U;
      left = adds != 0U ? add : inner;
      keep(j, left, (adds << 1) | (removes & (adds ^ 1U)));
    }
    // Past the previous row's reach only pairings with its last cell and additions remain.
    if (phi < m_) {
      const Cost diag = prev[phi] + run[phi - plo], add = left + wB[phi];
      left = add < diag ? add : diag;
      bool alive = keep(phi + 1, left, add < diag ? 2U : 0U);
      for (std::size_t j = phi + 2; alive && j <= m_; ++j) {
        left += wB[j - 1];
        alive = keep(j, left, kLeft);
      }
    }
    if (lastAlive > m_) {
      first = m_ + 1;
      return;
    }
    std::size_t firstAlive = plo;
    while (moves[firstAlive] == kDead) ++firstAlive;
    first = firstAlive;
    last = lastAlive;
    bestRow = bestF;
  }

  // Room for every move the table can hold, so that storing them never
  // copies what is stored so far: a wide table holds hundreds of megabytes,
  // and growing it step by step cost a third of the alignment in copying and
  // page faults. Only the pages written are ever backed by memory.
  void reserveMoves() {
    constexpr std::size_t kMostReserved = std::size_t{1} << 30;
    const std::size_t most = std::min(((n_ + 1) * (m_ + 1) + 3) / 4, kMostReserved);
    if (bits_.capacity() >= most) return;
    try {
      reserveOnHugePages(bits_, most);
    } catch (const std::bad_alloc&) {
      // The table then grows as it goes.
    }
  }

  void store(std::size_t i, std::size_t first, std::size_t last) {
    lo_[i] = first;
    hi_[i] = last;
    const std::size_t base = i == 0 ? 0 : offset_[i - 1] + (hi_[i - 1] - lo_[i - 1] + 1);
    offset_[i] = base;
    const std::size_t count = last - first + 1;
    bits_.resize((base + count + 3) / 4, 0);
    const std::uint8_t* moves = moves_.data() + first;
    std::uint8_t* bits = bits_.data();
    std::size_t k = 0;
    for (; k < count && (base + k) % 4 != 0; ++k) {
      const std::size_t at = base + k;
      bits[at / 4] = static_cast<std::uint8_t>(bits[at / 4] | (moves[k] << (2 * (at % 4))));
    }
    // Whole bytes at a time once aligned: wide tables store a billion moves.
    for (; k + 4 <= count; k += 4)
      bits[(base + k) / 4] =
          static_cast<std::uint8_t>(moves[k] | (moves[k + 1] << 2) | (moves[k + 2] << 4) | (moves[k + 3] << 6));
    for (; k < count; ++k) {
      const std::size_t at = base + k;
      bits[at / 4] = static_cast<std::uint8_t>(bits[at / 4] | (moves[k] << (2 * (at % 4))));
    }
  }
  [[nodiscard]] std::uint8_t moveAt(std::size_t i, std::size_t j) const {
    const std::size_t at = offset_[i] + (j - lo_[i]);
    return static_cast<std::uint8_t>((bits_[at / 4] >> (2 * (at % 4))) & 3);
  }

  std::size_t n_, m_;
  std::vector<Cost> prev_, cur_;
  std::vector<std::uint8_t> moves_;
  std::vector<std::size_t> lo_, hi_, offset_;
  std::vector<std::uint8_t> bits_;
};

// Aligns rows [0, n) of a with rows [0, m) of b (both non-empty) given
// weights, lower-bound shares and a pairing cost.
template <typename MatchCost>
Alignment alignCore(std::size_t n, std::size_t m, const std::vector<Cost>& wA, const std::vector<Cost>& wB,
                    const std::vector<Cost>& shareA, const std::vector<Cost>& shareB, bool prune, MatchCost&& matchCost,
                    RunCosts* runs = nullptr) {
  std::vector<Cost> lowA(n + 1, 0), lowB(m + 1, 0);
  for (std::size_t i = n; i-- > 0;) lowA[i] = lowA[i + 1] + shareA[i];
  for (std::size_t j = m; j-- > 0;) lowB[j] = lowB[j + 1] + shareB[j];
  Cost total = 0;
  for (std::size_t i = 0; i < n; ++i) total += wA[i];
  for (std::size_t j = 0; j < m; ++j) total += wB[j];
  const Bounds bounds{wA, wB, lowA, lowB, shareA, shareB};
  BandedTable table(n, m);
  // Removing everything and adding everything is always possible.
  Cost limit = 2 * total;
  if (prune) {
    // A narrow beam finds a good alignment cheaply; its cost bounds the exact pass.
    Cost found = total;
    table.fill(bounds, limit, 1024, matchCost, runs, &found);
    limit = std::min(limit, 2 * found);
  }
  const bool ok = table.fill(bounds, limit, kNoLimit, matchCost, runs);
  // The limit is the cost of a real alignment, so (n, m) is reached; should
  // that ever fail, the unpruned table still gives the answer.
  if (!ok) {
    const std::vector<Cost> zeroA(n + 1, 0), zeroB(m + 1, 0);
    table.fill(Bounds{wA, wB, zeroA, zeroB, zeroA, zeroB}, kNoLimit, kNoLimit, matchCost, runs);
  }
  return table.trace();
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
  InternedRows ib = intern(b, table);
  InternedRows ia = intern(a, table);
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
    std::vector<Cost> shareA = doubledShares(ia, ib, width, table.count());
    std::vector<Cost> shareB = doubledShares(ib, ia, width, table.count());
    shareA.resize(n);
    shareB.resize(m);
    std::optional<RunCosts> runs = RunCosts::make(ia, ib, table.count());
    out = alignCore(n, m, wA, wB, shareA, shareB, n * m > 4096, cost, runs ? &*runs : nullptr);
  }
  out.insert(out.end(), tail.rbegin(), tail.rend());
  return out;
}

// The rows, or the first `count` rows, of a cell table, read as texts.
struct TableRows {
  const CellTable& table;
  std::size_t count;
  [[nodiscard]] std::size_t size() const { return count; }
  [[nodiscard]] std::size_t length(std::size_t r) const { return table.rowLength(r); }
  [[nodiscard]] std::string_view cell(std::size_t r, std::size_t c) const { return table.cell(r, c); }
};

// The columns of a cell table as rows, each rowCount() long, without copying them.
struct TableColumns {
  const CellTable& table;
  [[nodiscard]] std::size_t size() const { return table.width(); }
  [[nodiscard]] std::size_t length(std::size_t /*c*/) const { return table.rowCount(); }
  [[nodiscard]] std::string_view cell(std::size_t c, std::size_t r) const { return table.cell(r, c); }
};

// Each row's length without its trailing empty cells, which never change a cost.
std::vector<std::uint32_t> trimmedLengths(const CellTable& t) {
  std::vector<std::uint32_t> out(t.rowCount());
  for (std::size_t r = 0; r < out.size(); ++r) {
    std::size_t len = t.rowLength(r);
    const std::uint32_t* row = t.row(r);
    while (len > 0 && row[len - 1] == 0) --len;
    out[r] = static_cast<std::uint32_t>(len);
  }
  return out;
}

std::uint64_t rowHash(const std::uint32_t* row, std::size_t len) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ len;
  for (std::size_t k = 0; k < len; ++k) {
    h = (h ^ row[k]) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
  }
  return h;
}

// One side of a sheet pair as the long-table path sees it: the table, its
// rows' trimmed lengths and non-empty counts, the first `count` rows taking part.
struct IdRows {
  const CellTable& table;
  const std::vector<std::uint32_t>& len;
  std::size_t count;
  [[nodiscard]] const std::uint32_t* row(std::size_t r) const { return table.row(r); }
};

// Numbers distinct 64-bit keys in the order they are first added.
class KeyIndex {
 public:
  KeyIndex() : slots_(1024, kFree) {}
  void add(std::uint64_t key) {
    std::size_t s = place(key);
    while (slots_[s] != kFree) {
      if (keys_[slots_[s]] == key) return;
      s = (s + 1) & (slots_.size() - 1);
    }
    slots_[s] = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    if (keys_.size() * 2 > slots_.size()) grow();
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

// For every row of `side`, twice a lower bound of its share of the cost of
// any alignment, by the rule doubledShares follows, computed only for rows
// that have no equal row on the other side: a row with an equal partner gets
// 0 from that rule anyway, and on two near-copies of a long sheet those are
// nearly all rows. The texts of the other rows are looked up in one pass over
// the other side, which keeps the cost to that pass and the rows that differ.
std::vector<Cost> sparseShares(const IdRows& side, const IdRows& other, const std::vector<Cost>& weight,
                               std::uint32_t idLimit) {
  constexpr std::uint32_t cap = 32;
  std::vector<Cost> shares(side.count, 0);
  // The other side's rows by hash, to find each row's equal partner.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes(other.count);
  for (std::size_t r = 0; r < other.count; ++r)
    hashes[r] = {rowHash(other.row(r), other.len[r]), static_cast<std::uint32_t>(r)};
  std::sort(hashes.begin(), hashes.end());
  auto hasPartner = [&](std::size_t r) {
    const std::uint32_t* row = side.row(r);
    const std::size_t len = side.len[r];
    const std::uint64_t h = rowHash(row, len);
    for (auto p = std::lower_bound(hashes.begin(), hashes.end(), std::pair<std::uint64_t, std::uint32_t>{h, 0});
         p != hashes.end() && p->first == h; ++p)
      if (other.len[p->second] == len && std::equal(row, row + len, other.row(p->second))) return true;
    return false;
  };
  std::vector<std::uint32_t> lonely;
  std::size_t width = 0;
  for (std::size_t r = 0; r < side.count; ++r) {
    width = std::max<std::size_t>(width, side.len[r]);
    if (weight[r] > 0 && !hasPartner(r)) lonely.push_back(static_cast<std::uint32_t>(r));
  }
  for (std::size_t r = 0; r < other.count; ++r) width = std::max<std::size_t>(width, other.len[r]);
  if (lonely.empty()) return shares;

  // The (position, text) keys of the lonely rows, numbered, and which texts they use.
  auto key = [&](std::size_t k, std::uint32_t id) { return std::uint64_t{id} * (width + 1) + k; };
  KeyIndex keys;
  std::vector<bool> used(idLimit, false);
  for (const std::uint32_t r : lonely) {
    const std::uint32_t* row = side.row(r);
    for (std::size_t k = 0; k < side.len[r]; ++k)
      if (row[k] != 0) {
        keys.add(key(k, row[k]));
        used[row[k]] = true;
      }
  }

  // One pass over the other side: positions filled, and the rows holding each key.
  std::vector<std::uint32_t> filled(width, 0), count(keys.size() + 1, 0);
  std::vector<std::vector<std::uint32_t>> holders(keys.size() + 1);
  for (std::size_t o = 0; o < other.count; ++o) {
    const std::uint32_t* row = other.row(o);
    for (std::size_t k = 0; k < other.len[o]; ++k) {
      const std::uint32_t id = row[k];
      if (id == 0) continue;
      ++filled[k];
      if (!used[id]) continue;
      const std::size_t at = keys.find(key(k, id));
      if (at == keys.size()) continue;
      if (++count[at] <= cap) holders[at].push_back(static_cast<std::uint32_t>(o));
    }
  }
  const auto otherRows = static_cast<std::uint32_t>(other.count);
  std::vector<Cost> fullFrom(width + 1, 0);
  for (std::size_t k = width; k-- > 0;) fullFrom[k] = fullFrom[k + 1] + (filled[k] == otherRows ? 1 : 0);

  std::vector<std::uint32_t> votes(other.count, 0), touched;
  for (const std::uint32_t r : lonely) {
    const std::uint32_t* row = side.row(r);
    const std::size_t len = side.len[r];
    Cost emptyDiffers = fullFrom[len], common = 0;
    std::uint32_t best = 0;
    for (std::size_t k = 0; k < len; ++k) {
      if (row[k] == 0) {
        emptyDiffers += filled[k] == otherRows ? 1 : 0;
        continue;
      }
      const std::size_t at = keys.find(key(k, row[k]));
      if (count[at] > cap) {
        ++common;
        continue;
      }
      for (const std::uint32_t b : holders[at]) {
        if (votes[b]++ == 0) touched.push_back(b);
        best = std::max(best, votes[b]);
      }
    }
    for (const std::uint32_t b : touched) votes[b] = 0;
    touched.clear();
    const Cost least = std::max<Cost>(0, weight[r] + emptyDiffers - common - best);
    shares[r] = std::min(2 * weight[r], least);
  }
  return shares;
}

Alignment alignTables(const CellTable& a, const CellTable& b, std::size_t longFrom, unsigned threads) {
  const std::vector<std::uint32_t> lenA = trimmedLengths(a), lenB = trimmedLengths(b);
  std::size_t n = a.rowCount(), m = b.rowCount();
  auto same = [&](std::size_t i, std::size_t j) {
    return lenA[i] == lenB[j] && std::equal(a.row(i), a.row(i) + lenA[i], b.row(j));
  };
  // A common tail of equal rows is paired by the full table too. For equal
  // last rows a and b of weight w, D[n][m] <= D[n-1][m-1] by pairing them;
  // and D[n-1][m-1] <= D[n-1][m] + w, as dropping b from any alignment of
  // the first n-1 and m rows saves w if b was added and costs at most w if
  // it was paired (a pairing costs at least the difference of the weights);
  // so removal and addition cannot undercut the pairing, which wins the tie.
  Alignment tail;
  while (n > 0 && m > 0 && same(n - 1, m - 1)) {
    --n;
    --m;
    tail.emplace_back(static_cast<std::int64_t>(n), static_cast<std::int64_t>(m));
  }
  std::size_t cells = 0;
  for (std::size_t i = 0; i < n; ++i) cells += lenA[i];
  for (std::size_t j = 0; j < m; ++j) cells += lenB[j];
  Alignment out;
  if (n == 0 || m == 0 || cells < longFrom) {
    out = alignRows(TableRows{a, n}, TableRows{b, m});
  } else {
    std::vector<Cost> wA(n), wB(m);
    auto weight = [](const std::uint32_t* row, std::size_t len) {
      Cost w = 0;
      for (std::size_t k = 0; k < len; ++k) w += row[k] != 0 ? 1 : 0;
      return w;
    };
    for (std::size_t i = 0; i < n; ++i) wA[i] = weight(a.row(i), lenA[i]);
    for (std::size_t j = 0; j < m; ++j) wB[j] = weight(b.row(j), lenB[j]);
    const std::uint32_t ids = std::max(a.idLimit(), b.idLimit());
    const IdRows ra{a, lenA, n}, rb{b, lenB, m};
    std::vector<Cost> shareA, shareB;
    if (threads > 1) {
      const std::jthread other([&] { shareB = sparseShares(rb, ra, wB, ids); });
      shareA = sparseShares(ra, rb, wA, ids);
    } else {
      shareA = sparseShares(ra, rb, wA, ids);
      shareB = sparseShares(rb, ra, wB, ids);
    }
    out = alignCore(n, m, wA, wB, shareA, shareB, true,
                    [&](std::size_t i, std::size_t j) { return internedCost(a.row(i), lenA[i], b.row(j), lenB[j]); });
  }
  out.insert(out.end(), tail.rbegin(), tail.rend());
  return out;
}

// The full table over a matrix of pairing costs, read backwards with the
// usual tie-breaks: for few rows (here columns) whose costs are all known.
Alignment alignByMatrix(const std::vector<Cost>& wA, const std::vector<Cost>& wB, const std::vector<Cost>& cost) {
  const std::size_t n = wA.size(), m = wB.size();
  std::vector<Cost> d((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> Cost& { return d[i * (m + 1) + j]; };
  auto pair = [&](std::size_t i, std::size_t j) { return cost[i * m + j]; };
  for (std::size_t i = 1; i <= n; ++i) at(i, 0) = at(i - 1, 0) + wA[i - 1];
  for (std::size_t j = 1; j <= m; ++j) at(0, j) = at(0, j - 1) + wB[j - 1];
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      at(i, j) = std::min({at(i - 1, j) + wA[i - 1], at(i, j - 1) + wB[j - 1], at(i - 1, j - 1) + pair(i - 1, j - 1)});
  Alignment out;
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + pair(i - 1, j - 1)) {
      out.emplace_back(static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1));
      --i;
      --j;
    } else if (i > 0 && at(i, j) == at(i - 1, j) + wA[i - 1]) {
      out.emplace_back(static_cast<std::int64_t>(i - 1), -1);
      --i;
    } else {
      out.emplace_back(-1, static_cast<std::int64_t>(j - 1));
      --j;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Column pairs up to this many are all priced in one pass over the rows.
constexpr std::size_t kMatrixPairs = std::size_t{1} << 16;

// The pairing cost of every column of a with every column of b, and each
// column's non-empty count, from rows [from, to) of both tables.
void columnCosts(const CellTable& a, const CellTable& b, std::size_t from, std::size_t to, std::vector<Cost>& cost,
                 std::vector<Cost>& wA, std::vector<Cost>& wB) {
  const std::size_t n = a.width(), m = b.width();
  std::vector<std::uint32_t> rowA(n), rowB(m), counts(n * m, 0);
  std::vector<std::uint32_t> filledA(n, 0), filledB(m, 0);
  for (std::size_t r = from; r < to; ++r) {
    // A position past a row's end reads as the empty text, id 0.
    std::fill(rowA.begin(), rowA.end(), 0);
    std::fill(rowB.begin(), rowB.end(), 0);
    if (r < a.rowCount()) std::copy(a.row(r), a.row(r) + a.rowLength(r), rowA.begin());
    if (r < b.rowCount()) std::copy(b.row(r), b.row(r) + b.rowLength(r), rowB.begin());
    for (std::size_t i = 0; i < n; ++i) filledA[i] += rowA[i] != 0;
    for (std::size_t j = 0; j < m; ++j) filledB[j] += rowB[j] != 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t x = rowA[i];
      std::uint32_t* line = counts.data() + i * m;
      for (std::size_t j = 0; j < m; ++j) line[j] += x != rowB[j] ? 1U : 0U;
    }
  }
  cost.assign(n * m, 0);
  for (std::size_t k = 0; k < n * m; ++k) cost[k] = counts[k];
  wA.assign(filledA.begin(), filledA.end());
  wB.assign(filledB.begin(), filledB.end());
}

Alignment alignTableColumns(const CellTable& a, const CellTable& b, unsigned threads) {
  const std::size_t n = a.width(), m = b.width();
  if (n == 0 || m == 0 || n * m > kMatrixPairs) return alignRows(TableColumns{a}, TableColumns{b});
  const std::size_t rows = std::max(a.rowCount(), b.rowCount());
  // Counts of one slice of rows fit 32 bits; a few slices side by side on long sheets.
  const std::size_t slices = std::clamp<std::size_t>(std::min<std::size_t>(threads, rows / 65536), 1, 8);
  const std::size_t per = std::max<std::size_t>(1, (rows + slices - 1) / slices);
  std::vector<std::vector<Cost>> cost(slices), wA(slices), wB(slices);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t s = 1; s < slices; ++s)
      helpers.emplace_back(
          [&, s] { columnCosts(a, b, s * per, std::min(rows, (s + 1) * per), cost[s], wA[s], wB[s]); });
    columnCosts(a, b, 0, std::min(rows, per), cost[0], wA[0], wB[0]);
  }
  for (std::size_t s = 1; s < slices; ++s) {
    for (std::size_t k = 0; k < n * m; ++k) cost[0][k] += cost[s][k];
    for (std::size_t i = 0; i < n; ++i) wA[0][i] += wA[s][i];
    for (std::size_t j = 0; j < m; ++j) wB[0][j] += wB[s][j];
  }
  return alignByMatrix(wA[0], wB[0], cost[0]);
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

Alignment align(const CellTable& a, const CellTable& b, std::size_t longFrom, unsigned threads) {
  return alignTables(a, b, longFrom, threads);
}

Alignment alignColumns(const CellTable& a, const CellTable& b, unsigned threads) {
  return alignTableColumns(a, b, threads);
}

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
