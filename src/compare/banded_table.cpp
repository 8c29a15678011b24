#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "compare/banded_table_internal.h"
#include "platform/allocator.h"

namespace celdo {

namespace {

using Cost = std::int64_t;

// Far above any real cost, yet 2*kInf + bounds cannot overflow.
constexpr Cost kInf = std::numeric_limits<Cost>::max() / 8;
constexpr Cost kNoLimit = std::numeric_limits<Cost>::max() / 2;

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
  static std::optional<RunCosts> make(const IdRows& a, const IdRows& b) {
    std::optional<RunCosts> out;
    for (const IdRows* side : {&a, &b})
      for (std::size_t r = 0; r < side->count; ++r)
        if (side->len[r] > 64) return out;
    out.emplace(a, b);
    return out;
  }

  RunCosts(const IdRows& a, const IdRows& b) : a_(a), b_(b) {}

  // The costs of pairing row i of the first list with rows lo..hi of the
  // second, indexed from lo; null when the run is too short to pay off.
  const std::int32_t* run(std::size_t i, std::size_t lo, std::size_t hi) {
    if (hi < lo || hi - lo + 1 < kMinRun) return nullptr;
    if (maskA_.empty()) prepare();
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
    const auto row = a_.ids(i);
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (row[k] == 0) continue;
      const std::size_t at = keys_.find(key(k, row[k]));
      const std::uint32_t* begin = holders_.data() + first_[at];
      const std::uint32_t* end = holders_.data() + first_[at + 1];
      for (const std::uint32_t* p = std::lower_bound(begin, end, lo); p != end && *p <= hi; ++p) --costs_[*p - lo];
    }
    return costs_.data();
  }

 private:
  // Near-copies keep the band narrower than a run, so the masks and
  // holder lists wait for the first run long enough to use them.
  void prepare() {
    const IdRows &a = a_, &b = b_;
    maskA_ = masks(a);
    maskB_ = masks(b);
    for (const auto* side : {&maskA_, &maskB_})
      for (std::uint64_t mask : *side) uniform_ = uniform_ && mask == maskA_.front();
    // The rows of b holding each (position, text) of a's rows, in ascending order.
    for (std::size_t r = 0; r < a.count; ++r) {
      const auto row = a.ids(r);
      for (std::size_t k = 0; k < row.size(); ++k)
        if (row[k] != 0) keys_.add(key(k, row[k]));
    }
    std::vector<std::uint32_t> at;  // the key of each cell of b, keys_.size() for none
    first_.assign(keys_.size() + 2, 0);
    for (std::size_t r = 0; r < b.count; ++r) {
      const auto row = b.ids(r);
      for (std::size_t k = 0; k < row.size(); ++k) {
        const auto found = static_cast<std::uint32_t>(row[k] != 0 ? keys_.find(key(k, row[k])) : keys_.size());
        at.push_back(found);
        ++first_[found + 1];
      }
    }
    for (std::size_t id = 1; id < first_.size(); ++id) first_[id] += first_[id - 1];
    holders_.resize(first_[keys_.size()]);
    std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
    std::size_t cell = 0;
    for (std::size_t r = 0; r < b.count; ++r)
      for (std::size_t k = 0; k < b.len[r]; ++k, ++cell)
        if (at[cell] != keys_.size()) holders_[next[at[cell]]++] = static_cast<std::uint32_t>(r);
  }

  static std::uint64_t key(std::size_t k, std::uint32_t id) { return (std::uint64_t{id} << 6) | k; }
  static std::vector<std::uint64_t> masks(const IdRows& side) {
    std::vector<std::uint64_t> out(side.count, 0);
    for (std::size_t r = 0; r < out.size(); ++r) {
      const auto row = side.ids(r);
      for (std::size_t k = 0; k < row.size(); ++k)
        if (row[k] != 0) out[r] |= std::uint64_t{1} << k;
    }
    return out;
  }

  const IdRows &a_, &b_;
  std::vector<std::uint64_t> maskA_, maskB_;
  bool uniform_ = true;  // every row of both lists fills the same positions
  KeyIndex keys_;        // the (position, text) pairs of a's rows
  // holders_[first_[key] .. first_[key + 1]): the rows of b holding key.
  std::vector<std::uint32_t> first_, holders_;
  std::vector<std::int32_t> costs_;
};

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
  BandedTable(const IdRows& a, const IdRows& b)
      : a_(a), b_(b), n_(a.count), m_(b.count), prev_(m_ + 1, kInf), cur_(m_ + 1, kInf), moves_(m_ + 1, kDead) {}

  // Fills the table; true when (n, m) was reached within the limit. With a
  // beam, `reached` is the cost of an alignment through the last row.
  // `runs`, when given, prices whole runs of pairings; otherwise every
  // pairing comes from calcMatchCost.
  bool fill(const Bounds& in, Cost limit, Cost beam, RunCosts* runs, Cost* reached = nullptr) {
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
                    lowB = in.lowB.data(), lowA = in.lowA[i], m = m_, rowA = a_.ids(i - 1), lenB = b_.len.data(),
                    &tableB = b_.table]() {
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
              const Cost diag = base + calcMatchCost(rowA, std::span(tableB.row(j - 1), lenB[j - 1]));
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
    return traceMoves(n_, m_, [this](std::size_t i, std::size_t j) { return moveAt(i, j); });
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

  const IdRows &a_, &b_;
  std::size_t n_, m_;
  std::vector<Cost> prev_, cur_;
  std::vector<std::uint8_t> moves_;
  std::vector<std::size_t> lo_, hi_, offset_;
  std::vector<std::uint8_t> bits_;
};

}  // namespace

Alignment alignBanded(const BandInput& in) {
  const std::size_t n = in.a.count, m = in.b.count;
  std::vector<Cost> lowA(n + 1, 0), lowB(m + 1, 0);
  for (std::size_t i = n; i-- > 0;) lowA[i] = lowA[i + 1] + in.shareA[i];
  for (std::size_t j = m; j-- > 0;) lowB[j] = lowB[j + 1] + in.shareB[j];
  Cost total = 0;
  for (std::size_t i = 0; i < n; ++i) total += in.wA[i];
  for (std::size_t j = 0; j < m; ++j) total += in.wB[j];
  const Bounds bounds{in.wA, in.wB, lowA, lowB, in.shareA, in.shareB};
  std::optional<RunCosts> runs = in.priceRuns ? RunCosts::make(in.a, in.b) : std::nullopt;
  RunCosts* priced = runs ? &*runs : nullptr;
  BandedTable table(in.a, in.b);
  // Removing everything and adding everything is always possible.
  Cost limit = 2 * total;
  if (in.prune) {
    // A narrow beam finds a good alignment cheaply; its cost bounds the exact pass.
    Cost found = total;
    table.fill(bounds, limit, 1024, priced, &found);
    limit = std::min(limit, 2 * found);
  }
  const bool ok = table.fill(bounds, limit, kNoLimit, priced);
  // The limit is the cost of a real alignment, so (n, m) is reached; should
  // that ever fail, the unpruned table still gives the answer.
  if (!ok) {
    const std::vector<Cost> zeroA(n + 1, 0), zeroB(m + 1, 0);
    table.fill(Bounds{in.wA, in.wB, zeroA, zeroB, zeroA, zeroB}, kNoLimit, kNoLimit, priced);
  }
  return table.trace();
}

}  // namespace celdo
