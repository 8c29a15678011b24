// Ungrouping a shared formula gives each follower of the group the formula
// it showed, and touches no other cell.
#include <gtest/gtest.h>

#include <string>

#include "edit/shared_formulas_internal.h"

namespace {

TEST(SharedFormulas, FollowersGetTheirShiftedFormulaAndNothingElseChanges) {
  const std::string xml =
      R"(<worksheet><sheetData>)"
      R"(<row r="1"><c r="A1"><f t="shared" ref="A1:B3" si="0">C1*2</f><v>2</v></c>)"
      R"(<c r="B1"><f t="shared" si="0"/><v>4</v></c></row>)"
      R"(<row r="2"><c r="A2" s="3"><f t="shared" si="0"/><v>6</v></c><c r="B2"><f t="shared" si="1"/></c></row>)"
      R"(<row r="3"><c r="A3"><f t="shared" si="0">own</f></c><c r="B3"><f t="shared" si="0"/></c></row>)"
      R"(<row r="4"><c r="A4"><f t="shared" si="0"/></c></row>)"
      R"(</sheetData></worksheet>)";
  edit::SheetEdits s;
  s.index = edit::SheetIndex::whole(xml);
  ASSERT_TRUE(s.index.index());
  // B3 was written already: what was written stays.
  s.edits.setCell(3, 2, 0, 0, "<c r=\"B3\"><v>1</v></c>");
  const std::size_t at = xml.find("<f t=\"shared\" ref");
  const std::string masterF = xml.substr(at, xml.find("</f>", at) + 4 - at);
  ASSERT_TRUE(edit::ungroupSharedFormula(s, masterF, 1, 1));

  const auto text = [&](std::uint32_t row, std::uint32_t col) {
    const auto* e = s.edits.editOf(row, col);
    return e == nullptr ? std::string("(none)") : std::string(s.edits.textOf(*e));
  };
  EXPECT_EQ(text(1, 2), R"(<c r="B1"><f>D1*2</f><v>4</v></c>)");
  EXPECT_EQ(text(2, 1), R"(<c r="A2" s="3"><f>C2*2</f><v>6</v></c>)");
  EXPECT_EQ(text(1, 1), "(none)");  // the first cell is its writer's to rewrite
  EXPECT_EQ(text(2, 2), "(none)");  // another group
  EXPECT_EQ(text(3, 1), "(none)");  // a formula of its own
  EXPECT_EQ(text(3, 2), R"(<c r="B3"><v>1</v></c>)");
  EXPECT_EQ(text(4, 1), "(none)");  // outside the group's range
}

TEST(SharedFormulas, ABadRangeIsRefused) {
  edit::SheetEdits s;
  s.index = edit::SheetIndex::whole("<worksheet><sheetData/></worksheet>");
  ASSERT_TRUE(s.index.index());
  EXPECT_FALSE(edit::ungroupSharedFormula(s, R"(<f t="shared" ref="A1:?" si="0">1</f>)", 1, 1));
  EXPECT_FALSE(edit::ungroupSharedFormula(s, R"(<f t="shared" ref="A1:B2" si="0">1)", 1, 1));
}

}  // namespace
