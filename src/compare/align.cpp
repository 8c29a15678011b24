#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

#include "compare/align_internal.h"
#include "compare/banded_table_internal.h"
#include "compare/id_rows_internal.h"

namespace celdo {

namespace {

using Cost = std::int64_t;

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

// For every row of `side`, twice a lower bound of its share of the cost of
// any alignment, so that the shares of the rows still to align bound the
// rest of the table from below. Pairing rows a and b costs at least
// weight(a) + (empty positions of a where every other row has text) -
// (positions where a and b hold the same text), and at least the same from
// b's side; half of each bound serves as the row's share, and leaving a row
// alone costs its weight. The shared texts are counted by voting over the
// rows that hold each text; a text held by more than `cap` rows counts as
// shared with every row, which keeps the bound valid and the voting cheap.
// Only rows without an equal row on the other side need the count: an equal
// partner brings the bound to 0, and on two near-copies of a long sheet
// those are nearly all rows. The (position, text) pairs of the other rows
// are looked up in one pass over the other side, which keeps the cost to
// that pass and the rows that differ.
std::vector<Cost> doubledShares(const IdRows& side, const IdRows& other, const std::vector<Cost>& weight,
                                std::uint32_t idLimit) {
  constexpr std::uint32_t cap = 32;
  std::vector<Cost> shares(side.count, 0);
  // The other side's rows by hash, to find each row's equal partner.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes(other.count);
  for (std::size_t r = 0; r < other.count; ++r)
    hashes[r] = {rowHash(other.table.row(r), other.len[r]), static_cast<std::uint32_t>(r)};
  std::sort(hashes.begin(), hashes.end());
  auto hasPartner = [&](std::size_t r) {
    const std::uint32_t* row = side.table.row(r);
    const std::size_t len = side.len[r];
    const std::uint64_t h = rowHash(row, len);
    for (auto p = std::lower_bound(hashes.begin(), hashes.end(), std::pair<std::uint64_t, std::uint32_t>{h, 0});
         p != hashes.end() && p->first == h; ++p)
      if (other.len[p->second] == len && std::equal(row, row + len, other.table.row(p->second))) return true;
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
    const std::uint32_t* row = side.table.row(r);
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
    const std::uint32_t* row = other.table.row(o);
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
    const std::uint32_t* row = side.table.row(r);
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

}  // namespace

Alignment align(const CellTable& a, const CellTable& b, std::size_t longFrom, unsigned threads) {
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
  Alignment out;
  if (n == 0 || m == 0) {
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::int64_t>(i), -1);
    for (std::size_t j = 0; j < m; ++j) out.emplace_back(-1, static_cast<std::int64_t>(j));
  } else {
    const IdRows ra{a, lenA, n}, rb{b, lenB, m};
    std::vector<Cost> wA(n), wB(m);
    std::size_t cells = 0;
    for (std::size_t i = 0; i < n; ++i) {
      wA[i] = countNonEmpty(ra.ids(i));
      cells += lenA[i];
    }
    for (std::size_t j = 0; j < m; ++j) {
      wB[j] = countNonEmpty(rb.ids(j));
      cells += lenB[j];
    }
    std::vector<Cost> shareA(n, 0), shareB(m, 0);
    const bool longPair = cells >= longFrom;
    // Few rows (columns of a sheet) cost less to compare all than to bound.
    const bool few = !longPair && n * m <= 8 * (n + m);
    if (!few) {
      const std::uint32_t ids = std::max(a.idLimit(), b.idLimit());
      if (threads > 1) {
        const std::jthread other([&] { shareB = doubledShares(rb, ra, wB, ids); });
        shareA = doubledShares(ra, rb, wA, ids);
      } else {
        shareA = doubledShares(ra, rb, wA, ids);
        shareB = doubledShares(rb, ra, wB, ids);
      }
    }
    // Long near-copies keep to a narrow band, where runs of pairings are too short to price at once.
    out = alignBanded(BandInput{.a = ra,
                                .b = rb,
                                .wA = wA,
                                .wB = wB,
                                .shareA = shareA,
                                .shareB = shareB,
                                .prune = !few && (longPair || n * m > 4096),
                                .priceRuns = !few && !longPair});
  }
  out.insert(out.end(), tail.rbegin(), tail.rend());
  return out;
}

}  // namespace celdo
