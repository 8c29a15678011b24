// A big sheet read in pieces has its texts rendered on worker threads; what
// reaches the caller must be what the one-thread read gives, cell for cell,
// including where it stops and what error it ends with.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support.h"
#include "system.h"
#include "xlsx/workbook.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WorkbookParts;
using testsupport::writeZip;

constexpr int kRows = 12000;
constexpr int kOddRow = 11000;  // where a variant puts its odd cell, well past the first batches

// Cells of every kind and style and hyperlinks after the cells; when
// `mixed`, an inline string and shared and array formulas in every row,
// otherwise only cells in the plain shape (which the workers parse
// themselves), laid out over lines, with an empty row now and then.
// `oddRow`, when given, stands in for the start tag of row kOddRow.
std::string sheetXml(const std::string& oddCell, bool mixed = true, const std::string& oddRow = "") {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    if (!mixed && r % 500 == 7) {
      x += "\n <row r=\"" + n + "\" spans=\"1:1\"/>";
      continue;
    }
    if (!mixed) x += "\n ";
    x += r == kOddRow && !oddRow.empty() ? oddRow : "<row r=\"" + n + "\">";
    x += "<c r=\"A" + n + "\"><v>" + n + "</v></c>";
    x += "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) + "</v></c>";
    x += "<c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(r * 1.25) + "</v></c>";
    x += "<c r=\"D" + n + "\" s=\"2\"><v>" + std::to_string(40000 + r) + ".25</v></c>";
    x += "<c r=\"E" + n + "\" t=\"d\" s=\"2\"><v>2024-03-01T06:00:00</v></c>";
    x += "<c r=\"F" + n + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
    x += "<c r=\"G" + n + "\" t=\"e\"><v>#N/A</v></c>";
    if (mixed) {
      x += "<c r=\"H" + n + "\" t=\"inlineStr\"><is><t>a&amp;b " + n + "</t></is></c>";
      if (r == 1)
        x += "<c r=\"I1\"><f t=\"shared\" ref=\"I1:I" + std::to_string(kRows) + "\" si=\"0\">A1*2</f><v>2</v></c>";
      else
        x += "<c r=\"I" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(2 * r) + "</v></c>";
      if (r % 1000 == 0)
        x += "<c r=\"J" + n + "\"><f t=\"array\" ref=\"J" + n + ":K" + std::to_string(r + 1) +
             "\">A1:B2</f><v>1</v></c>";
    } else {
      // Shared formulas: one group down the whole sheet, and one begun afresh every 1000 rows.
      if (r == 1)
        x += "<c r=\"I1\"><f t=\"shared\" ref=\"I1:I" + std::to_string(kRows) + "\" si=\"0\">A1*2</f><v>2</v></c>";
      else
        x += "<c r=\"I" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(2 * r) + "</v></c>";
      const std::string si = std::to_string(1 + r / 1000);
      if (r % 1000 == 0)
        x += "<c r=\"J" + n + "\"><f t=\"shared\" ref=\"J" + n + ":J" + std::to_string(r + 999) + "\" si=\"" + si +
             "\">A" + n + "&amp;B1</f><v>1</v></c>";
      else if (r > 1000)
        x += "<c r=\"J" + n + "\"><f si=\"" + si + "\" t=\"shared\"/></c>";
    }
    x += "<c r=\"L" + n + "\" s=\"1\"><v>1E+30</v></c><c r=\"M" + n +
         "\"><v>0.1000000000000000055511151231257827</v></c>";
    x += "<c r=\"N" + n + "\" t=\"str\"><f>\"x\"&amp;A" + n + "</f><v>x" + n + "</v></c>";
    x += "<c r=\"O" + n + "\"/>";
    if (r == kOddRow) x += oddCell;
    x += "</row>";
  }
  x += "</sheetData><hyperlinks><hyperlink ref=\"A2\" location=\"S!B3\"/></hyperlinks></worksheet>";
  return x;
}

// Everything a streamed read shows its caller, as text.
std::string outcome(const xlsx::Workbook& book, bool readAhead, const std::string* partXml, int stopAfter) {
  const xlsx::ReadOptions options{.formulas = true, .hyperlinks = true};
  std::string seen;
  int pieces = 0;
  // The last row start told when a piece is handed on: an editor passes the text on up to it.
  std::string reached;
  const xlsx::RowSink sink = [&](const xlsx::Sheet& piece, std::size_t first) {
    seen += "piece " + std::to_string(first) + " reached " + reached + "\n";
    seen += fuzz::pieceText(piece);
    return ++pieces != stopAfter;
  };
  xlsx::StreamSettings settings{.readAhead = readAhead};
  settings.rowStart = [&](std::uint32_t row, std::uint64_t at) {
    reached = std::to_string(row) + "@" + std::to_string(at);
  };
  auto end = partXml != nullptr ? book.streamSheet("S", options, sink, *partXml)
                                : book.streamSheet("S", options, sink, settings);
  if (!end) return seen + "error: " + end.error().message;
  seen += "stopped " + std::to_string(end->stopped) + " outOfOrder " + std::to_string(end->outOfOrder) + "\n";
  seen += "links " + std::to_string(end->rest.hyperlinks().size()) + "\nranges";
  for (std::size_t r = 0; r < kRows + 2; ++r)
    for (std::size_t c = 0; c < 12; ++c)
      if (end->rest.inComputedRange(r, c)) seen += " " + std::to_string(r) + ":" + std::to_string(c);
  const auto shape = book.sheetShape("S");
  if (!shape) return seen + "\nshape error: " + shape.error().message;
  return seen + "\nwidth " + std::to_string(shape->width) + " inOrder " + std::to_string(shape->inOrder);
}

TEST(SheetBatches, ThreadedReadsHandOnWhatTheOneThreadReadDoes) {
  const struct {
    const char* name;
    std::string oddCell;
    const char* ending;  // how the one-thread read ends, to show the case tests what it means to
    std::string oddRow = "";
  } cases[] = {
      {"plain", "", "stopped 0 outOfOrder 0"},
      {"bad shared string late", "<c r=\"P11000\" t=\"s\"><v>99</v></c>",
       "error: sheet S: shared string index 99 out of range"},
      {"bad reference late", "<c r=\"!1\"><v>1</v></c>", "error: sheet S: bad cell reference !1"},
      {"cell out of order late", "<c r=\"A5\"><v>1</v></c>", "stopped 0 outOfOrder 1"},
      {"broken markup late", "<c r=\"P11000\"><v>1</c>", "error: "},
      {"row number out of range late", "", "error: sheet S: row number out of range", "<row r=\"0\">"},
      // Only the plain sheet's rows are parsed by the workers; what they cannot take, the scan reads.
      {"inline string late", "<c r=\"P11000\" t=\"inlineStr\"><is><t>late</t></is></c>", "stopped 0 outOfOrder 0"},
      {"row without a number late", "<c><v>1</v></c><c><v>2</v></c>", "stopped 0 outOfOrder 0", "<row>"},
      {"row with quotes of the other kind", "", "stopped 0 outOfOrder 0", "<row r='11000'>"},
      {"a row end in a comment between rows", "", "stopped 0 outOfOrder 0", "<!-- </row> --><row r=\"11000\">"},
      // The scan places a cell outside any row after the last row's last cell, wherever that row was read.
      {"a cell outside a row late", "", "stopped 0 outOfOrder 0", "<x><c><v>1</v></c></x><row r=\"11000\">"},
      {"a row end in an attribute value", "<c r=\"P11000\" x=\"</row>\"><v>1</v></c>", "stopped 0 outOfOrder 0"},
      {"a row end in a text", "<c r=\"P11000\" t=\"str\"><v><![CDATA[</row><row r=\"2\">]]></v></c>",
       "stopped 0 outOfOrder 0"},
  };
  for (const auto& c : cases)
    for (const bool mixed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mixed ? ", mixed" : ", plain"));
      TempDir dir;
      WorkbookParts parts;
      parts.sheets.push_back({"S", ""});
      parts.sharedStrings = {"zero", "one", "two"};
      parts.styles =
          "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts>"
          "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"4\"/><xf numFmtId=\"164\"/></cellXfs>";
      auto entries = parts.build();
      const std::string xml = sheetXml(c.oddCell, mixed, c.oddRow);
      ASSERT_GT(xml.size(), std::size_t{5} << 20);  // big enough for the workers to take part
      entries["xl/worksheets/sheet1.xml"] = xml;
      writeZip(dir / "book.xlsx", entries);
      auto book = xlsx::Workbook::open(dir / "book.xlsx");
      ASSERT_TRUE(book) << book.error().message;
      for (const int stopAfter : {0, 3}) {
        for (const int mode : {0, 1, 2}) {
          SCOPED_TRACE("stop after " + std::to_string(stopAfter) + " pieces, mode " + std::to_string(mode));
          ScopedEnv threads("CELDO_THREADS", "1");
          const std::string one = outcome(*book, mode == 1, mode == 2 ? &xml : nullptr, stopAfter);
          threads.set("4");
          const std::string four = outcome(*book, mode == 1, mode == 2 ? &xml : nullptr, stopAfter);
          EXPECT_EQ(one, four);
          const std::string ending = stopAfter == 0 ? c.ending : "stopped 1";
          EXPECT_NE(one.find(ending), std::string::npos) << one.substr(one.size() - 300);
          // The texts themselves: a number, a shared string, a formatted number, an inline string, a moved formula.
          EXPECT_NE(four.find("\n2|two|2.50|"), std::string::npos);
          if (mixed) {
            EXPECT_NE(four.find("|a&b 2|4=A2*2|"), std::string::npos);
          } else if (stopAfter == 0) {
            // Shared formulas moved from a group begun in an earlier run of rows and from one in the same.
            EXPECT_NE(four.find("|4002=A2001*2|=A2001&B2|"), std::string::npos);
          }
        }
      }
    }
}

}  // namespace
