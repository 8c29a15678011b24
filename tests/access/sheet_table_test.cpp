#include <gtest/gtest.h>

#include "access/sheet_grid.h"
#include "access/sheet_table.h"
#include "fixtures.h"

namespace {

using celdo::CellTable;
using celdo::getSheetData;
using celdo::readTable;
using testsupport::TempDir;
using Rows = std::vector<std::vector<std::string>>;

Rows rowsOf(const CellTable& table) {
  Rows out(table.rowCount());
  for (std::size_t r = 0; r < out.size(); ++r)
    for (std::size_t c = 0; c < table.rowLength(r); ++c) out[r].emplace_back(table.cell(r, c));
  return out;
}

TEST(ReadTable, HoldsTheSheetGrid) {
  const TempDir dir;
  // Gaps between rows and cells, a trailing empty row element, formulas with
  // and without text, cells out of order (read whole), and a sheet long
  // enough to come in many pieces.
  std::string longSheet;
  for (int r = 1; r <= 6000; ++r)
    longSheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                 "\" t=\"inlineStr\"><is><t>row " + std::to_string(r % 700) + "</t></is></c>" +
                 (r % 5 == 0 ? "" : "<c r=\"C" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c>") +
                 "</row>";
  testsupport::WorkbookParts parts;
  parts.sheets = {
      {"Gaps",
       "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>b</t></is></c><c r=\"D2\"><v>4</v></c></row>"
       "<row r=\"5\"><c r=\"A5\"><v>1.5</v></c></row><row r=\"9\"/>"},
      {"Formulas",
       "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\" t=\"str\"><f>\"\"</f><v></v></c></row>"
       "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row>"},
      {"Disorder", "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
      {"Empty", ""},
      {"Long", longSheet},
  };
  testsupport::writeZip(dir / "parts.xlsx", parts.build());
  auto book = xlsx::Workbook::open(dir / "parts.xlsx");
  ASSERT_TRUE(book);
  for (const auto& [name, xml] : parts.sheets)
    for (const bool formula : {false, true})
      for (const bool helpers : {false, true}) {
        SCOPED_TRACE(name + (formula ? ", formulas" : "") + (helpers ? ", helpers" : ""));
        const auto grid = getSheetData(*book, name, formula);
        ASSERT_TRUE(grid);
        const auto table = readTable(*book, name, formula, helpers);
        ASSERT_TRUE(table);
        EXPECT_EQ(rowsOf(*table), grid->toRows());
        EXPECT_EQ(table->width(), grid->width());
      }
  EXPECT_FALSE(readTable(*book, "Nope", false, true));
}

}  // namespace
