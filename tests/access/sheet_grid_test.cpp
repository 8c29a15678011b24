/*
 * Checks how a grid becomes CSV text and how a worksheet becomes a grid. The first tests need no
 * file: they feed fields and small grids to the CSV functions. The rest open a workbook that the
 * fixture builds from sheet XML, and read it as values or as formulas, once as rows and once as
 * CSV.
 */
#include <gtest/gtest.h>

#include "access/sheet_grid.h"
#include "fixtures.h"

namespace {

using testsupport::TempDir;
using testsupport::WorkbookParts;
using Rows = std::vector<std::vector<std::string>>;

// A comma, a quote or a line feed brings quotes, and inner quotes are doubled, so a lone quote
// becomes four. The line feed is written as a backslash and an "n", which keeps a record on one
// line; a carriage return, a tab and outer spaces pass unchanged.
TEST(EscapeCSVField, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"cr\ronly", "cr\ronly"},
      {" tab\there \\ ", " tab\there \\ "},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(celdo::escapeCSVField(in), want) << in;
}

TEST(AppendCsv, PadsEveryLineToTheWidestRow) {
  std::string out;
  celdo::appendCsv(out, xlsx::Grid::fromRows({{}, {}, {"", "", "v"}}));
  EXPECT_EQ(out, ",,\n,,\n,,v\n");
  out.clear();
  // The empty third cell of the second row still counts towards the width, so "a" is followed by
  // two commas.
  celdo::appendCsv(out, xlsx::Grid::fromRows({{"a"}, {"b", "c,d", ""}, {}}));
  EXPECT_EQ(out, "a,,\nb,\"c,d\",\n,,\n");
  out.clear();
  // At a width of one there is no comma to write, and the empty row is a bare line end.
  celdo::appendCsv(out, xlsx::Grid::fromRows({{"x"}, {}}));
  EXPECT_EQ(out, "x\n\n");
  out.clear();
  celdo::appendCsv(out, xlsx::Grid());
  EXPECT_EQ(out, "");
}

TEST(WriteCsv, PiecesJoinToTheSameText) {
  Rows rows;
  for (int r = 0; r < 500; ++r) rows.push_back({std::to_string(r), r % 3 ? "x\"y" : "", "z"});
  const auto grid = xlsx::Grid::fromRows(rows);
  std::string whole, joined;
  celdo::appendCsv(whole, grid);
  int pieces = 0;
  // The whole text is 5388 bytes, so more than ten pieces shows that it is not handed on in one
  // go.
  celdo::writeCsv(
      grid, [&](std::string_view p) { joined += p, ++pieces; }, 256);
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 10);
}

// SetUp's ASSERT keeps the test body from running when the workbook does not open, so the tests
// may dereference book_. It is declared after dir_ and is therefore destroyed first.
class SheetGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkbookParts parts;
    parts.sheets.push_back({"Data",
                            "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>"
                            "<c r=\"C1\"><f>SUM(A1:B1)</f><v>3</v></c></row>"
                            "<row r=\"2\"><c r=\"B2\"><f>A2*2</f><v>0</v></c>"
                            "<c r=\"C2\"><f t=\"shared\" ref=\"C2:C3\" si=\"0\">A1&amp;\"\"</f><v>1</v></c></row>"
                            "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v></v></c></row>"});
    parts.sheets.push_back({"Only C3", "<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>v</t></is></c></row>"});
    parts.sheets.push_back(
        {"Blank", "<row r=\"1\"><c r=\"A1\" s=\"0\"/><c r=\"B1\" t=\"inlineStr\"><is><t/></is></c></row>"});
    testsupport::writeZip(dir_ / "book.xlsx", parts.build());
    auto book = xlsx::Workbook::open(dir_ / "book.xlsx");
    ASSERT_TRUE(book) << book.error().message;
    book_.emplace(std::move(*book));
  }
  TempDir dir_;
  std::optional<xlsx::Workbook> book_;
};

// C3 has a shared formula and an empty value, yet its row is there in both grids. The formula is
// stored at C2 as A1&"" and moves down one row for C3, giving A2&"". The sheet is found whatever
// the case of its name.
TEST_F(SheetGridTest, ValuesAndFormulasHaveTheSameShape) {
  auto values = celdo::getSheetData(*book_, "Data", false);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->toRows(), (Rows{{"1", "2", "3"}, {"", "0", "1"}, {"", "", ""}}));
  auto formulas = celdo::getSheetData(*book_, "data", true);
  ASSERT_TRUE(formulas);
  EXPECT_EQ(formulas->toRows(), (Rows{{"1", "2", "SUM(A1:B1)"}, {"", "A2*2", "A1&\"\""}, {"", "", "A2&\"\""}}));
  EXPECT_EQ(celdo::getSheetContents(*book_, "DATA", true).value(),
            "1,2,SUM(A1:B1)\n,A2*2,\"A1&\"\"\"\"\"\n,,\"A2&\"\"\"\"\"\n");
}

// "Blank" has just a styled cell and an empty string, and reads as an empty grid without an error,
// while an unknown or empty sheet name is an error.
TEST_F(SheetGridTest, ContentsOfSparseEmptyAndMissingSheets) {
  EXPECT_EQ(celdo::getSheetContents(*book_, "Only C3", false).value(), ",,\n,,\n,,v\n");
  EXPECT_EQ(celdo::getSheetContents(*book_, "Blank", false).value(), "");
  EXPECT_TRUE(celdo::getSheetData(*book_, "Blank", false)->empty());
  EXPECT_FALSE(celdo::getSheetData(*book_, "Nope", false));
  EXPECT_FALSE(celdo::getSheetContents(*book_, "Nope", true));
  EXPECT_FALSE(celdo::getSheetContents(*book_, "", false));
}

}  // namespace
