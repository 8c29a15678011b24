/*
 * Holds the streamed CSV text of a sheet against the text made from its whole grid. One helper
 * does the comparing for each sheet it is given, and the tests differ in where the sheets come
 * from: hand-written XML with awkward cells, a large generated sheet, and workbook files on disk.
 * The last test does not compare text but checks what happens when the receiver asks for no more.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "access/sheet_grid.h"
#include "access/sheet_stream.h"
#include "fixtures.h"

namespace {

using testsupport::TempDir;
using testsupport::WorkbookParts;

// The streamed text must be the whole-grid text byte for byte, however the
// work is split: one thread or two, nothing held back or everything.
void expectSameText(const xlsx::Workbook& book, const std::string& sheet) {
  for (const bool formulas : {false, true}) {
    // The reference for the eight streamed runs that follow: two thread counts by four hold sizes.
    const auto whole = celdo::getSheetContents(book, sheet, formulas);
    for (const unsigned threads : {1u, 2u}) {
      // Holding 0, 1 or 300 bytes lets the limit fall early in a longer text, while 32 << 20 is
      // 33,554,432 bytes, far more than the hand-written sheets give.
      for (const std::size_t hold : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{32} << 20}) {
        std::string streamed;
        const auto ok = celdo::streamSheetContents(book, sheet, formulas,
                                                   [&](std::string_view piece) {
                                                     streamed += piece;
                                                     // True asks for the next piece; the last test
                                                     // returns false here to stop.
                                                     return true;
                                                   },
                                                   {.threads = threads, .holdBytes = hold});
        // Names the combination in a failure message, since the loops would otherwise hide which
        // run went wrong.
        const std::string how = sheet + (formulas ? " formulas" : " values") + " threads " + std::to_string(threads) +
                                " hold " + std::to_string(hold);
        // Both ways must succeed or fail together. A failed ASSERT leaves just this helper, so the
        // calling test goes on to its next sheet.
        ASSERT_EQ(ok.has_value(), whole.has_value()) << how << (ok ? "" : ok.error().message);
        if (!whole) {
          // A sheet that cannot be read must not have sent a single byte, even when nothing was to
          // be held back, because a receiver could not take it back.
          EXPECT_EQ(streamed, "") << how;
          continue;
        }
        EXPECT_EQ(streamed, *whole) << how;
      }
    }
  }
}

// The text goes into the XML as it is, so a caller must escape markup itself. An empty `ref` gives
// an empty r attribute, as "No refs" wants.
std::string inlineCell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(StreamSheetContents, MatchesTheWholeGridTextOnAwkwardSheets) {
  WorkbookParts parts;
  // Style 1 has the number format ";;;", whose sections are all empty, so a number in that style
  // shows nothing.
  parts.styles =
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\";;;\"/></numFmts>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs>";
  // Index 0 is the empty text that G1 of "Hidden width" points to; the other two need quoting in
  // CSV.
  parts.sharedStrings = {"", "shared, with comma", "say \"hi\""};
  // Lines are padded to the widest row, which makes streaming hard: in "Gaps" the cell D5 sets
  // four columns, so the blank first line already needs three commas although row 5 has not been
  // reached. The sheets with rows or cells out of order also break the assumption that what has
  // been read so far is final.
  const std::vector<std::pair<std::string, std::string>> sheets = {
      {"Gaps", "<row r=\"2\">" + inlineCell("B2", "b") + "</row><row r=\"5\">" + inlineCell("D5", "d") +
                   "</row><row r=\"7\"><c r=\"A7\" s=\"0\"/></row>"},
      // Cells that render empty are absent, also right of every present cell.
      {"Hidden width",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"F1\" s=\"1\"><v>5</v></c>"
       "<c r=\"G1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c></row>"},
      {"Formulas",
       "<row r=\"1\"><c r=\"A1\"><f>SUM(B1:C1)</f><v></v></c><c r=\"B1\" t=\"s\"><v>2</v></c></row>"
       "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" ref=\"C2:C4\" si=\"0\">A2*2</f><v>4</v></c></row>"
       "<row r=\"4\"><c r=\"C4\"><f t=\"shared\" si=\"0\"/><v>8</v></c></row>"},
      {"Rows out of order",
       "<row r=\"3\">" + inlineCell("A3", "three") + "</row><row r=\"1\">" + inlineCell("C1", "one") + "</row>"},
      {"Cells out of order", "<row r=\"1\">" + inlineCell("C1", "c") + inlineCell("A1", "a") + "</row>"},
      {"Twice", "<row r=\"1\">" + inlineCell("A1", "first") + inlineCell("A1", "second") + "</row>"},
      // Out of order only among cells that turn out absent.
      {"Absent out of order", "<row r=\"2\">" + inlineCell("B2", "x") + "</row><row r=\"1\"><c r=\"A1\"/></row>"},
      {"Empty", ""},
      {"No refs",
       "<row>" + inlineCell("", "a") + "<c t=\"inlineStr\"><is><t>b</t></is></c></row><row><c><v>2</v></c></row>"},
  };
  for (const auto& s : sheets) parts.sheets.push_back(s);
  // Damaged: its text must not go out in part, whatever is held.
  parts.sheets.push_back(
      {"Damaged", "<row r=\"1\">" + inlineCell("A1", "a") + "</row><row r=\"2\"><c r=\"!!\"/></row>"});
  TempDir dir;
  auto entries = parts.build();
  testsupport::writeZip(dir / "book.xlsx", entries);
  auto book = xlsx::Workbook::open(dir / "book.xlsx");
  ASSERT_TRUE(book) << book.error().message;
  for (const auto& s : sheets) expectSameText(*book, s.first);
  // The first row is good and the bad reference comes in the second, so there is already text that
  // could have gone out when the damage is met.
  expectSameText(*book, "Damaged");
  // No sheet has this name, so this takes the failing path from the start.
  expectSameText(*book, "Missing");
}

TEST(StreamSheetContents, MatchesTheWholeGridTextOnABigSheetWithGaps) {
  // Big enough for many pieces and for the width pass to run on its own thread.
  std::mt19937 rng(7);
  // The generator has a fixed seed, so a failure comes back on the next run.
  std::string xml;
  for (int r = 1; r <= 40000; ++r) {
    if (rng() % 7 == 0) continue;  // an absent row
    xml += "<row r=\"" + std::to_string(r) + "\">";
    // Rows have up to six columns, but row 31000 may reach twelve, so the width may be settled
    // only deep in the sheet. Column L is the furthest, which is why one letter is enough for the
    // reference below.
    const int cols = 1 + static_cast<int>(rng() % (r == 31000 ? 12 : 6));
    for (int c = 0; c < cols; ++c) {
      // Leaves gaps within rows, and now and then a row element without a cell.
      if (rng() % 4 == 0) continue;
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      if (c % 2 == 0)
        xml += "<c r=\"" + ref + "\"><v>" + std::to_string(rng() % 100000) + ".25</v></c>";
      else
        xml += inlineCell(ref, "t" + std::to_string(rng() % 1000) + (rng() % 9 == 0 ? ",q" : ""));
    }
    xml += "</row>";
  }
  // A styled cell without a value, far below the last data row: both ways must agree on whether it
  // adds lines.
  xml += "<row r=\"50000\"><c r=\"B50000\" s=\"0\"/></row>";
  WorkbookParts parts;
  parts.sheets.push_back({"Big", xml});
  TempDir dir;
  testsupport::writeZip(dir / "big.xlsx", parts.build());
  auto book = xlsx::Workbook::open(dir / "big.xlsx");
  ASSERT_TRUE(book) << book.error().message;
  expectSameText(*book, "Big");
}

TEST(StreamSheetContents, RealWorkbooksFromEveryProducer) {
  const std::filesystem::path source(CELDO_SOURCE_DIR);
  // The fixtures, and the conformance suites' workbooks when they lie beside the checkout.
  std::vector<std::filesystem::path> books;
  for (const auto& entry : std::filesystem::directory_iterator(source / "tests" / "fixtures"))
    if (entry.path().extension() == ".xlsx") books.push_back(entry.path());
  // Counted before the optional workbooks are added, so that those cannot make up for missing
  // fixtures.
  const std::size_t fixtures = books.size();
  if (const auto suites = testsupport::sharedDir() / "conformance"; std::filesystem::is_directory(suites))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(suites))
      if (entry.path().extension() == ".xlsx") books.push_back(entry.path());
  for (const auto& path : books) {
    auto book = xlsx::Workbook::open(path);
    ASSERT_TRUE(book) << path;
    // Each sheet goes through all sixteen streamed runs, so a large workbook added to these
    // folders costs time accordingly.
    for (const auto& name : book->sheetNames()) expectSameText(*book, name);
  }
  // Without this the test would pass on a folder with no workbooks, as the loop above would have
  // nothing to compare.
  EXPECT_GE(fixtures, 4u);
}

TEST(StreamSheetContents, AReaderThatGoesAwayStopsTheReading) {
  std::string xml;
  // Each row gives 15 bytes of CSV, 450,000 in all, so there is plenty left to send after the
  // first piece.
  for (int r = 1; r <= 30000; ++r)
    xml += "<row r=\"" + std::to_string(r) + "\">" + inlineCell("A" + std::to_string(r), "some text here") + "</row>";
  WorkbookParts parts;
  parts.sheets.push_back({"S", xml});
  TempDir dir;
  testsupport::writeZip(dir / "s.xlsx", parts.build());
  auto book = xlsx::Workbook::open(dir / "s.xlsx");
  ASSERT_TRUE(book);
  for (const unsigned threads : {1u, 2u}) {
    int calls = 0;
    // Refuses the first piece with nothing held back, on one thread and on two.
    const auto ok = celdo::streamSheetContents(*book, "S", false,
                                               [&](std::string_view) {
                                                 ++calls;
                                                 return false;
                                               },
                                               {.threads = threads, .holdBytes = 0});
    // A receiver that stops is no error, so the result is still a success.
    EXPECT_TRUE(ok);
    // After the refusal the sink must not be called again, also when a second thread is at work.
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
