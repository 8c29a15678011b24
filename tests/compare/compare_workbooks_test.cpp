/*
 * Checks the comparison of two workbooks, from single grids and lists of sheet names up to whole
 * files. MemoryBook supplies sheets without touching the disk, CompareFiles does the same job with
 * .xlsx files it has written, and expectTabs sets the resulting titles and texts beside the
 * expected ones. Where literal texts would cover too little, a second way to the result serves as
 * the model: wholeTab, built on referenceAlign, for random grids, and a one-thread run for runs
 * with more threads. Texts are compared exactly, so a change to marks, quoting or cell names shows
 * up here.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "access/sheet_grid.h"
#include "compare/compare_workbooks.h"
#include "compare/unified_diff_internal.h"
#include "fixtures.h"
#include "reference_align.h"

namespace celdo {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// An in-memory workbook; a sheet without rows (nullopt) cannot be read.
class MemoryBook : public SheetSource {
 public:
  MemoryBook(std::initializer_list<std::pair<const std::string, std::optional<Rows>>> sheets) : sheets_(sheets) {}
  // The map keeps its keys sorted, so the reversal hands out Prices, Notes, Data for the old book
  // of the worked example. The expected tabs come in ascending order, so the comparison has to
  // order the names itself.
  [[nodiscard]] std::vector<std::string> sheetNames() const override {
    std::vector<std::string> names;
    for (const auto& entry : sheets_) names.push_back(entry.first);
    std::reverse(names.begin(), names.end());  // workbook order need not be sorted
    return names;
  }
  // An unknown name and a sheet stored as nullopt both come back as a failure, not as an empty
  // grid. The formula flag makes no difference here.
  [[nodiscard]] Result<xlsx::Grid> grid(const std::string& name, bool /*formula*/) const override {
    const auto it = sheets_.find(name);
    if (it == sheets_.end() || !it->second) return fail("unreadable sheet " + name);
    return xlsx::Grid::fromRows(*it->second);
  }

 private:
  std::map<std::string, std::optional<Rows>> sheets_;
};

// Aligned by rows, the header, a1 and b2 pair up and c3 is inserted. With the added note column
// this gives the changed cells C1 (note), B2 (3 to 4), A3 and B3 (the c3 row) and C4 (ok), named
// by their place in the new grid.
const Rows kOldData = {{"id", "qty"}, {"a1", "3"}, {"b2", "5"}};
const Rows kNewData = {{"id", "qty", "note"}, {"a1", "4"}, {"c3", "1"}, {"b2", "5", "ok"}};

// Shared by the in-memory and the file test, so both sources must yield the same tabs. The order
// is the summary, the modified common sheets, the sheets found only in the old book, then those
// only in the new one. Short rows are padded with commas: q beside p,1 becomes "q,". One-sided
// tabs end in a newline, compared ones do not.
std::vector<sheetResult> workedExampleTabs() {
  return {
      {"Summary",
       "\n[Sheet Differences]\n\n[#56b4e9]+Costs[-]\n[#d55e00]-Notes[-]\n[#d55e00]-Prices[-]\n"
       "\n[Modified Sheets (Cell Differences)]\n\n[#f0e442]Data: C1, B2, A3, B3, C4[-]\n"},
      {"[#f0e442]Data[-]",
       "id,qty,[#56b4e9]+note[-]\na1,[#d55e00]-3[-] "
       "[#56b4e9]+4[-],\n[#56b4e9]+c3[-],[#56b4e9]+1[-],\nb2,5,[#56b4e9]+ok[-]"},
      {"[#d55e00]old.xlsx : Notes[-]", "n,\"x,y\"\n"},
      {"[#d55e00]old.xlsx : Prices[-]", "p,1\nq,\n"},
      {"[#56b4e9]new.xlsx : Costs[-]", "c\n"},
  };
}

// ASSERT_EQ leaves this function when the counts differ, which keeps the loop from indexing past
// the shorter list; the calling test goes on. Texts are taken through tabContent so that a tab
// holding lines made on demand can be set beside one written as a literal.
void expectTabs(const std::vector<sheetResult>& got, const std::vector<sheetResult>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].title, expected[i].title) << "tab " << i;
    EXPECT_EQ(tabContent(got[i]), tabContent(expected[i])) << "tab " << i;
  }
}

TEST(CompareSources, WorkedExample) {
  const MemoryBook oldBook{{"Data", kOldData}, {"Notes", Rows{{"n", "x,y"}}}, {"Prices", Rows{{"p", "1"}, {"q"}}}};
  const MemoryBook newBook{{"Costs", Rows{{"c"}}}, {"Data", kNewData}};
  expectTabs(compareSources(oldBook, newBook, "dir/old.xlsx", "new.xlsx", {}), workedExampleTabs());
}

// The tab text of a pair of grids written out whole from the reference
// alignment, the way the tab was once built before the viewer: the model
// that the lines made on demand must match byte for byte.
std::string wholeTab(const Rows& oldRows, const Rows& newRows) {
  // The tables are not const because shareTexts works on both. It has to run before the alignment,
  // since referenceAlign expects tables that share their texts.
  CellTable a = CellTable::fromGrid(xlsx::Grid::fromRows(oldRows));
  CellTable b = CellTable::fromGrid(xlsx::Grid::fromRows(newRows));
  shareTexts(a, b);
  // Columns are aligned by the same function, run over the transposed tables. Each pair holds an
  // old and a new index, with -1 on the side that has no counterpart.
  const Alignment rows = referenceAlign(a, b), cols = referenceAlign(transpose(a), transpose(b));
  // A missing row or column reads as an empty text, so the loop below needs no separate case for
  // insertions and removals.
  auto at = [](const CellTable& t, std::int64_t r, std::int64_t c) {
    return r < 0 || c < 0 ? std::string()
                          : std::string(t.cell(static_cast<std::size_t>(r), static_cast<std::size_t>(c)));
  };
  std::string out;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    // Separators go before each item but the first, so the text has no trailing newline or comma
    // of its own; a final comma means that the last cell is empty.
    if (p > 0) out += '\n';
    for (std::size_t q = 0; q < cols.size(); ++q) {
      if (q > 0) out += ',';
      const std::string was = at(a, rows[p].first, cols[q].first), now = at(b, rows[p].second, cols[q].second);
      // This also covers two empty texts: a blank cell in a removed row gets no mark. The removed
      // row x, blank, z therefore shows marks around x and z with nothing between the two commas.
      if (was == now) {
        out += escapeCSVField(was);
        continue;
      }
      // Quoting is applied before the marks are put around the text, so quotes end up inside them.
      // The space is written just when both an old and a new text are shown, as for 3 changed to
      // 4.
      if (!was.empty()) out += "[#d55e00]-" + escapeCSVField(was) + "[-]" + (now.empty() ? "" : " ");
      if (!now.empty()) out += "[#56b4e9]+" + escapeCSVField(now) + "[-]";
    }
  }
  return out;
}

TEST(CompareGrids, LinesMadeWhenShownMatchTheWholeTab) {
  // A fixed seed with plain remainders, instead of the library's distributions, gives the same
  // grids with any standard library, so a failing round can be repeated.
  std::mt19937 rng(31);
  // The texts cover CSV quoting, line breaks inside cells, brackets that resemble marks, and bytes
  // outside ASCII. "a" is listed twice to come up more often, which makes equal cells and
  // ambiguous alignments likelier.
  const std::vector<std::string> texts = {
      "", "a", "b", "a,b", "say \"hi\"", "two\nlines", "cr\r", "[red]", "[x]", "\xE6\x9D\xB1", "tab\tx", "1", "a"};
  // Gives 0 to 8 rows of 0 to 4 cells, so empty grids, empty rows and rows of unequal length all
  // occur.
  auto grid = [&] {
    Rows rows(rng() % 9);
    for (auto& row : rows) {
      row.resize(rng() % 5);
      for (auto& cell : row) cell = texts[rng() % texts.size()];
    }
    return rows;
  };
  for (int round = 0; round < 400; ++round) {
    const Rows oldRows = grid();
    // About one round in three compares unrelated grids; the others start from a copy of the old
    // one. Then about one cell in six is drawn again, and may by chance get its former text back.
    Rows newRows = rng() % 3 == 0 ? grid() : oldRows;
    for (auto& row : newRows)
      for (auto& cell : row)
        if (rng() % 6 == 0) cell = texts[rng() % texts.size()];
    SCOPED_TRACE(testing::PrintToString(oldRows) + " -> " + testing::PrintToString(newRows));
    // The thread count runs through 1, 2 and 3 while the expected text stays independent of it.
    const SheetDiff diff = compareGrids(xlsx::Grid::fromRows(oldRows), xlsx::Grid::fromRows(newRows), 1 + round % 3);
    EXPECT_EQ(joinedText(*diff.lines), wholeTab(oldRows, newRows));
    std::string line;
    for (std::size_t i = 0; i < diff.lines->lineCount(); ++i) {
      // appendLine adds to the string it is given, so the previous line has to be cleared first.
      line.clear();
      diff.lines->appendLine(i, line);
      const bool plain =
          std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '['; });
      EXPECT_EQ(diff.lines->plainWidth(i), plain ? static_cast<int>(line.size()) : -1) << line;
    }
  }
}

TEST(CompareGrids, MarksEveryDifferingCell) {
  struct Case {
    const char* what;
    Rows oldRows, newRows;
    std::string content;
    std::vector<std::string> cells;
  };
  // A cell is named by its new position, or by its old row if that row was removed. In "names can
  // repeat", a is removed from old row 1 and b is paired with c in new row 1, so both are called
  // A1. In "inserted column" the blank cell of row 2 differs from nothing, so B2 is not listed.
  const std::vector<Case> cases = {
      {"equal grids", {{"a", "b"}, {"c"}}, {{"a", "b"}, {"c"}}, "a,b\nc,", {}},
      {"one cell changed",
       {{"a", "b"}, {"c", "d"}},
       {{"a", "b"}, {"c", "e"}},
       "a,b\nc,[#d55e00]-d[-] [#56b4e9]+e[-]",
       {"B2"}},
      {"removed row named by its old row",
       {{"a", "b"}, {"x", "", "z"}, {"c", "d", "e"}},
       {{"a", "b"}, {"c", "d", "e"}},
       "a,b,\n[#d55e00]-x[-],,[#d55e00]-z[-]\nc,d,e",
       {"A2", "C2"}},
      {"names can repeat", {{"a"}, {"b"}}, {{"c"}}, "[#d55e00]-a[-]\n[#d55e00]-b[-] [#56b4e9]+c[-]", {"A1", "A1"}},
      {"escaped inside the marks",
       {{"x", "y,z"}},
       {{"x", "say \"hi\""}},
       "x,[#d55e00]-\"y,z\"[-] [#56b4e9]+\"say \"\"hi\"\"\"[-]",
       {"B1"}},
      {"inserted column",
       {{"k", "v"}, {"1", "2"}, {"3", "4"}},
       {{"k", "new", "v"}, {"1", "", "2"}, {"3", "n", "4"}},
       "k,[#56b4e9]+new[-],v\n1,,2\n3,[#56b4e9]+n[-],4",
       {"B1", "B3"}},
      {"exact comparison",
       {{"1", "a"}},
       {{"1.0", "A"}},
       "[#d55e00]-1[-] [#56b4e9]+1.0[-],[#d55e00]-a[-] [#56b4e9]+A[-]",
       {"A1", "B1"}},
      {"new sheet empty", {{"a"}}, {}, "[#d55e00]-a[-]", {"A1"}},
      {"both empty", {}, {}, "", {}},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1U, 2U}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const SheetDiff diff = compareGrids(xlsx::Grid::fromRows(c.oldRows), xlsx::Grid::fromRows(c.newRows), threads);
      EXPECT_EQ(joinedText(*diff.lines), c.content);
      EXPECT_EQ(diff.cells, c.cells);
      // The changed flag must agree with the list of names: it is set exactly when at least one
      // cell was named.
      EXPECT_EQ(diff.changed, !c.cells.empty());
    }
  }
}

TEST(SheetNameDifferences, KeptLines) {
  struct Case {
    std::vector<std::string> oldNames, newNames;
    std::string text;
  };
  // A removed name starting with two dashes, or an added one starting with two pluses, begins like
  // a diff header once its sign is in front, and leaves no line. An empty list facing a filled one
  // counts as a single empty name, hence the bare mark at the end; two empty lists give no text.
  const std::vector<Case> cases = {
      {{"Data", "Notes", "Prices"}, {"Costs", "Data"}, "[#56b4e9]+Costs[-]\n[#d55e00]-Notes[-]\n[#d55e00]-Prices[-]"},
      {{"A", "B"}, {"A", "B"}, ""},
      {{}, {}, ""},
      {{"--x", "a"}, {"++y", "a"}, ""},
      {{"--x", "b"}, {"++y", "c"}, "[#d55e00]-b[-]\n[#56b4e9]+c[-]"},
      {{}, {"S1", "T1"}, "[#56b4e9]+S1[-]\n[#56b4e9]+T1[-]\n[#d55e00]-[-]"},
      {{"S1", "T1"}, {}, "[#d55e00]-S1[-]\n[#d55e00]-T1[-]\n[#56b4e9]+[-]"},
      // Stretches between common names: old names of a stretch first, then new ones.
      {{"a", "c", "m", "x"},
       {"b", "c", "n", "x", "y"},
       "[#d55e00]-a[-]\n[#56b4e9]+b[-]\n[#d55e00]-m[-]\n[#56b4e9]+n[-]\n[#56b4e9]+y[-]"},
  };
  // The labels p1 and p2 occur in none of the expected texts: header lines of the diff must not
  // reach the result.
  for (const auto& c : cases) EXPECT_EQ(sheetNameDifferences(c.oldNames, c.newNames, "p1", "p2"), c.text);
}

TEST(UnifiedDiff, HeadersHunksAndContext) {
  // Each line carries its own newline, as the diff text joins the lines without adding any.
  auto lines = [](std::initializer_list<const char*> list) {
    std::vector<std::string> out;
    for (const char* s : list) out.push_back(std::string(s) + "\n");
    return out;
  };
  // Equal inputs give an empty text, without even the two header lines.
  EXPECT_EQ(unifiedDiff(lines({"a", "b"}), lines({"a", "b"}), "x", "y"), "");
  // Expected texts as Python's difflib.unified_diff writes them.
  EXPECT_EQ(unifiedDiff(lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}),
                        lines({"1", "2", "3", "4", "X", "6", "7", "8", "9", "10", "11", "12", "13", "14"}), "x", "y"),
            "--- x\n+++ y\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n@@ -11,3 +11,4 @@\n 11\n 12\n 13\n+14\n");
  // Six equal lines between changes do not split the hunk.
  EXPECT_EQ(unifiedDiff(lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}),
                        lines({"1", "2", "3", "4", "X", "6", "7", "8", "9", "10", "11", "12"}), "x", "y"),
            "--- x\n+++ y\n@@ -2,10 +2,11 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n 9\n 10\n 11\n+12\n");
  // An empty side is written as position 0 with length 0, and a length of one is left out, so the
  // new side reads +1 and not +1,1.
  EXPECT_EQ(unifiedDiff({}, lines({"a"}), "x", "y"), "--- x\n+++ y\n@@ -0,0 +1 @@\n+a\n");
}

TEST(CompareSources, Outcomes) {
  const MemoryBook book{{"S", Rows{{"a", "b"}}}, {"T", Rows{{"t"}}}};
  // Without differences there is no tab at all, not even a summary; callers can tell equality by
  // the empty list.
  EXPECT_TRUE(compareSources(book, book, "a.xlsx", "a.xlsx", {}).empty());

  const MemoryBook changed{{"S", Rows{{"a", "c"}}}, {"T", Rows{{"t"}}}};
  // The summary holds just the sections that have something to say. T is equal on both sides and
  // appears nowhere.
  expectTabs(compareSources(book, changed, "a.xlsx", "b.xlsx", {}),
             {{"Summary", "\n[Modified Sheets (Cell Differences)]\n\n[#f0e442]S: B1[-]\n"},
              {"[#f0e442]S[-]", "a,[#d55e00]-b[-] [#56b4e9]+c[-]"}});

  // A renamed sheet is not recognised as such: T counts as removed and U as added. The titles show
  // the file names without their directories x/ and y/.
  const MemoryBook renamed{{"S", Rows{{"a", "b"}}}, {"U", Rows{{"u"}}}};
  expectTabs(compareSources(book, renamed, "x/a.xlsx", "y/b.xlsx", {}),
             {{"Summary", "\n[Sheet Differences]\n\n[#d55e00]-T[-]\n[#56b4e9]+U[-]\n"},
              {"[#d55e00]a.xlsx : T[-]", "t\n"},
              {"[#56b4e9]b.xlsx : U[-]", "u\n"}});
}

TEST(CompareSources, NameOption) {
  const MemoryBook oldBook{{"S", Rows{{"a"}}}, {"T", Rows{{"t"}}}};
  const MemoryBook newBook{{"S", Rows{{"a"}}}, {"T", Rows{{"t2"}}}, {"N", Rows{{"n"}}}};
  // With a name given, the other sheets are left out of account: S is equal, so the result is
  // empty although T differs and N is new.
  EXPECT_TRUE(compareSources(oldBook, newBook, "o.xlsx", "n.xlsx", {.name = "S"}).empty());
  // A named sheet found in one book gets its own tab alone, without a summary.
  expectTabs(compareSources(oldBook, newBook, "o.xlsx", "d/n.xlsx", {.name = "N"}),
             {{"[#56b4e9]n.xlsx : N[-]", "n\n"}});
  expectTabs(compareSources(oldBook, newBook, "o.xlsx", "n.xlsx", {.name = "T"}),
             {{"Summary", "\n[Modified Sheets (Cell Differences)]\n\n[#f0e442]T: A1[-]\n"},
              {"[#f0e442]T[-]", "[#d55e00]-t[-] [#56b4e9]+t2[-]"}});
  // The lower-case s shows that sheet names are matched with regard to case, as S exists in both
  // books.
  for (const char* missing : {"Z", "s"}) {
    expectTabs(compareSources(oldBook, newBook, "o.xlsx", "n.xlsx", {.name = missing}),
               {{"Summary", std::string("\nSheet ") + missing + " does not exist in either file."}});
  }
}

TEST(CompareSources, UnreadableSheets) {
  // A common sheet unreadable on one side is skipped silently; a one-sided
  // sheet that cannot be read still gets its tab, empty.
  const MemoryBook oldBook{{"S", std::nullopt}, {"T", Rows{{"t"}}}};
  const MemoryBook newBook{{"S", Rows{{"s"}}}, {"T", Rows{{"t"}}}};
  EXPECT_TRUE(compareSources(oldBook, newBook, "o.xlsx", "n.xlsx", {}).empty());
  const MemoryBook extra{{"S", Rows{{"s"}}}, {"T", Rows{{"t"}}}, {"U", std::nullopt}};
  // newBook plays the old side here. U is listed in the summary although reading it fails, because
  // its name comes from sheetNames and not from its grid.
  expectTabs(compareSources(newBook, extra, "o.xlsx", "n.xlsx", {}),
             {{"Summary", "\n[Sheet Differences]\n\n[#56b4e9]+U[-]\n"}, {"[#56b4e9]n.xlsx : U[-]", ""}});
}

// The same through real files.
class CompareFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, so the tests do not share this object.
  testsupport::TempDir dir;
};

TEST_F(CompareFiles, WorkedExample) {
  testsupport::writeSimpleWorkbook(dir / "old.xlsx",
                                   {{"Data", kOldData}, {"Notes", {{"n", "x,y"}}}, {"Prices", {{"p", "1"}, {"q"}}}});
  testsupport::writeSimpleWorkbook(dir / "new.xlsx", {{"Costs", {{"c"}}}, {"Data", kNewData}});
  const std::string oldPath = (dir / "old.xlsx").string(), newPath = (dir / "new.xlsx").string();
  // Full paths go in, yet the tab titles are expected to show just old.xlsx and new.xlsx, the same
  // as for the in-memory books.
  expectTabs(compareExcelFiles(oldPath, newPath, {}), workedExampleTabs());
  EXPECT_TRUE(compareExcelFiles(oldPath, oldPath, {}).empty());
}

// A missing file and a file that is no workbook are reported alike, as one summary tab naming the
// path just as it was passed in, directories included.
TEST_F(CompareFiles, FailuresComeBackAsSummary) {
  testsupport::writeSimpleWorkbook(dir / "a.xlsx", {{"S", {{"1"}}}});
  testsupport::writeFile(dir / "text.xlsx", "not a workbook");
  const std::string good = (dir / "a.xlsx").string(), missing = (dir / "missing.xlsx").string(),
                    text = (dir / "text.xlsx").string();
  expectTabs(compareExcelFiles(missing, good, {}), {{"Summary", "\nError opening file " + missing}});
  expectTabs(compareExcelFiles(good, text, {}), {{"Summary", "\nError opening file " + text}});
  expectTabs(compareExcelFiles(good, good, {.name = "Nope"}),
             {{"Summary", "\nSheet Nope does not exist in either file."}});
}

TEST_F(CompareFiles, SheetWithoutItsPartIsSkipped) {
  testsupport::WorkbookParts parts;
  parts.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"},
                  {"T", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>t</t></is></c></row>"}};
  auto entries = parts.build();
  testsupport::writeZip(dir / "full.xlsx", entries);
  // The workbook still declares S, but the part with its cells is gone: the sheet has a name and
  // no readable grid, like nullopt in a MemoryBook.
  entries.erase("xl/worksheets/sheet1.xml");
  testsupport::writeZip(dir / "broken.xlsx", entries);
  const std::string full = (dir / "full.xlsx").string(), broken = (dir / "broken.xlsx").string();
  // S is common to both files but unreadable in one, so it is skipped; T is equal, which leaves
  // nothing to report.
  EXPECT_TRUE(compareExcelFiles(full, broken, {}).empty());

  testsupport::writeZip(dir / "only.xlsx", parts.build());
  testsupport::writeSimpleWorkbook(dir / "t.xlsx", {{"T", {{"t"}}}});
  // The one-sided sheet S cannot be read in broken.xlsx: its tab comes with empty content.
  expectTabs(compareExcelFiles(broken, (dir / "t.xlsx").string(), {}),
             {{"Summary", "\n[Sheet Differences]\n\n[#d55e00]-S[-]\n"}, {"[#d55e00]broken.xlsx : S[-]", ""}});
}

// Two threads even for the tiny books of these tests.
CompareOptions withThreads(unsigned threads) {
  // Both limits must be zero for tiny books to get helpers: with the default limits one-cell
  // sheets stay on the calling thread, whatever the thread count, as the last test checks.
  CompareOptions options;
  options.threads = threads;
  options.parallelFrom = 0;
  options.helpersFrom = 0;
  return options;
}

// The tabs must not depend on how many threads read the books.
std::vector<sheetResult> filesWith(unsigned threads, const std::string& oldPath, const std::string& newPath) {
  return compareExcelFiles(oldPath, newPath, withThreads(threads));
}

TEST_F(CompareFiles, OneAndTwoThreadsGiveTheSameTabs) {
  // Several sheets on each side, one of them a few thousand rows apart, one unreadable.
  Rows bigOld = {{"id", "name", "n"}}, bigNew = {{"id", "name", "n"}};
  // Rows 7, 57, 107 and so on are left out of the new sheet, 60 in all. In the kept rows the third
  // column differs unless r is a multiple of 13: for r = 2 it is 14 % 13 = 1 against 2.
  for (int r = 0; r < 3000; ++r) {
    bigOld.push_back({std::to_string(r), "item " + std::to_string(r % 97), std::to_string(r * 7 % 13)});
    if (r % 50 != 7) bigNew.push_back({std::to_string(r), "item " + std::to_string(r % 97), std::to_string(r % 13)});
  }
  testsupport::writeSimpleWorkbook(dir / "old.xlsx", {{"Big", bigOld}, {"Data", kOldData}, {"Notes", {{"n"}}}});
  testsupport::writeSimpleWorkbook(dir / "new.xlsx", {{"Big", bigNew}, {"Costs", {{"c"}}}, {"Data", kNewData}});
  testsupport::writeFile(dir / "text.xlsx", "not a workbook");
  testsupport::WorkbookParts parts;
  parts.sheets = {{"Data", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"}};
  auto entries = parts.build();
  entries.erase("xl/worksheets/sheet1.xml");
  testsupport::writeZip(dir / "broken.xlsx", entries);
  const auto path = [&](const char* name) { return (dir / name).string(); };

  const std::vector<std::pair<std::string, std::string>> pairs = {
      {path("old.xlsx"), path("new.xlsx")},      {path("new.xlsx"), path("old.xlsx")},
      {path("old.xlsx"), path("old.xlsx")},      {path("broken.xlsx"), path("new.xlsx")},
      {path("missing.xlsx"), path("text.xlsx")},  // both fail: the first is named, as when read in turn
      {path("text.xlsx"), path("missing.xlsx")}, {path("old.xlsx"), path("text.xlsx")},
  };
  for (const auto& [oldPath, newPath] : pairs) {
    SCOPED_TRACE(oldPath + " vs " + newPath);
    // The one-thread result is the yardstick for this pair, so the loop proves agreement between
    // thread counts but not the texts themselves; the literal checks after it fix those for the
    // failures.
    const auto one = filesWith(1, oldPath, newPath);
    expectTabs(filesWith(2, oldPath, newPath), one);
    expectTabs(filesWith(8, oldPath, newPath), one);
    // Every tab made line by line as shown, not whole: the same texts.
    CompareOptions lines = withThreads(8);
    lines.linesFrom = 0;
    const auto made = compareExcelFiles(oldPath, newPath, lines);
    expectTabs(made, one);
    // Starts at 1 because tab 0 is the summary, which need not have lines. Equal or unopenable
    // books give no tab or a single one, and the loop body does not run.
    for (std::size_t i = 1; i < made.size(); ++i) EXPECT_NE(made[i].lines, nullptr) << made[i].title;
  }
  // With two threads the second file may fail before the first. The old path must still be the one
  // named, whichever kind of failure it has.
  expectTabs(filesWith(2, path("missing.xlsx"), path("text.xlsx")),
             {{"Summary", "\nError opening file " + path("missing.xlsx")}});
  expectTabs(filesWith(2, path("text.xlsx"), path("missing.xlsx")),
             {{"Summary", "\nError opening file " + path("text.xlsx")}});
  const auto big = filesWith(2, path("old.xlsx"), path("new.xlsx"));
  // Summary, Big, Data, Notes from the old book and Costs from the new one. The assertion also
  // guards the access to big[1].
  ASSERT_EQ(big.size(), 5U);
  EXPECT_EQ(big[1].title, "[#f0e442]Big[-]");
}

// Notes which thread read each sheet.
class ThreadNotingBook : public MemoryBook {
 public:
  using MemoryBook::MemoryBook;
  // The lock is held during the read as well, so reads of one book follow one another even when
  // several threads ask for sheets.
  [[nodiscard]] Result<xlsx::Grid> grid(const std::string& name, bool formula) const override {
    const std::lock_guard lock(mutex_);
    readers_.insert(std::this_thread::get_id());
    return MemoryBook::grid(name, formula);
  }
  [[nodiscard]] std::set<std::thread::id> readers() const {
    const std::lock_guard lock(mutex_);
    return readers_;
  }

 private:
  // Both members are mutable because grid and readers are const, and grid must still lock and
  // record.
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> readers_;
};

// The cells of a table as nested rows, to set beside a grid's.
TEST(CompareTables, ManyWritersGiveTheSameTab) {
  // Long enough for the tab text to be written by several threads.
  Rows oldRows, newRows;
  // Counted while the rows are built, independently of the comparison. The value 99 differs from
  // any r % 7, so the 13 rows with r % 11000 == 1 give one name each. The 16 removed rows have a
  // blank third cell and give two each, which makes 45.
  std::size_t names = 0;  // a changed cell each, and each text of a removed row
  for (int r = 0; r < 140000; ++r) {
    oldRows.push_back({"r" + std::to_string(r), std::to_string(r % 7), r % 3 == 0 ? "x,y" : ""});
    names += r % 11000 == 1 ? 1 : 0;
    if (r % 9000 == 5) {
      names += r % 3 == 0 ? 3 : 2;
      continue;
    }
    newRows.push_back({"r" + std::to_string(r), std::to_string(r % 11000 == 1 ? 99 : r % 7), r % 3 == 0 ? "x,y" : ""});
  }
  CellTable oldTable = CellTable::fromGrid(xlsx::Grid::fromRows(oldRows));
  CellTable newTable = CellTable::fromGrid(xlsx::Grid::fromRows(newRows));
  // Must come before the moves below: once behind pointers to const, the tables can no longer be
  // changed, and both runs compare the very same input.
  shareTexts(oldTable, newTable, 4);
  auto oldShared = std::make_shared<const CellTable>(std::move(oldTable));
  auto newShared = std::make_shared<const CellTable>(std::move(newTable));
  const SheetDiff one = compareTables(oldShared, newShared, 1);
  const SheetDiff four = compareTables(oldShared, newShared, 4);
  EXPECT_TRUE(one.changed);
  // The one-thread run is checked against the independent count first, so that agreement with the
  // four-thread run cannot hide an error common to both.
  EXPECT_EQ(one.cells.size(), names);
  EXPECT_EQ(joinedText(*four.lines), joinedText(*one.lines));
  EXPECT_EQ(four.cells, one.cells);
  EXPECT_EQ(four.changed, one.changed);
}

TEST(CompareSources, TwoThreadsReadTheOldBookBesideTheNewOne) {
  for (const unsigned threads : {1U, 2U}) {
    const ThreadNotingBook oldBook{{"A", Rows{{"a"}}}, {"B", Rows{{"b"}}}, {"C", std::nullopt}};
    const ThreadNotingBook newBook{{"A", Rows{{"a2"}}}, {"B", Rows{{"b"}}}, {"C", Rows{{"c"}}}};
    const auto tabs = compareSources(oldBook, newBook, "o.xlsx", "n.xlsx", withThreads(threads));
    expectTabs(tabs, {{"Summary", "\n[Modified Sheets (Cell Differences)]\n\n[#f0e442]A: A1[-]\n"},
                      {"[#f0e442]A[-]", "[#d55e00]-a[-] [#56b4e9]+a2[-]"}});
    const std::set<std::thread::id> here = {std::this_thread::get_id()};
    // The new book is read by the calling thread with either thread count; just the reading of the
    // old book moves to a helper.
    EXPECT_EQ(newBook.readers(), here);
    // One helper thread per sheet pair, never the caller.
    if (threads == 1) {
      EXPECT_EQ(oldBook.readers(), here);
    } else {
      // Checks for the caller's absence, not for a certain number of ids: different sheets may be
      // read by different helpers.
      EXPECT_FALSE(oldBook.readers().contains(std::this_thread::get_id()));
    }
  }
  // Sheets too small to be worth a second thread stay on this one.
  const ThreadNotingBook oldBook{{"A", Rows{{"a"}}}}, newBook{{"A", Rows{{"b"}}}};
  // Leaves the size limits at their defaults, unlike withThreads, so two allowed threads alone
  // must not start a helper for one-cell sheets.
  CompareOptions options;
  options.threads = 2;
  EXPECT_EQ(compareSources(oldBook, newBook, "o.xlsx", "n.xlsx", options).size(), 2U);
  EXPECT_EQ(oldBook.readers(), std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace celdo
