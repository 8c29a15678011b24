/*
 * Builds small spreadsheet packages as maps from part name to XML, writes them to a temporary
 * directory, opens them through xlsx::Workbook and compares the result with hand-worked rows,
 * formulas, links and errors. Most tests let WorkbookParts build the plain parts and then
 * overwrite or splice in only the part under test, so that a failure points at one piece of XML.
 * openParts and readRows carry the usual path from entries to display texts and throw where a test
 * expects success. Tests that expect a failure call open or readSheet directly, and the level at
 * which the error appears matters: damage to a sheet part has to leave the workbook itself
 * openable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "xlsx/workbook.h"

namespace {

using testsupport::TempDir;
using testsupport::WorkbookParts;
using testsupport::writeFile;
using testsupport::writeZip;
using Rows = std::vector<std::vector<std::string>>;

// Main namespace for the parts these tests write out by hand, such as the shared strings and the
// prefixed sheet.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Only the common beginning of the relationship types: a test appends the last step itself, for
// example "/hyperlink" or "/sharedStrings".
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Returns a value, so it cannot use the ASSERT macros, which need a void function; a failed open
// is thrown instead and ends the test with the library's message. The result is moved out because
// *book names an object that would otherwise be copied.
xlsx::Workbook openParts(const TempDir& dir, const std::map<std::string, std::string>& entries) {
  writeZip(dir / "book.xlsx", entries);
  auto book = xlsx::Workbook::open(dir / "book.xlsx");
  if (!book) throw std::runtime_error(book.error().message);
  return std::move(*book);
}

// Reads with default options, so formulas and hyperlinks are left out and only display texts are
// compared. A test about a sheet that must fail has to call readSheet itself, since the error is
// thrown here.
Rows readRows(const xlsx::Workbook& book, const std::string& sheet) {
  auto s = book.readSheet(sheet);
  if (!s) throw std::runtime_error(s.error().message);
  return s->grid().toRows();
}

// Row 1 takes one cell through each type, row 2 takes texts through each way of escaping
// characters. In C2, _x000D_ becomes a carriage return, while _x005F_ becomes an underscore and
// the result is not decoded a second time, so the text ends in _x0041_ and not in A.
TEST(WorkbookRead, CellTypesGiveTheirDisplayTexts) {
  TempDir dir;
  WorkbookParts parts;
  parts.sheets.push_back(
      {"S",
       "<row r=\"1\">"
       "<c r=\"A1\" t=\"s\"><v>0</v></c>"
       "<c r=\"B1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
       "<c r=\"C1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t xml:space=\"preserve\"> line</t></r></is></c>"
       "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"b\"><v>0</v></c>"
       "<c r=\"F1\" t=\"e\"><v>#DIV/0!</v></c>"
       "<c r=\"G1\"><v>0.30000000000000004</v></c>"
       "<c r=\"H1\"><v>1E+20</v></c>"
       "<c r=\"I1\" t=\"n\"><v>-12.5</v></c>"
       "</row>"
       "<row r=\"2\">"
       "<c r=\"A2\" t=\"s\"><v>1</v></c>"
       "<c r=\"B2\" t=\"inlineStr\"><is><t>&lt;&#65;&#x42;&gt;&quot;&apos;&amp;</t></is></c>"
       "<c r=\"C2\" t=\"inlineStr\"><is><t>a_x000D_b_x005F_x0041_</t></is></c>"
       "<c r=\"D2\" t=\"inlineStr\"><is><t><![CDATA[<raw&>]]></t></is></c>"
       "</row>"});
  // The shared strings are given as raw XML, because rich and phonetic runs are the point here.
  // Index 0 is the plain string used by A1 and index 1 the rich one used by A2.
  auto entries = parts.build();
  // Rich runs are joined; phonetic runs are not part of the text.
  entries["xl/sharedStrings.xml"] = "<sst xmlns=\"" + kMain +
                                    "\"><si><t>plain</t></si>"
                                    "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and not</t></r>"
                                    "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh><phoneticPr fontId=\"1\"/></si></sst>";
  // The reader reaches the shared strings through the workbook's relationships, so a part put in
  // by hand needs its relationship too. It goes in just before the closing tag to keep the XML
  // well formed.
  entries["xl/_rels/workbook.xml.rels"].insert(
      entries["xl/_rels/workbook.xml.rels"].find("</Relationships>"),
      "<Relationship Id=\"rIdS\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>");
  const auto book = openParts(dir, entries);
  // G1 stores 0.30000000000000004 and shows 0.3, so a number is not simply echoed as stored, while
  // 1E+20 keeps its exponent form.
  EXPECT_EQ(readRows(book, "S"), (Rows{{"plain", "ab", "in line", "TRUE", "FALSE", "#DIV/0!", "0.3", "1E+20", "-12.5"},
                                       {"Bold and not", "<AB>\"'&", "a\rb_x0041_", "<raw&>"}}));
}

// Pins down which cells count as present, since these alone decide how many rows the grid has and
// how long each row is. Empty rows before a present cell are kept as empty vectors, and gaps to
// the left of one are filled with empty strings.
TEST(WorkbookRead, GridShapeFollowsPresentCells) {
  TempDir dir;
  WorkbookParts parts;
  // Only C3 has a value; D3 is styled but empty; row 5 has an empty-valued cell only.
  parts.sheets.push_back({"Only C3",
                          "<row r=\"3\"><c r=\"C3\"><v>7</v></c><c r=\"D3\" s=\"0\"/></row>"
                          "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t></t></is></c></row>"});
  // Rows and cells without r take the next position; a formula with an empty result is present.
  parts.sheets.push_back({"No refs",
                          "<row><c><v>1</v></c><c><v>2</v></c></row><row/>"
                          "<row><c r=\"B3\"><v>3</v></c><c><v>4</v></c></row>"
                          "<row r=\"5\"><c r=\"C5\" t=\"str\"><f>\"\"</f><v></v></c></row>"});
  // Cells out of order and a cell stored twice (the last one wins).
  parts.sheets.push_back({"Disorder",
                          "<row r=\"2\"><c r=\"B2\"><v>22</v></c></row>"
                          "<row r=\"1\"><c r=\"C1\"><v>13</v></c><c r=\"A1\"><v>11</v></c></row>"
                          "<row r=\"2\"><c r=\"B2\"><v>99</v></c></row>"});
  // A present cell with an empty result, then a cell out of order.
  parts.sheets.push_back({"Disorder formula",
                          "<row r=\"2\"><c r=\"C2\" t=\"str\"><f>\"\"</f><v></v></c></row>"
                          "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
  parts.sheets.push_back({"Empty", ""});
  // Some producers write a prefix on every element.
  parts.sheets.push_back({"Prefixed", ""});
  auto entries = parts.build();
  // The number in the part name follows the order of the push_back calls: "Prefixed" is the sixth
  // sheet. Adding a sheet ahead of it means changing this name as well, or another sheet is
  // overwritten.
  entries["xl/worksheets/sheet6.xml"] =
      "<x:worksheet xmlns:x=\"" + kMain +
      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c></x:row>"
      "</x:sheetData></x:worksheet>";
  const auto book = openParts(dir, entries);
  // C3 lies in the third row and third column, hence two empty rows and two empty texts before the
  // 7. The styled D3 does not lengthen the row, and the empty inline string in A5 does not add
  // rows 4 and 5.
  EXPECT_EQ(readRows(book, "Only C3"), (Rows{{}, {}, {"", "", "7"}}));
  // The bare row element still takes up row 2, so the next one is row 3, where the cell after B3
  // falls in C3. C5 holds a formula with an empty result, which counts as present and gives row 5
  // three empty texts.
  EXPECT_EQ(readRows(book, "No refs"), (Rows{{"1", "2"}, {}, {"", "3", "4"}, {}, {"", "", ""}}));
  // B2 is stored as 22 and later as 99, and the later value stands although row 1 came between
  // them.
  EXPECT_EQ(readRows(book, "Disorder"), (Rows{{"11", "", "13"}, {"", "99"}}));
  // C2 has no text to show, yet its presence must survive the reordering that the late A1 causes;
  // if it were lost, the second row would vanish.
  EXPECT_EQ(readRows(book, "Disorder formula"), (Rows{{"1"}, {"", "", ""}}));
  EXPECT_TRUE(readRows(book, "Empty").empty());
  EXPECT_EQ(readRows(book, "Prefixed"), (Rows{{"", "p"}}));
}

// A shared formula is written once, at the first cell of its group, and the other cells name only
// its si number. Their formulas are made by shifting the references by the distance from that
// first cell, here B2 with A2*2.
TEST(WorkbookRead, FormulasIncludingSharedOnes) {
  TempDir dir;
  WorkbookParts parts;
  parts.sheets.push_back({"F",
                          "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>SUM(A1:A2)</f><v>3</v></c></row>"
                          "<row r=\"2\"><c r=\"A2\"><v>2</v></c>"
                          "<c r=\"B2\"><f t=\"shared\" ref=\"B2:C3\" si=\"0\">A2*2</f><v>4</v></c>"
                          "<c r=\"C2\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
                          "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>0</v></c>"
                          "<c r=\"D3\"><f t=\"array\" ref=\"D3:D4\">A1:A2&lt;2</f><v>1</v></c></row>"});
  const auto book = openParts(dir, parts.build());
  auto plain = book.readSheet("F");
  ASSERT_TRUE(plain);
  // Positions are zero-based with the row first, so (0, 1) is B1.
  EXPECT_EQ(plain->formula(0, 1), "");  // formulas are kept only on request
  // The name is given in lower case on purpose, as lookup ignores case.
  auto sheet = book.readSheet("f", {.formulas = true});
  ASSERT_TRUE(sheet) << sheet.error().message;
  EXPECT_EQ(sheet->formula(0, 1), "SUM(A1:A2)");
  EXPECT_EQ(sheet->formula(1, 1), "A2*2");
  // C2 is one column right of B2, so A2*2 becomes B2*2. B3 below it is one row down and becomes
  // A3*2.
  EXPECT_EQ(sheet->formula(1, 2), "B2*2");
  EXPECT_EQ(sheet->formula(2, 1), "A3*2");
  // An array formula is returned as written at its own cell, with the &lt; decoded.
  EXPECT_EQ(sheet->formula(2, 3), "A1:A2<2");
  EXPECT_EQ(sheet->formula(0, 0), "");
  // Asking for formulas must not change the display texts.
  EXPECT_EQ(sheet->grid().toRows(), plain->grid().toRows());
}

// Most cells are read by a quick path that knows the usual spelling; any
// other spelling goes through the full tokenizer. Both must agree, on good
// cells and on bad ones. Spaces around "=" are legal XML that only the
// tokenizer accepts, so they make the second spelling.
TEST(WorkbookRead, CellsReadTheSameWhateverTheirSpelling) {
  // Cells without a reference follow on from the one before, so row 3 starts with A3, B3 and C3
  // and then jumps to F3. The row without a number is row 4, and row 2 comes after it to force a
  // cell out of order. J3 gives its style twice, and the expected 1/1/1900 shows that the second,
  // the date style, is used; the first would give 1.00.
  const std::string cells =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>2.5</v></c><c r=\"C1\" s=\"1\"/>"
      "<c r=\"D1\" s=\"2\" t=\"n\" cm=\"1\"><v>45292</v></c><c r=\"E1\"><f>SUM(A2:B2)</f><v>3</v></c>"
      "<c r=\"F1\" t=\"str\"><f>A1&amp;\"&lt;\"</f><v>x&amp;y&#10;z\r\nw</v></c></row>"
      "<row r=\"3\"><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c><c t=\"inlineStr\"><is><t>in</t></is></c>"
      "<c r=\"F3\" t=\"str\"><v>a_x000D_b</v></c><c r=\"G3\"><f t=\"shared\" ref=\"G3:H3\" si=\"0\">F3</f><v>0</v></c>"
      "<c r=\"H3\"><f t=\"shared\" si=\"0\"/><v>0</v></c><c r=\"I3\"><v></v></c><c r=\"J3\" s=\"1\" "
      "s=\"2\"><v>1</v></c>"
      "</row><row><c><v>7</v></c><c r=\"C4\"><f>A4</f></c></row>"
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&amp;b </t></is></c>"
      "<c r=\"B5\" t=\"inlineStr\"><is><r><t>x</t></r><r><t>y</t></r></is></c>"
      "<c r=\"C5\" t=\"inlineStr\"><is><t>p</t><rPh sb=\"0\" eb=\"1\"><t>q</t></rPh></is></c>"
      "<c r=\"D5\" t=\"inlineStr\"><is><t>a_x0041_</t></is></c><c r=\"E5\" t=\"inlineStr\"><is><t></t></is></c>"
      "<c r=\"F5\" t=\"inlineStr\"><v>7</v><is><t>v</t></is></c></row>";
  WorkbookParts parts;
  parts.sharedStrings = {"zero", "one"};
  // A cell's s is a position in cellXfs: 0 is General, 1 is the custom 0.00 and 2 is the built-in
  // date format 14.
  parts.styles =
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/></cellXfs>";
  // Puts spaces around the equals sign of each attribute, turning r="A1" into r = "A1". It works
  // on bare text, so a cell text or formula holding an equals sign directly before a quote would
  // be changed too; the samples have none.
  auto spaced = [](std::string xml) {
    // The replacement is four characters long, so the search resumes just behind the opening
    // quote.
    for (std::size_t at = xml.find("=\""); at != std::string::npos; at = xml.find("=\"", at + 4))
      xml.replace(at, 2, " = \"");
    return xml;
  };
  // The expected sheet, then what each spelling reads.
  const Rows want{{"one", "2.50", "", "1/1/2024", "3", "x&y\nz\nw"},
                  {"", "zero"},
                  {"TRUE", "#N/A", "in", "", "", "a\rb", "0", "0", "", "1/1/1900"},
                  {"7", "", ""},
                  {" a&b ", "xy", "p", "aA", "", "v"}};
  // The same expectations run for both spellings, so a difference between the two paths fails one
  // of the turns.
  for (const std::string& xml : {cells, spaced(cells)}) {
    TempDir dir;
    // Only the sheet is replaced; the shared strings and styles set above serve each turn,
    // including the bad cells further down.
    parts.sheets = {{"S", xml}};
    const auto book = openParts(dir, parts.build());
    auto sheet = book.readSheet("S", {.formulas = true});
    ASSERT_TRUE(sheet) << sheet.error().message << "\n" << xml;
    EXPECT_EQ(sheet->grid().toRows(), want) << xml;
    EXPECT_EQ(sheet->formula(0, 4), "SUM(A2:B2)");
    EXPECT_EQ(sheet->formula(0, 5), "A1&\"<\"");
    // H3 is one column right of G3, where the group starts with F3, so its formula becomes G3.
    EXPECT_EQ(sheet->formula(2, 7), "G3");
    // C4 has a formula and no value at all, yet it still counts as present, which is why row 4 is
    // expected to be three cells wide.
    EXPECT_EQ(sheet->formula(3, 2), "A4");
  }
  // Bad cells fail the sheet in either spelling.
  for (const std::string bad :
       {"<row><c r=\"1A\"><v>1</v></c></row>", "<row><c r=\"A1\"><v>&bogus;</v></c></row>",
        "<row><c r=\"A1\"><f>&#0;</f><v>1</v></c></row>", "<row><c r=\"A1\" t=\"s\"><v>9</v></c></row>",
        "<row><c r=\"A1\"><v>1</v></row>", "<row><c r=\"A1\"r=\"B1\"><v>1</v></c></row>",
        "<row><c r=\"XFE1\"><v>1</v></c></row>"}) {
    // The samples cover a malformed reference, an unknown entity, a forbidden character reference,
    // an index past the two shared strings, a missing end tag, attributes with no space between
    // them, and XFE, one column past the last column XFD.
    for (const std::string& xml : {bad, spaced(bad)}) {
      TempDir dir;
      parts.sheets = {{"S", xml}};
      const auto book = openParts(dir, parts.build());
      // Formulas are not asked for here, so the bad character inside the f element has to be
      // noticed even when its text is not kept. The workbook itself must open, since openParts
      // would throw otherwise.
      EXPECT_FALSE(book.readSheet("S")) << xml;
    }
  }
}

// Shared strings too have a quick path for the usual spelling; white space
// between <si> and <t> is legal and sends every string through the tokenizer.
TEST(WorkbookRead, SharedStringsReadTheSameWhateverTheirSpelling) {
  // Each pair holds the XML of one string and the text it must give. The position in this list is
  // also the string's index in the table, so entries can be added without touching the cells.
  const std::vector<std::pair<std::string, std::string>> strings{
      {"<si><t>plain</t></si>", "plain"},
      {"<si><t xml:space=\"preserve\"> lead</t></si>", " lead"},
      {"<si><t>a &amp; b&#x41;</t></si>", "a & bA"},
      {"<si><t>x\r\ny</t></si>", "x\ny"},
      {"<si><t>_x0041_&amp;_x005F_x0041_</t></si>", "A&_x0041_"},
      {"<si><t></t></si>", ""},
      {"<si><t/></si>", ""},
      {"<si><r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r><rPh><t>PH</t></rPh></si>", "rich"},
      {"<si><t><![CDATA[<c>]]></t></si>", "<c>"}};
  std::string sst = "<sst xmlns=\"" + kMain + "\">", cells = "<row r=\"1\">";
  Rows want{{}};
  // Builds the table, the row of cells and the expected texts side by side, so the i-th cell
  // always points at the i-th string.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    sst += strings[i].first;
    cells += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    want[0].push_back(strings[i].second);
  }
  sst += "</sst>";
  cells += "</row>";
  // Breaks the line after each opening si tag. The search may resume at the same place because the
  // replaced text no longer matches the pattern.
  auto spaced = [](std::string xml) {
    for (std::size_t at = xml.find("<si><"); at != std::string::npos; at = xml.find("<si><", at))
      xml.replace(at, 5, "<si>\n <");
    return xml;
  };
  WorkbookParts parts;
  // The text itself is not used: the loops below overwrite the shared strings part. Unlike in the
  // first test, no relationship is added by hand.
  parts.sharedStrings = {"placeholder"};
  parts.sheets = {{"S", cells}};
  auto entries = parts.build();
  for (const std::string& xml : {sst, spaced(sst)}) {
    TempDir dir;
    entries["xl/sharedStrings.xml"] = xml;
    const auto book = openParts(dir, entries);
    EXPECT_EQ(readRows(book, "S"), want) << xml;
  }
  for (const std::string bad : {"<sst><si><t>&bogus;</t></si></sst>", "<sst><si><t>a</t></sj></sst>"}) {
    for (const std::string& xml : {bad, spaced(bad)}) {
      TempDir dir;
      entries["xl/sharedStrings.xml"] = xml;
      const auto book = openParts(dir, entries);
      // The workbook still opens with a damaged string table; the error comes out when a sheet
      // that needs the strings is read.
      EXPECT_FALSE(book.readSheet("S")) << xml;
    }
  }
}

// Written without WorkbookParts, because the places and names of the parts are what is being
// tested. Each step has to come from a relationship: package to workbook, then workbook to sheets.
TEST(WorkbookRead, PackageFoundThroughRelationships) {
  TempDir dir;
  // Workbook in an unusual place, part names in another case, an absolute
  // sheet target and the strict namespaces.
  const std::string strictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  // The entries are stored in lower case while the relationships say Book/WB.XML and
  // /Data/one.xml, so parts are found only if names are matched without regard to case.
  std::map<std::string, std::string> e;
  e["[Content_Types].xml"] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  e["_rels/.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r1\" Type=\"" +
      strictRel +
      "/officeDocument\" Target=\"Book/WB.XML\"/>"
      "</Relationships>";
  // Three kinds of target: /Data/one.xml counts from the package root, ../charts/c.xml counts from
  // the workbook's folder and leads to /charts/c.xml, and missing.xml leads to no entry.
  e["book/_rels/wb.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"" +
      strictRel +
      "/worksheet\" Target=\"/Data/one.xml\"/>"
      "<Relationship Id=\"b\" Type=\"" +
      strictRel +
      "/chartsheet\" Target=\"../charts/c.xml\"/>"
      "<Relationship Id=\"c\" Type=\"" +
      strictRel +
      "/worksheet\" Target=\"missing.xml\"/>"
      "</Relationships>";
  e["book/wb.xml"] = "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" xmlns:r=\"" + strictRel +
                     "\"><workbookPr date1904=\"true\"/><sheets>"
                     "<sheet name=\"One\" sheetId=\"1\" r:id=\"a\"/>"
                     "<sheet name=\"Chart\" sheetId=\"2\" state=\"hidden\" r:id=\"b\"/>"
                     "<sheet name=\"Gone\" sheetId=\"3\" state=\"veryHidden\" r:id=\"c\"/>"
                     "</sheets><calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";
  e["data/one.xml"] =
      "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>strict</t></is></c></row></sheetData></worksheet>";
  e["charts/c.xml"] = "<chartsheet/>";
  const auto book = openParts(dir, e);
  // The name is reported as the relationship spells it, not as the archive stores it.
  EXPECT_EQ(book.workbookPart(), "/Book/WB.XML");
  EXPECT_EQ(book.sheetNames(), (std::vector<std::string>{"One", "Chart", "Gone"}));
  ASSERT_EQ(book.sheets().size(), 3u);
  // The kind follows from the type of the relationship; the sheet element in the workbook part
  // looks the same for a chart.
  EXPECT_EQ(book.sheets()[1].kind, xlsx::SheetKind::Chartsheet);
  EXPECT_EQ(book.sheets()[1].state, xlsx::SheetState::Hidden);
  EXPECT_EQ(book.sheets()[2].state, xlsx::SheetState::VeryHidden);
  EXPECT_TRUE(book.date1904());
  EXPECT_TRUE(book.calcProperties().fullCalcOnLoad);
  EXPECT_EQ(book.calcProperties().calcId, "191029");
  EXPECT_EQ(readRows(book, "ONE"), (Rows{{"strict"}}));
  // A chart sheet and a sheet without a part are both listed above, but neither can be read as
  // cells.
  EXPECT_FALSE(book.readSheet("Chart"));
  EXPECT_FALSE(book.readSheet("Gone"));
}

TEST(WorkbookRead, SheetLookupIgnoresCaseAndRefusesInvalidNames) {
  TempDir dir;
  WorkbookParts parts;
  parts.sheets.push_back({"Ärger Straße", ""});
  parts.sheets.push_back({"ΣΊΣΥΦΟΣ", ""});
  // Four characters of four UTF-8 bytes each. Each takes two UTF-16 units, which is how the limit
  // of 31 on a sheet name is counted.
  const std::string smileys = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  parts.sheets.push_back({std::string(15, 'y') + smileys + smileys, ""});
  const auto book = openParts(dir, parts.build());
  // 99 is no index in this workbook, so a failed lookup shows up as a failed comparison.
  EXPECT_EQ(book.findSheet("ärger straße").value_or(99), 0u);
  EXPECT_EQ(book.findSheet("σίσυφος").value_or(99), 1u);  // final sigma folds like sigma
  EXPECT_EQ(book.findSheet("σίσυφοσ").value_or(99), 1u);
  // Besides the forbidden characters and a quote at either end, two names are one unit too long:
  // 32 plain letters, and 16 letters plus 8 characters that count twice, 16 + 16 = 32.
  for (const std::string& bad :
       std::vector<std::string>{"", "'quoted", "quoted'", "a:b", "a\\b", "a/b", "a?", "a*", "[a", "a]",
                                std::string(32, 'x'), std::string(16, 'y') + smileys + smileys})
    EXPECT_FALSE(book.findSheet(bad)) << bad;
  // Characters outside the Basic Multilingual Plane count twice: 15 + 2*8 = 31 is still valid.
  EXPECT_EQ(book.findSheet(std::string(15, 'Y') + smileys + smileys).value_or(99), 2u);
  EXPECT_FALSE(book.findSheet("Other"));
  EXPECT_FALSE(book.readSheet("Other"));
}

// The first half holds files that must fail on opening, the second half files that open but whose
// only sheet cannot be read. Moving a case from one half to the other would change what callers
// are promised.
TEST(WorkbookRead, BadFilesAreErrorsNotCrashes) {
  TempDir dir;
  WorkbookParts parts;
  parts.sheets.push_back({"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
  const auto good = parts.build();
  writeZip(dir / "good.xlsx", good);
  const std::string goodBytes = testsupport::readFile(dir / "good.xlsx");
  writeFile(dir / "empty.xlsx", "");
  writeFile(dir / "text.xlsx", "just some text\n");
  // A zip archive keeps its directory at the end, so half of the bytes leaves a file with entries
  // but no directory.
  writeFile(dir / "truncated.xlsx", goodBytes.substr(0, goodBytes.size() / 2));
  writeFile(dir / "encrypted.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  auto noWorkbook = good;
  noWorkbook.erase("xl/workbook.xml");
  writeZip(dir / "noworkbook.xlsx", noWorkbook);
  auto badXml = good;
  badXml["xl/workbook.xml"] = "<workbook><sheets>";
  writeZip(dir / "badxml.xlsx", badXml);
  auto noRels = good;
  noRels.erase("_rels/.rels");
  writeZip(dir / "norels.xlsx", noRels);
  auto doctype = good;  // no entity of it is expanded, and the part is refused outright
  std::string& declared = doctype["xl/workbook.xml"];
  // A DOCTYPE has to follow the XML declaration, so it goes in right behind the first "?>". This
  // relies on the built workbook part starting with a declaration; without one the case would no
  // longer test the DOCTYPE.
  declared.insert(declared.find("?>") + 2, "<!DOCTYPE w [<!ENTITY a \"aaaa\">]>");
  writeZip(dir / "doctype.xlsx", doctype);
  std::filesystem::create_directory(dir / "folder.xlsx");
  for (const std::string& name :
       std::vector<std::string>{"missing.xlsx", "folder.xlsx", "empty.xlsx", "text.xlsx", "truncated.xlsx",
                                "encrypted.xlsx", "noworkbook.xlsx", "badxml.xlsx", "norels.xlsx", "doctype.xlsx"})
    EXPECT_FALSE(xlsx::Workbook::open(dir / name)) << name;

  // Sheet parts that are missing or damaged fail the sheet, not the workbook.
  for (const std::string& sheetXml :
       {std::string("<worksheet><sheetData><row><c><v>1</v></row></sheetData></worksheet>"),
        std::string("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
        std::string("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><worksheet/>"),
        std::string("<worksheet><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>&bogus;</t></is></c></row>"
                    "</sheetData></worksheet>"),
        std::string("<worksheet><sheetData><row><c r=\"1A\"><v>1</v></c></row></sheetData></worksheet>"),
        std::string("<worksheet><sheetData><row r=\"1048577\"/></sheetData></worksheet>"),
        std::string("<worksheet><sheetData><row><c t=\"s\"><v>5</v></c></row></sheetData></worksheet>"),
        // A relationship that names some other part, here one of relationships.
        std::string("<Relationships><sheetData/></Relationships>")}) {
    // Starts again from the good parts each time, so that only the sheet part differs. Among the
    // cases are row 1048577, one past the last row of a sheet, which is refused although it is
    // empty, and a shared string index in a workbook that has no shared strings.
    auto broken = good;
    broken["xl/worksheets/sheet1.xml"] = sheetXml;
    writeZip(dir / "broken.xlsx", broken);
    auto book = xlsx::Workbook::open(dir / "broken.xlsx");
    // Required before the next check: a workbook that failed to open would say nothing about the
    // sheet.
    ASSERT_TRUE(book);
    EXPECT_FALSE(book->readSheet("S")) << sheetXml;
  }
  auto gone = good;
  gone.erase("xl/worksheets/sheet1.xml");
  writeZip(dir / "gone.xlsx", gone);
  auto book = xlsx::Workbook::open(dir / "gone.xlsx");
  ASSERT_TRUE(book);
  // The names come from the workbook part, so a sheet whose own part is gone is still listed.
  EXPECT_EQ(book->sheetNames(), std::vector<std::string>{"S"});
  EXPECT_FALSE(book->readSheet("S"));
}

TEST(WorkbookRead, Hyperlinks) {
  TempDir dir;
  WorkbookParts parts;
  parts.sheets.push_back({"H", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
  auto e = parts.build();
  std::string& xml = e["xl/worksheets/sheet1.xml"];
  // The links go behind the sheet data, just before the closing tag. The cases are an external
  // link, a location, both at once, a range, an r:id with no relationship, and a second link on
  // A1.
  xml.insert(xml.find("</worksheet>"),
             "<hyperlinks>"
             "<hyperlink ref=\"A1\" r:id=\"rId1\"/>"
             "<hyperlink ref=\"B2\" location=\"'Other sheet'!A1\" display=\"go\"/>"
             "<hyperlink ref=\"C3\" r:id=\"rId2\" location=\"frag\"/>"
             "<hyperlink ref=\"D4:E5\" location=\"Range!A1\"/>"
             "<hyperlink ref=\"F6\" r:id=\"rIdMissing\"/>"
             "<hyperlink ref=\"A1\" location=\"shadowed\"/>"
             "</hyperlinks>");
  e["xl/worksheets/_rels/sheet1.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      kRel +
      "/hyperlink\" Target=\"https://example.com/a?b=1&amp;c=2\" "
      "TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"" +
      kRel +
      "/hyperlink\" Target=\"other.xlsx\" TargetMode=\"External\"/>"
      "</Relationships>";
  const auto book = openParts(dir, e);
  // Links, like formulas, are read only on request.
  auto noLinks = book.readSheet("H");
  ASSERT_TRUE(noLinks);
  EXPECT_TRUE(noLinks->hyperlinks().empty());
  auto sheet = book.readSheet("H", {.formulas = false, .hyperlinks = true});
  ASSERT_TRUE(sheet) << sheet.error().message;
  // The r:id alone makes a link external: F6 is listed although its relationship does not exist.
  // C3 has both an r:id and a location and so appears in both lists.
  EXPECT_EQ(sheet->hyperlinkCells(xlsx::HyperlinkKind::External), (std::vector<std::string>{"A1", "C3", "F6"}));
  // Listed in file order, with the second link on A1 at the end.
  EXPECT_EQ(sheet->hyperlinkCells(xlsx::HyperlinkKind::Location),
            (std::vector<std::string>{"B2", "C3", "D4:E5", "A1"}));
  // Of the two links on A1 the first one answers. The &amp; in the relationship target is decoded.
  EXPECT_EQ(sheet->hyperlinkTarget("A1").value(), "https://example.com/a?b=1&c=2");
  EXPECT_EQ(sheet->hyperlinkTarget("B2").value(), "'Other sheet'!A1");
  // Where a link has both, the relationship's target is given and not the location "frag".
  EXPECT_EQ(sheet->hyperlinkTarget("C3").value(), "other.xlsx");
  // An r:id that leads nowhere gives an empty target, not an error.
  EXPECT_EQ(sheet->hyperlinkTarget("F6").value(), "");
  // No link on the cell is a successful lookup without a value, which callers can tell apart from
  // the failures below.
  EXPECT_EQ(sheet->hyperlinkTarget("Z9").value(), std::nullopt);
  EXPECT_FALSE(sheet->hyperlinkTarget("D4:E5"));
  EXPECT_FALSE(sheet->hyperlinkTarget("E5"));  // inside a range: the lookup fails
}

// Each s picks an entry of cellXfs, which in turn names a number format. Styles 1 and 3 are
// separate entries sharing format 164, so 2.5 and 1 both get three decimals.
TEST(WorkbookRead, StyledNumbersGoThroughTheirFormat) {
  TempDir dir;
  WorkbookParts parts;
  parts.styles =
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
      "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/>"
      "<xf numFmtId=\"164\"/></cellXfs>";
  parts.sheets.push_back({"N",
                          "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>2.5</v></c><c r=\"B1\" s=\"2\"><v>45292</v></c>"
                          "<c r=\"C1\" s=\"3\"><v>1</v></c><c r=\"D1\" s=\"99\"><v>0.5</v></c>"
                          "<c r=\"E1\" s=\"2\" t=\"d\"><v>2024-01-01T00:00:00</v></c></row>"});
  const auto book = openParts(dir, parts.build());
  const Rows rows = readRows(book, "N");
  // The sizes are checked with ASSERT because the lines below index into the row directly.
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 5u);
  EXPECT_EQ(rows[0][0], "2.500");
  EXPECT_NE(rows[0][1].find("2024"), std::string::npos) << rows[0][1];  // a date, not a serial number
  EXPECT_EQ(rows[0][2], "1.000");
  EXPECT_EQ(rows[0][3], "0.5");  // an unknown style falls back to General
  // E1 stores the same day as an ISO date instead of the serial number 45292 and has the same
  // style, so both must show the same text. Comparing the two cells avoids fixing the exact date
  // spelling here.
  EXPECT_EQ(rows[0][4], rows[0][1]);
}

}  // namespace
