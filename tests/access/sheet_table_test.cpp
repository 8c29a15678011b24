#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "access/csv_lines.h"
#include "access/sheet_grid.h"
#include "access/sheet_table.h"
#include "fixtures.h"

namespace {

using celdo::CellTable;
using celdo::CsvLines;
using celdo::getSheetContents;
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

// The lines stand for exactly the sheet's text, and a line is reported plain
// exactly when it is printable ASCII without "[" (then one column a byte).
void expectSheetText(const CsvLines& lines, const std::string& text) {
  EXPECT_EQ(joinedText(lines), text);
  std::string line;
  for (std::size_t i = 0; i < lines.lineCount(); ++i) {
    line.clear();
    lines.appendLine(i, line);
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '['; });
    EXPECT_EQ(lines.plainWidth(i), plain ? static_cast<int>(line.size()) : -1) << line;
  }
}

TEST(CsvLines, MakeTheSheetTextLineByLine) {
  const std::vector<Rows> grids = {
      {},
      {{}},
      {{"a"}},
      {{}, {}, {"", "", "v"}},
      {{"a,b", "say \"hi\"", "two\nlines"}, {}, {"x"}, {"[red]x", "tab\there", "\xE6\x9D\xB1", "cr\ronly"}},
      {{"=1+1", " padded ", "100%", "a]b"}, {"", "\"", ",", "\n"}},
  };
  for (const Rows& rows : grids) {
    const xlsx::Grid grid = xlsx::Grid::fromRows(rows);
    std::string text;
    celdo::appendCsv(text, grid);
    expectSheetText(CsvLines(CellTable::fromGrid(grid)), text);
  }
}

// Real workbooks, every sheet, values and formulas: held as a table and made
// line by line, each gives the same text as read whole.
TEST(CsvLines, MatchTheSheetTextsOfTheCorpus) {
  const char* shared = std::getenv("CELDO_SHARED_DIR");
  const std::filesystem::path files =
      std::filesystem::path(shared != nullptr && *shared != 0 ? shared : CELDO_SOURCE_DIR "/../shared") / "corpus" /
      "files";
  if (!std::filesystem::is_directory(files)) GTEST_SKIP() << "no workbook corpus at " << files;
  std::size_t sheets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(files)) {
    auto book = xlsx::Workbook::open(entry.path());
    if (!book) continue;
    for (const auto& name : book->sheetNames())
      for (const bool formula : {false, true}) {
        SCOPED_TRACE(entry.path().filename().string() + " " + name + (formula ? " formulas" : ""));
        const auto text = getSheetContents(*book, name, formula);
        auto table = readTable(*book, name, formula, {.repeats = celdo::Repeats::Recent});
        ASSERT_EQ(table.has_value(), text.has_value());
        if (!text) continue;
        expectSheetText(CsvLines(std::move(*table)), *text);
        ++sheets;
      }
  }
  EXPECT_GT(sheets, 300U);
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
      for (const int how : {0, 1, 2}) {
        // Alone, with helper threads, and with helpers adding to shared texts side by side.
        SCOPED_TRACE(name + (formula ? ", formulas" : "") + ", way " + std::to_string(how));
        const auto grid = getSheetData(*book, name, formula);
        ASSERT_TRUE(grid);
        auto table = readTable(
            *book, name, formula,
            {.helpers = how > 0, .texts = how == 2 ? std::make_shared<celdo::SharedTexts>() : nullptr, .adders = 3});
        ASSERT_TRUE(table);
        EXPECT_EQ(rowsOf(*table), grid->toRows());
        EXPECT_EQ(table->width(), grid->width());
        expectSheetText(CsvLines(std::move(*table)), *getSheetContents(*book, name, formula));
      }
  EXPECT_FALSE(readTable(*book, "Nope", false, {.helpers = true}));
}

}  // namespace
