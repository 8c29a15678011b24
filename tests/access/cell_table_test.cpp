#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/cell_table.h"

namespace {

using celdo::CellTable;
using celdo::SharedTexts;

// Threads that add overlapping texts at once get one id per distinct text,
// and every id gives its text back.
TEST(SharedTexts, OneIdPerTextFromManyThreads) {
  SharedTexts texts;
  constexpr int kThreads = 6, kTexts = 20000;
  std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kTexts));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread goes its own way through the same texts.
        for (int k = 0; k < kTexts; ++k) {
          const int n = (k * 7919 + t * 1237) % kTexts;
          ids[t][n] = texts.intern(n == 0 ? std::string() : "text " + std::to_string(n % (kTexts / 2)));
        }
      });
  }
  texts.finish();
  std::set<std::uint32_t> distinct;
  for (int n = 0; n < kTexts; ++n) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(ids[t][n], ids[0][n]) << n;
    EXPECT_EQ(texts.text(ids[0][n]), n == 0 ? std::string() : "text " + std::to_string(n % (kTexts / 2)));
    EXPECT_LT(ids[0][n], texts.idLimit());
    distinct.insert(ids[0][n]);
  }
  EXPECT_EQ(ids[0][0], 0U);  // the empty text
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTexts / 2 + 1));
}

// Two tables over the same shared texts compare by ids from the start.
TEST(SharedTexts, TablesShareTheirIds) {
  auto texts = std::make_shared<SharedTexts>();
  CellTable a = CellTable::fromGrid(xlsx::Grid::fromRows({{"x", "y"}, {"", "z"}}), texts);
  CellTable b = CellTable::fromGrid(xlsx::Grid::fromRows({{"z", "x"}, {"w"}}), texts);
  shareTexts(a, b);
  EXPECT_EQ(a.id(0, 0), b.id(0, 1));
  EXPECT_EQ(a.id(1, 1), b.id(0, 0));
  EXPECT_NE(a.id(0, 1), b.id(1, 0));
  EXPECT_EQ(a.id(1, 0), 0U);
  EXPECT_EQ(b.cell(1, 0), "w");
  EXPECT_EQ(a.cellBytes(), 3U);
  EXPECT_EQ(a.width(), 2U);
  const CellTable columns = transpose(a);
  EXPECT_EQ(columns.cell(1, 1), "z");
}

}  // namespace
