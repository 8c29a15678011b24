#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "access/cell_table.h"
#include "compare/align_internal.h"
#include "reference_align.h"

namespace celdo {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

Alignment pairs(std::initializer_list<std::pair<std::int64_t, std::int64_t>> list) { return Alignment(list); }

// Tables of two lists of rows that share their texts, as the comparison makes them.
std::pair<CellTable, CellTable> tables(const Rows& a, const Rows& b, unsigned threads = 1) {
  std::pair out{CellTable::fromGrid(xlsx::Grid::fromRows(a)), CellTable::fromGrid(xlsx::Grid::fromRows(b))};
  shareTexts(out.first, out.second, threads);
  return out;
}

// The ids of row r; none past the last row.
std::span<const std::uint32_t> ids(const CellTable& t, std::size_t r) {
  return r < t.rowCount() ? std::span(t.row(r), t.rowLength(r)) : std::span<const std::uint32_t>{};
}

Rows rowsOf(const CellTable& t) {
  Rows out(t.rowCount());
  for (std::size_t r = 0; r < out.size(); ++r)
    for (std::size_t c = 0; c < t.rowLength(r); ++c) out[r].emplace_back(t.cell(r, c));
  return out;
}

TEST(CostFunctions, CountAndMatch) {
  const auto [none, row] = tables({{}}, {{"", " ", "a", ""}});
  EXPECT_EQ(countNonEmpty(ids(none, 0)), 0);
  EXPECT_EQ(countNonEmpty(ids(row, 0)), 2);  // a blank counts as text
  struct Case {
    Row a, b;
    std::int64_t cost;
  };
  const std::vector<Case> cases = {
      {{"p"}, {"p", ""}, 0},     {{"A"}, {"a"}, 1},
      {{"1"}, {"1.0"}, 1},       {{"p"}, {"", "q"}, 2},
      {{}, {"", "", "x"}, 1},    {{"a", "b", "c"}, {"a", "x"}, 2},
      {{"x", ""}, {"", "x"}, 2}, {{}, {}, 0},
  };
  for (const auto& c : cases) {
    const auto [a, b] = tables({c.a}, {c.b});
    EXPECT_EQ(calcMatchCost(ids(a, 0), ids(b, 0)), c.cost);
    EXPECT_EQ(calcMatchCost(ids(b, 0), ids(a, 0)), c.cost);
  }
}

TEST(Align, DocumentedCases) {
  struct Case {
    Rows a, b;
    Alignment expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{}, {{"a"}, {}}, pairs({{-1, 0}, {-1, 1}})},
      {{{"a"}, {"b"}}, {}, pairs({{0, -1}, {1, -1}})},
      {{{"a"}, {"b"}, {"c"}}, {{"a"}, {"b"}, {"c"}}, pairs({{0, 0}, {1, 1}, {2, 2}})},
      {{{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"x", "y"}, {"c", "d"}}, pairs({{0, 0}, {-1, 1}, {1, 2}})},
      {{{"a"}, {}, {"b"}}, {{"a"}, {"b"}}, pairs({{0, 0}, {1, -1}, {2, 1}})},
      {{{"x"}}, {{"y"}}, pairs({{0, 0}})},
      {{{"p"}}, {{"", "q"}}, pairs({{0, 0}})},
      {{{"a"}, {"x"}, {"b"}}, {{"a"}, {"y"}, {"z"}, {"b"}}, pairs({{0, 0}, {-1, 1}, {1, 2}, {2, 3}})},
      {{{"a"}, {"x"}, {"w"}, {"b"}}, {{"a"}, {"y"}, {"b"}}, pairs({{0, 0}, {1, -1}, {2, 1}, {3, 2}})},
      {{{"a"}, {"b"}}, {{"b"}, {"a"}}, pairs({{0, 0}, {1, 1}})},
      // Identical rows at the start are not paired first: the tie goes to the last rows.
      {{{"x"}}, {{"x"}, {"x"}}, pairs({{-1, 0}, {0, 1}})},
      {{{"a"}, {"a"}}, {{"a"}}, pairs({{0, -1}, {1, 0}})},
  };
  for (const auto& c : cases) {
    const auto [a, b] = tables(c.a, c.b);
    EXPECT_EQ(align(a, b), c.expected);
    EXPECT_EQ(align(a, b, 0), c.expected);
    EXPECT_EQ(referenceAlign(a, b), c.expected);
  }
}

TEST(Transpose, ColumnsPaddedToRowCount) {
  EXPECT_EQ(transpose(CellTable{}).rowCount(), 0U);
  EXPECT_EQ(transpose(CellTable::fromGrid(xlsx::Grid::fromRows({{}, {}}))).rowCount(), 0U);
  const Rows expected = {{"a", "", "c"}, {"b", "", ""}, {"", "", "d"}};
  auto [a, b] = tables({{"a", "b"}, {}, {"c", "", "d"}}, {{"d", "e"}});
  EXPECT_EQ(rowsOf(transpose(a)), expected);
  // The transpose keeps the shared ids, and one made before sharing can still share.
  EXPECT_EQ(transpose(b).id(0, 0), a.id(2, 2));
  CellTable older = CellTable::fromGrid(xlsx::Grid::fromRows({{"x", "d"}}));
  CellTable before = transpose(CellTable::fromGrid(xlsx::Grid::fromRows({{"d"}, {"y"}})));
  shareTexts(older, before);
  EXPECT_EQ(before.id(0, 0), older.id(0, 1));
  EXPECT_EQ(rowsOf(before), (Rows{{"d", "y"}}));
}

// Random grids over small alphabets force ties everywhere; the shapes cover
// empty grids, empty and ragged rows, very different sizes, and pairs of
// near-copies large enough for the production path to prune.
class RandomGrids {
 public:
  explicit RandomGrids(unsigned seed) : rng_(seed) {}

  Row row(int alphabet, int maxWidth) {
    Row r(pick(0, maxWidth));
    for (auto& cell : r) {
      const int v = pick(0, alphabet);
      cell = v == 0 ? "" : std::string(1, static_cast<char>('a' + v - 1));
    }
    return r;
  }
  Rows rows(std::size_t count, int alphabet, int maxWidth) {
    Rows out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(row(alphabet, maxWidth));
    return out;
  }
  // A copy of `base` with rows removed, inserted and cells changed.
  Rows mutate(const Rows& base, int alphabet, int maxWidth, int edits) {
    Rows out = base;
    for (int e = 0; e < edits; ++e) {
      const int kind = pick(0, 2);
      if (kind == 0 && !out.empty()) {
        out.erase(out.begin() + pick(0, static_cast<int>(out.size()) - 1));
      } else if (kind == 1) {
        out.insert(out.begin() + pick(0, static_cast<int>(out.size())), row(alphabet, maxWidth));
      } else if (!out.empty()) {
        Row& r = out[static_cast<std::size_t>(pick(0, static_cast<int>(out.size()) - 1))];
        if (r.empty()) r.emplace_back();
        r[static_cast<std::size_t>(pick(0, static_cast<int>(r.size()) - 1))] = std::string(1, 'p');
      }
    }
    return out;
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::mt19937 rng_;
};

// Every path agrees with the full table: the rows at their usual size and
// forced onto the path made for long sheets, and the columns through the cost matrix.
void expectSameAsReference(const Rows& a, const Rows& b) {
  const auto [ta, tb] = tables(a, b);
  const Alignment expected = referenceAlign(ta, tb);
  ASSERT_EQ(align(ta, tb), expected);
  ASSERT_EQ(align(ta, tb, 0), expected);
  const Alignment columns = referenceAlign(transpose(ta), transpose(tb));
  for (const unsigned threads : {1U, 3U}) ASSERT_EQ(alignColumns(ta, tb, threads), columns);
}

TEST(Align, DocumentedCasesOnTables) {
  // The long-table path on the cases whose ties decide the answer.
  const std::vector<std::pair<Rows, Rows>> cases = {
      {{{"a"}, {"x"}, {"b"}}, {{"a"}, {"y"}, {"z"}, {"b"}}},
      {{{"a"}, {"x"}, {"w"}, {"b"}}, {{"a"}, {"y"}, {"b"}}},
      {{{"x"}}, {{"x"}, {"x"}}},
      {{{"a"}, {"a"}}, {{"a"}}},
      {{{"a"}, {}, {"b"}}, {{"a"}, {"b"}}},
      {{{"p"}}, {{"", "q"}}},
      {{{"a", ""}, {}, {}}, {{}, {"a"}}},
  };
  for (const auto& [a, b] : cases) expectSameAsReference(a, b);
}

TEST(AlignProperty, SmallRandomPairsMatchReference) {
  RandomGrids gen(12345);
  for (int round = 0; round < 4000; ++round) {
    const int alphabet = gen.pick(1, 4);
    const int width = gen.pick(0, 4);
    const Rows a = gen.rows(static_cast<std::size_t>(gen.pick(0, 9)), alphabet, width);
    const Rows b = gen.rows(static_cast<std::size_t>(gen.pick(0, 9)), alphabet, width);
    SCOPED_TRACE(round);
    expectSameAsReference(a, b);
  }
}

TEST(AlignProperty, LargerRandomPairsMatchReference) {
  RandomGrids gen(777);
  for (int round = 0; round < 300; ++round) {
    const int alphabet = gen.pick(1, 6);
    const int width = gen.pick(1, 8);
    Rows a = gen.rows(static_cast<std::size_t>(gen.pick(0, 90)), alphabet, width);
    Rows b;
    switch (round % 3) {
      case 0:  // unrelated, sizes drawn independently
        b = gen.rows(static_cast<std::size_t>(gen.pick(0, 90)), alphabet, width);
        break;
      case 1:  // a near copy, the case pruning is made for
        b = gen.mutate(a, alphabet, width, gen.pick(0, 12));
        break;
      default:  // very different sizes
        b = gen.rows(static_cast<std::size_t>(gen.pick(0, 3)), alphabet, width);
        if (gen.pick(0, 1) == 1) std::swap(a, b);
        break;
    }
    SCOPED_TRACE(round);
    expectSameAsReference(a, b);
  }
}

TEST(AlignProperty, PrunedTablesMatchReference) {
  // Big enough for the pruned path, with texts rich enough for ids to differ per row.
  RandomGrids gen(4242);
  for (int round = 0; round < 300; ++round) {
    const int alphabet = round % 2 == 0 ? 3 : 20;
    const Rows a = gen.rows(static_cast<std::size_t>(gen.pick(66, 140)), alphabet, gen.pick(2, 7));
    const Rows b = round % 4 == 3 ? gen.rows(static_cast<std::size_t>(gen.pick(66, 140)), alphabet, 5)
                                  : gen.mutate(a, alphabet, 6, gen.pick(1, 40));
    SCOPED_TRACE(round);
    expectSameAsReference(a, b);
  }
}

TEST(AlignProperty, WideUnrelatedTablesMatchReference) {
  // Sides of very different lengths and few shared rows keep whole rows of
  // the table within the limit, where pairings are priced a run at a time.
  // The shapes cover rows that all fill the same positions, ragged rows, and
  // rows too long for a mask of the filled positions.
  RandomGrids gen(2718);
  for (int round = 0; round < 24; ++round) {
    const int alphabet = round % 3 == 0 ? 3 : 40;
    Rows a, b;
    const auto fill = [&](Rows& rows, std::size_t count, int width, bool ragged) {
      for (std::size_t r = 0; r < count; ++r) {
        Row row = ragged ? gen.row(alphabet, width) : Row(static_cast<std::size_t>(width));
        if (!ragged)
          for (auto& cell : row) cell = std::string(1, static_cast<char>('a' + gen.pick(0, alphabet - 1)));
        rows.push_back(std::move(row));
      }
    };
    const int width = round % 4 == 3 ? 70 : gen.pick(2, 10);
    fill(a, static_cast<std::size_t>(gen.pick(20, 60)), width, round % 2 == 1);
    fill(b, static_cast<std::size_t>(gen.pick(150, 400)), width, round % 2 == 1);
    if (round % 5 == 4) std::swap(a, b);
    SCOPED_TRACE(round);
    expectSameAsReference(a, b);
  }
}

TEST(AlignProperty, EditedLongSheetsMatchReference) {
  // Sheets of distinct rows with rows deleted, inserted, moved and changed,
  // and columns inserted, deleted and moved: the edits the long-table path
  // is made for, with runs of equal rows between them and at both ends.
  std::mt19937 rng(2121);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    const int width = pick(1, 6);
    Rows a;
    const int rows = pick(20, 160);
    for (int r = 0; r < rows; ++r) {
      Row row;
      for (int c = 0; c < width; ++c)
        row.push_back(pick(0, 5) == 0 ? "" : c == 0 ? std::to_string(r) : std::string(1, 'a' + pick(0, 3)));
      if (pick(0, 15) == 0) row.clear();
      a.push_back(std::move(row));
    }
    Rows b = a;
    for (int e = pick(0, 8); e > 0; --e) {
      const int kind = pick(0, 5);
      const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(b.size()) - 1));
      if (kind == 0) {
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (kind == 1) {
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), Row{"new" + std::to_string(e), "q"});
      } else if (kind == 2) {
        const auto to = static_cast<std::size_t>(pick(0, static_cast<int>(b.size()) - 1));
        Row moved = b[at];
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())), std::move(moved));
      } else if (kind == 3 && !b[at].empty()) {
        b[at][static_cast<std::size_t>(pick(0, static_cast<int>(b[at].size()) - 1))] = "changed";
      } else if (kind == 4) {
        const auto col = static_cast<std::size_t>(pick(0, width));
        for (auto& row : b)
          if (col <= row.size()) row.insert(row.begin() + static_cast<std::ptrdiff_t>(col), pick(0, 1) ? "c" : "");
      } else {
        const auto col = static_cast<std::size_t>(pick(0, width - 1));
        for (auto& row : b)
          if (col < row.size()) row.erase(row.begin() + static_cast<std::ptrdiff_t>(col));
      }
      if (b.empty()) b.push_back({"x"});
    }
    SCOPED_TRACE(round);
    expectSameAsReference(a, b);
    expectSameAsReference(b, a);
  }
}

TEST(AlignColumns, LongColumnsPricedInSlices) {
  // Long enough for the column costs to be counted by several threads.
  Rows a, b;
  for (int r = 0; r < 140000; ++r) {
    a.push_back({std::to_string(r % 5), r % 4 == 0 ? "" : "k", std::to_string(r % 3)});
    b.push_back({"k", std::to_string(r % 5), r % 7 == 0 ? "x" : "", std::to_string(r % 3 + (r == 7))});
  }
  const auto [ta, tb] = tables(a, b, 3);
  const Alignment expected = referenceAlign(transpose(ta), transpose(tb));
  EXPECT_EQ(alignColumns(ta, tb, 1), expected);
  EXPECT_EQ(alignColumns(ta, tb, 4), expected);
}

TEST(AlignColumns, WideTablesAlignAsTransposedRows) {
  // Too many column pairs for the cost matrix: columns inserted, deleted
  // and changed, and an unrelated table, aligned as the rows of the transposes.
  RandomGrids gen(5151);
  for (int round = 0; round < 6; ++round) {
    const auto rows = static_cast<std::size_t>(gen.pick(1, 12));
    Rows a(rows);
    for (auto& row : a)
      for (int c = 0; c < 300; ++c) row.push_back(std::string(1, static_cast<char>('a' + gen.pick(0, 4))));
    Rows b = a;
    if (round == 5) {
      for (auto& row : b)
        for (auto& cell : row) cell = std::string(1, static_cast<char>('a' + gen.pick(0, 4)));
    }
    for (int e = gen.pick(0, 30); e > 0 && round < 5; --e) {
      const auto col = static_cast<std::size_t>(gen.pick(0, 250));
      const int kind = gen.pick(0, 2);
      for (auto& row : b)
        if (kind == 0) {
          row.erase(row.begin() + static_cast<std::ptrdiff_t>(col));
        } else if (kind == 1) {
          row.insert(row.begin() + static_cast<std::ptrdiff_t>(col), "new");
        } else {
          row[col] = "changed";
        }
    }
    const auto [ta, tb] = tables(a, b);
    ASSERT_GT(ta.width() * tb.width(), std::size_t{1} << 16);
    const Alignment expected = referenceAlign(transpose(ta), transpose(tb));
    SCOPED_TRACE(round);
    EXPECT_EQ(alignColumns(ta, tb, 1), expected);
    EXPECT_EQ(alignColumns(ta, tb, 3), expected);
  }
}

TEST(AlignProperty, UnrelatedSheetsMatchReference) {
  // Two sheets of the same layout and no common row: ids never meet, while
  // groups, months and short codes coincide by chance.
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto sheet = [&](std::size_t count, int firstId) {
    Rows rows = {{"id", "group", "count", "month", "code", "ref"}};
    for (std::size_t r = 0; r < count; ++r)
      rows.push_back({std::to_string(firstId + static_cast<int>(r)), "group " + std::to_string(pick(1, 20)),
                      std::to_string(pick(0, 500)), std::to_string(pick(1, 12)), std::string(1, 'a' + pick(0, 9)),
                      "x" + std::to_string(pick(0, 99))});
    return rows;
  };
  const Rows small = sheet(120, 1), large = sheet(1500, 100000);
  expectSameAsReference(small, large);
  expectSameAsReference(large, small);
}

}  // namespace
}  // namespace celdo
