/*
 * Runs the grep command on workbooks built for each test and compares its full output, line order
 * included. One fixture workbook, with a chart sheet between two cell sheets, serves the tests on
 * values, formulas and hyperlinks. The others write their own files for folder searches, links,
 * fatal errors and output that nobody reads. Most go through the grep helper, which captures what
 * runGrep prints; one starts the real program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/run.h"
#include "fixtures.h"
#include "system.h"

namespace celdo {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WorkbookParts;

using testsupport::native;
using testsupport::utf8;

// Runs the command with standard output sent to a file, as a redirect would.
testsupport::Captured grep(const std::string& pattern, const std::string& path, GrepOptions options = {}) {
  return testsupport::captureStdout([&] { return runGrep({pattern, path}, options); });
}

// Ends each entry with a line break, as the command does. A cell's own line break stays inside its
// entry, so one hit can cover two lines of output.
std::string lines(const std::vector<std::string>& each) {
  std::string all;
  for (const auto& l : each) all += l + "\n";
  return all;
}

// The text goes into the XML as it is, so it must not hold characters such as & or < that need
// escaping there. The preserve attribute keeps spaces at its ends.
std::string inlineCell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text + "</t></is></c>";
}

// Sheet "My Sheet": A1 text, C1 a formula with its cached 6, B3 TOTAL, an
// empty row 2 and a styled empty cell in row 5 that is not part of the grid.
const std::string kCells = "<row r=\"1\">" + inlineCell("A1", "xxabcxx") +
                           "<c r=\"C1\"><f>SUM(A2:A3)</f><v>6</v></c></row>"
                           "<row r=\"3\">" +
                           inlineCell("B3", "TOTAL") + inlineCell("C3", "two\nlines") +
                           "</row><row r=\"5\"><c r=\"D5\" s=\"0\"/></row>";

// Sheet "Links": hyperlinks of both kinds, one with both, ranges and a dangling id.
const std::string kLinkCells =
    "<row r=\"1\">" + inlineCell("A1", "site") + "</row><row r=\"2\">" + inlineCell("B2", "jump") + "</row>";
// In the expected output, A1 and C3 come first for their external targets, then B2 and C3 for
// their locations. C3 has both, so it's listed twice, each time with the external target. The
// range D1:E2 and the cell E2 inside it give no line.
const std::string kHyperlinks =
    "<hyperlinks>"
    "<hyperlink ref=\"A1\" r:id=\"rId1\"/>"
    "<hyperlink ref=\"B2\" location=\"'My Sheet'!A1\"/>"
    "<hyperlink ref=\"C3\" r:id=\"rId2\" location=\"Top\"/>"
    "<hyperlink ref=\"D1:E2\" r:id=\"rId1\"/>"
    "<hyperlink ref=\"E2\" location=\"Hidden\"/>"
    "<hyperlink ref=\"F1\" r:id=\"rId9\"/>"
    "</hyperlinks>";
// Defines rId1 and rId2 only, which is what leaves the rId9 of F1 dangling.
const std::string kLinkRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
    "Target=\"https://example.com/zeum\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
    "Target=\"other.xlsx\" TargetMode=\"External\"/>"
    "</Relationships>";

// Returns void because ASSERT_NE needs that. A text that isn't found fails the test with its name,
// instead of quietly leaving the fixture without the change; the failure ends only this helper,
// not its caller.
void replaceOnce(std::string& s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

// My Sheet, a chart sheet, then Links.
void writeFixture(const fs::path& file) {
  fs::create_directories(file.parent_path());
  WorkbookParts parts;
  parts.sheets = {{"My Sheet", kCells}, {"Links", kLinkCells}};
  auto e = parts.build();
  // Links is the second sheet given to the builder, so its part is sheet2.xml. The hyperlinks
  // element has to come after sheetData in a worksheet.
  replaceOnce(e["xl/worksheets/sheet2.xml"], "</sheetData>", "</sheetData>" + kHyperlinks);
  e["xl/worksheets/_rels/sheet2.xml.rels"] = kLinkRels;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Placed before Links in the workbook's list, since the search follows that order and not the
  // numbers of the parts. The id rIdC leads through the relationship added next to the chart
  // sheet's part.
  replaceOnce(e["xl/workbook.xml"], "<sheet name=\"Links\"",
              "<sheet name=\"Chart 1\" sheetId=\"9\" r:id=\"rIdC\"/><sheet name=\"Links\"");
  replaceOnce(
      e["xl/_rels/workbook.xml.rels"], "</Relationships>",
      "<Relationship Id=\"rIdC\" Type=\"" + rel + "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/></Relationships>");
  replaceOnce(e["[Content_Types].xml"], "</Types>",
              "<Override PartName=\"/xl/chartsheets/sheet1.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml\"/></Types>");
  e["xl/chartsheets/sheet1.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<chartsheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
      rel + "\"><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews></chartsheet>";
  testsupport::writeZip(file, e);
}

class GrepWorkbook : public ::testing::Test {
 protected:
  void SetUp() override { writeFixture(book_); }
  TempDir dir_;
  // Declared after dir_ because members are initialized in order of declaration and this path is
  // made from dir_.
  const std::string book_ = utf8(dir_ / "book.xlsx");
  // Expected in every search of this workbook, whatever the pattern: the chart sheet has no rows
  // to read, yet the search goes on and the status stays 0.
  std::string chart() const { return "Error getting rows from sheet Chart 1 in file " + book_; }
  std::string hit(const std::string& sheet, const std::string& rest) const { return book_ + " " + sheet + " " + rest; }
};

TEST_F(GrepWorkbook, CellsByValueOrFormula) {
  struct Case {
    std::string pattern;
    GrepOptions options;
    std::vector<std::string> expected;
  };
  // With this option C1 is tested as SUM(A2:A3) and no longer as its cached 6, so ^6$ finds
  // nothing.
  const GrepOptions formula{.formula = true};
  const Case cases[] = {
      {"abc", {}, {hit("My Sheet", "A1 [Value] xxabcxx")}},
      {"^abc$", {}, {}},
      {"total", {.ignoreCase = true}, {hit("My Sheet", "B3 [Value] TOTAL")}},
      {"total", {}, {}},
      {"^6$", {}, {hit("My Sheet", "C1 [Value] 6")}},
      // A formula cell is tested by its formula alone; other cells keep their value.
      {"^6$", formula, {}},
      {"SUM|xx", formula, {hit("My Sheet", "A1 [Value] xxabcxx"), hit("My Sheet", "C1 [Formula] SUM(A2:A3)")}},
      {"two", {}, {hit("My Sheet", "C3 [Value] two\nlines")}},
  };
  for (const auto& c : cases) {
    // The chart sheet's message comes after My Sheet's hits and before Links.
    auto expected = c.expected;
    // Adding the message at the end works only while no case has a hit in Links; such a hit would
    // have to follow it.
    expected.push_back(chart());
    const auto got = grep(c.pattern, book_, c.options);
    EXPECT_EQ(got.status, 0) << c.pattern;
    EXPECT_EQ(got.out, lines(expected)) << c.pattern;
  }
}

TEST_F(GrepWorkbook, EmptyMatchReportsEveryGridPositionAndNoMore) {
  // Only gaps before a row's last cell count as empty cells. Row 1 has A1 and C1, so B1 is
  // reported; row 3 starts at B3, so A3 is. Row 2 has no cells and gives nothing, and row 1 of
  // Links isn't filled up to the width of row 2, so B1 is missing there.
  const auto got = grep("^$", book_);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, lines({hit("My Sheet", "B1 [Value] "), hit("My Sheet", "A3 [Value] "), chart(),
                            hit("Links", "A2 [Value] ")}));
}

TEST_F(GrepWorkbook, HyperlinksOfBothKindsComeBeforeTheSheetsCells) {
  const GrepOptions links{.hyperlink = true};
  EXPECT_EQ(grep(".", book_, links).out,
            lines({hit("My Sheet", "A1 [Value] xxabcxx"), hit("My Sheet", "C1 [Value] 6"),
                   hit("My Sheet", "B3 [Value] TOTAL"), hit("My Sheet", "C3 [Value] two\nlines"), chart(),
                   hit("Links", "A1 [Hyperlink] https://example.com/zeum"), hit("Links", "C3 [Hyperlink] other.xlsx"),
                   hit("Links", "B2 [Hyperlink] 'My Sheet'!A1"), hit("Links", "C3 [Hyperlink] other.xlsx"),
                   hit("Links", "A1 [Value] site"), hit("Links", "B2 [Value] jump")}));
  // Empty targets (the dangling id) are never printed, even for an empty match.
  EXPECT_EQ(grep("^$", book_, links).out, lines({hit("My Sheet", "B1 [Value] "), hit("My Sheet", "A3 [Value] "),
                                                 chart(), hit("Links", "A2 [Value] ")}));
  // Ignoring case applies to link targets too: ZEUM matches the end of the address on A1, while
  // none of the cells hold it.
  EXPECT_EQ(grep("ZEUM", book_, {.ignoreCase = true, .hyperlink = true}).out,
            lines({chart(), hit("Links", "A1 [Hyperlink] https://example.com/zeum")}));
}

// Patterns without anchors are searched over the whole sheet at once; the
// same pattern with an always-empty "$|" branch is tested cell by cell. Both
// must report the same cells, also when a match would run across cells.
TEST(Grep, OnePassSearchAgreesWithCellByCell) {
  TempDir dir;
  const std::string book = utf8(dir / "b.xlsx");
  // Neighbouring cells are chosen so that their texts would match if they were simply joined: A1
  // ends in a and B1 starts with b. Empty cells, an empty row, a two-byte letter, a line break
  // inside a cell and an empty sheet are there for the same comparison.
  testsupport::writeSimpleWorkbook(dir / "b.xlsx", {{"S",
                                                     {{"xa", "bc", "", "abc", "b", "c"},
                                                      {"", "", "ca"},
                                                      {},
                                                      {"\xc3\xa9", "zz", "a\nb", "12"},
                                                      {"", "", "", "", "", "", "", "", "b"}}},
                                                    {"Empty", {}}});
  const std::string patterns[] = {"a",  "ab",     "a.*b", "b.*c", "c|x",     "\xc3\xa9", "",        "x*",
                                  "z+", "[0-9]+", "AB",   "\\pL", "(?s)a.b", ".",        "cab|bca", "q"};
  for (const auto& p : patterns) {
    for (const bool ignoreCase : {false, true}) {
      const auto onePass = grep(p, book, {.ignoreCase = ignoreCase});
      // The first group keeps a pattern such as cab|bca together, so that the added part applies
      // to both of its branches. That part can match the empty string, so it changes no result.
      const auto cellByCell = grep("(?:" + p + ")(?:$|)", book, {.ignoreCase = ignoreCase});
      EXPECT_EQ(onePass.out, cellByCell.out) << p;
    }
  }
  // Agreement alone would not show that both ways are right, so one result is spelled out. An a in
  // A1 and a b in B1 don't make a match, and the dot doesn't cross the line break in C4, which
  // leaves D1.
  EXPECT_EQ(grep("a.*b", book).out, lines({book + " S D1 [Value] abc"}));
}

TEST(Grep, FatalProblemsEndWithStatusOne) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  writeFixture(dir / "nested" / "sub" / "b.xlsx");
  // The first two cases have a bad pattern and a missing path, and only the pattern is reported,
  // so it's compiled first. The second shows that ignoring case puts (?i) in front of the pattern,
  // also in the message. In the last case the only workbook lies two folders down, out of reach
  // without the recursive option.
  const struct {
    std::string pattern, path;
    GrepOptions options;
    std::string out;
  } cases[] = {
      {"(abc", utf8(dir / "missing"), {}, "Error compiling regex: error parsing regexp: missing closing ): `(abc`"},
      {"(abc",
       utf8(dir / "missing"),
       {.ignoreCase = true},
       "Error compiling regex: error parsing regexp: missing closing ): `(?i)(abc`"},
      {"x", utf8(dir / "missing"), {}, "Error accessing path " + utf8(dir / "missing")},
      {"x", utf8(dir / "empty"), {.recursive = true}, "File not found."},
      {"x", utf8(dir / "nested"), {}, "File not found."},
  };
  for (const auto& c : cases) {
    const auto got = grep(c.pattern, c.path, c.options);
    EXPECT_EQ(got.status, 1) << c.path;
    EXPECT_EQ(got.out, c.out + "\n");
  }
}

TEST(Grep, FoldersListWorkbooksAndGoOnPastBrokenFiles) {
  TempDir dir;
  const fs::path root = dir / "books";
  fs::create_directories(root / "sub");
  testsupport::writeSimpleWorkbook(root / "a.xlsx", {{"S", {{"zeum"}}}});
  testsupport::writeFile(root / "b.xlsx", "not a zip");
  // A real workbook under another ending: the folder searches pass it over, while the search that
  // names it directly finds its cell.
  testsupport::writeSimpleWorkbook(root / "notes.txt", {{"S", {{"zeum"}}}});
  testsupport::writeSimpleWorkbook(root / "sub" / "c.XLSM", {{"T", {{"", "QUVI zeum"}}}});
  const std::string r = utf8(root);
  // The paths of a folder's workbooks come out with the system's separators.
  const std::vector<std::string> top = {native(r + "/a.xlsx") + " S A1 [Value] zeum",
                                        "Error opening file " + native(r + "/b.xlsx")};
  auto all = top;
  all.push_back(native(r + "/sub/c.XLSM") + " T B1 [Value] QUVI zeum");

  EXPECT_EQ(grep("zeum", r).out, lines(top));
  const auto deep = grep("zeum", r, {.recursive = true});
  // The broken b.xlsx gets a message in its place among the hits, but doesn't turn the status into
  // a failure.
  EXPECT_EQ(deep.status, 0);
  EXPECT_EQ(deep.out, lines(all));

  // A single file is searched whatever its name says, and shown as typed.
  EXPECT_EQ(grep("zeum", r + "/notes.txt").out, lines({r + "/notes.txt S A1 [Value] zeum"}));
}

// Followed only without --recursive, as any link to a folder (on Windows, a junction).
TEST(Grep, ALinkToAFolderIsFollowedOnlyWithoutRecursive) {
  TempDir dir;
  const fs::path root = dir / "books";
  testsupport::writeSimpleWorkbook(root / "a.xlsx", {{"S", {{"zeum"}}}});
  testsupport::writeFile(root / "b.xlsx", "not a zip");
  testsupport::writeSimpleWorkbook(root / "sub" / "c.XLSM", {{"T", {{"", "QUVI zeum"}}}});
  if (!testsupport::makeFolderLink(dir / "link", root)) GTEST_SKIP() << testsupport::kNoLinksHere;
  const std::string link = utf8(dir / "link");
  // QUVI is in the workbook below the link, so entering the link would have given a hit instead of
  // this message.
  EXPECT_EQ(grep("QUVI", link, {.recursive = true}).out, "File not found.\n");
  // The link is followed for one level only: c.XLSM in the subfolder holds zeum as well but isn't
  // listed.
  EXPECT_EQ(grep("zeum", link).out,
            lines({native(link + "/a.xlsx") + " S A1 [Value] zeum", "Error opening file " + native(link + "/b.xlsx")}));
}

// Through the program, so that the names also cross its command line (UTF-16
// on Windows) and come back in its output as UTF-8.
TEST(Grep, NonAsciiFolderAndFileNamesPassThroughTheProgram) {
  TempDir dir;
  const fs::path folder = dir / fs::path(u8"Übersicht 2026");
  testsupport::writeSimpleWorkbook(folder / fs::path(u8"報告.xlsx"), {{"Blatt", {{"zeum"}}}});
  testsupport::writeSimpleWorkbook(folder / fs::path(u8"Ärger") / fs::path(u8"naïve.xlsm"), {{"S", {{"", "zeum"}}}});
  const std::string f = utf8(folder);
  const auto found = testsupport::runCeldo({"grep", "-r", "zeum", f});
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.status, 0);
  // Ä starts with byte 0xC3 and 報 with 0xE5, so the workbook in the subfolder comes before the one
  // at the top.
  EXPECT_EQ(found.out, lines({native(f + "/Ärger/naïve.xlsm") + " S B1 [Value] zeum",
                              native(f + "/報告.xlsx") + " Blatt A1 [Value] zeum"}));
  // The option stands after the pattern here and still counts, since ZEUM is found in lower case.
  const auto one = testsupport::runCeldo({"grep", "ZEUM", "-i", f + "/報告.xlsx"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, f + "/報告.xlsx Blatt A1 [Value] zeum\n");
}

TEST(Grep, ClosedOutputEndsQuietly) {
  TempDir dir;
  // Both cells of a row contain "me", which makes 40000 hits to write.
  std::vector<std::vector<std::string>> rows(20000, {"match me", "and me"});
  testsupport::writeSimpleWorkbook(dir / "big.xlsx", {{"S", rows}});
  const auto pipe = testsupport::makePipe();
  // The reading end is closed before the search starts, so its output has no reader from the first
  // write on. The command must still return 0.
  testsupport::closeFd(pipe.fds[0]);
  const int status = testsupport::withStdoutOn(pipe.fds[1], [&] {
    return runGrep({"me", utf8(dir / "big.xlsx")}, {});
  });
  testsupport::closeFd(pipe.fds[1]);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace celdo
