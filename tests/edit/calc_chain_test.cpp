// Trimming the calculation chain drops exactly the removed formulas' entries
// and keeps every other entry on its own sheet.
#include <gtest/gtest.h>

#include <string>

#include "edit/calc_chain_internal.h"

namespace {

struct Case {
  const char* what;
  // Keyed by the sheet's i value, then pairs of row and column counted from 1: {"1", {{1, 2}}} is
  // B1 on sheet 1, the entry that has no i of its own.
  edit::RemovedFormulas removed;
  std::string after;
  std::size_t kept;
};

// The cases run from one entry dropped to none left. Dropping A1 moves its i="1" onto B1, since B1
// would otherwise lose its sheet.
TEST(CalcChain, DropsRemovedEntriesAndKeepsTheSheetOfTheNext) {
  const std::string chain = R"(<calcChain><c r="A1" i="1"/><c r="B1"/><c r="A1" i="2"/><c r="C3"/></calcChain>)";
  const Case cases[] = {
      {"the next entry inherits the sheet the dropped one named",
       {{"1", {{1, 1}}}},
       R"(<calcChain><c r="B1" i="1"/><c r="A1" i="2"/><c r="C3"/></calcChain>)",
       3},
      {"an entry without a sheet is on the sheet before it",
       {{"1", {{1, 2}}}, {"2", {{3, 3}}}},
       R"(<calcChain><c r="A1" i="1"/><c r="A1" i="2"/></calcChain>)",
       2},
      {"the same cell on another sheet stays", {{"3", {{1, 1}}}}, chain, 4},
      {"all gone", {{"1", {{1, 1}, {1, 2}}}, {"2", {{1, 1}, {3, 3}}}}, "<calcChain></calcChain>", 0},
  };
  for (const auto& c : cases) {
    auto trim = edit::trimCalcChain(chain, c.removed);
    EXPECT_EQ(trim.kept, c.kept) << c.what;
    // The splices hold positions in chain, so they must be applied to that same text.
    auto after = edit::splicedPart(chain, std::move(trim.splices));
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(after->bytes.view(), c.after) << c.what;
  }
}

}  // namespace
