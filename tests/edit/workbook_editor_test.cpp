// Edits change the cells they name and nothing else: untouched parts keep
// their compressed bytes, edited parts keep every byte outside the edited
// elements, and what was written reads back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit/workbook_editor.h"
#include "edit_model.h"
#include "fixtures.h"
#include "xlsx/workbook.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::WorkbookParts;
using testsupport::writeZip;

const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The two forms serve different checks: data shows what a part says, while raw shows whether the
// save carried the stored stream over. A part compressed again could have equal data and still
// differ in raw.
struct Entry {
  std::string name, data, raw;  // raw: the compressed bytes as stored
};

// Every entry of a zip file, in archive order.
std::vector<Entry> entries(const std::filesystem::path& file) {
  // Opens the archive by its UTF-8 name, the form libzip takes. ZIP_CHECKCONS asks for stricter
  // consistency checks, so a saved file whose headers disagree throws here instead of passing as a
  // good result.
  int err = 0;
  const std::u8string name = file.u8string();
  zip_t* z = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (z == nullptr) throw std::runtime_error("not a zip: " + file.string());
  std::vector<Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    Entry e;
    e.name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    // Reads the entry twice: flags 0 inflates it into data, ZIP_FL_COMPRESSED hands over the
    // stored bytes for raw.
    for (const zip_flags_t flags : {zip_flags_t{0}, zip_flags_t{ZIP_FL_COMPRESSED}}) {
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), flags);
      if (f == nullptr) throw std::runtime_error("cannot read " + e.name);
      std::string& into = flags == 0 ? e.data : e.raw;
      char buf[65536];
      zip_int64_t n = 0;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
      zip_fclose(f);
      // The read loop ends on 0 at the end of the entry and on a negative count after an error, so
      // n has to be looked at afterwards to tell a whole entry from a damaged one.
      if (n < 0) throw std::runtime_error("damaged " + e.name);
    }
    out.push_back(std::move(e));
  }
  // Closes the archive without writing anything back; the file under test must stay as the save
  // left it.
  zip_discard(z);
  return out;
}

// The pointer goes into es and lives no longer than that vector's elements. A missing name gives
// nullptr, which the callers check for.
const Entry* find(const std::vector<Entry>& es, const std::string& name) {
  for (const auto& e : es)
    if (e.name == name) return &e;
  return nullptr;
}

// Puts `after` behind sheetData, where the tests place hyperlinks and tableParts. The r prefix is
// declared on the root so that r:id in that text resolves.
std::string sheetXml(const std::string& inner, const std::string& after = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + kNs + "\" xmlns:r=\"" +
         kRel + "\"><sheetData>" + inner + "</sheetData>" + after + "</worksheet>";
}

// A workbook file built from parts, edited by `edit`, saved in place.
class Edited {
 public:
  // Runs the whole cycle: write the parts, snapshot, open, edit, save, snapshot again. The edit
  // callback runs before the save, so expectations inside it see the editor's answers, and those
  // on part() and grid() see the written file. A failed open or save throws, which ends the test.
  Edited(const std::map<std::string, std::string>& parts, const std::function<void(edit::WorkbookEditor&)>& edit,
         edit::EditorSettings settings = {}) {
    writeZip(path(), parts);
    // Taken before the save because the same path is overwritten; afterwards the original bytes
    // would be gone.
    before = entries(path());
    auto book = xlsx::Workbook::open(path());
    if (!book) throw std::runtime_error(book.error().message);
    edit::WorkbookEditor editor(*book, settings);
    edit(editor);
    // Saves over the very file the open workbook was read from, so each test built on this class
    // also covers saving in place.
    auto saved = editor.save(path());
    if (!saved) throw std::runtime_error(saved.error().message);
    after = entries(path());
  }
  [[nodiscard]] std::filesystem::path path() const { return dir / "book.xlsx"; }
  // Returns a marker text for an absent part, so a test can expect its absence with a plain
  // comparison and a failed search prints something readable.
  [[nodiscard]] std::string part(const std::string& name) const {
    const Entry* e = find(after, name);
    return e == nullptr ? std::string("<missing>") : e->data;
  }
  // Opens the saved file anew, so nothing the editor still holds can hide a bad write. With
  // formulas set, a cell that has one shows "=" and its text instead of its cached value: a cell
  // with A1*9 and the value 2 comes back as "=A1*9".
  [[nodiscard]] xlsx::Grid grid(const std::string& sheet, bool formulas = false) const {
    auto book = xlsx::Workbook::open(path());
    if (!book) throw std::runtime_error(book.error().message);
    auto s = book->readSheet(sheet, {.formulas = formulas});
    if (!s) throw std::runtime_error(s.error().message);
    xlsx::Grid g = s->grid();
    for (std::size_t r = 0; formulas && r < g.rowCount(); ++r)
      for (std::size_t c = 0; c < g.rowLength(r); ++c)
        if (const auto f = s->formula(r, c); !f.empty()) g.setCell(r, c, "=" + std::string(f));
    return g;
  }
  TempDir dir;
  std::vector<Entry> before, after;
};

// Turns a refused edit into an exception. An ASSERT inside an edit callback would leave just the
// callback, and the save would go on; the exception stops the constructor of Edited as well.
void ok(const xlsx::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

// One text written to B touches two parts: its sheet and the table that receives "new". The image
// and the custom XML stand for parts the edit has no business with.
TEST(WorkbookEditor, UntouchedPartsKeepTheirStoredBytesNamesAndOrder) {
  WorkbookParts p;
  p.sheets = {{"A", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"},
              {"B", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"}};
  p.sharedStrings = {"old"};
  auto parts = p.build();
  parts["xl/media/image1.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x07');
  parts["customXml/item1.xml"] = "<x>keep</x>";
  Edited book(parts, [](edit::WorkbookEditor& e) { ok(e.setCellValue("B", 1, 1, "new")); });
  ASSERT_EQ(book.before.size(), book.after.size());
  // Walks both archives by position, so names and order are checked together. The two edited parts
  // are skipped for the raw comparison but not for the name.
  for (std::size_t i = 0; i < book.before.size(); ++i) {
    const Entry &a = book.before[i], &b = book.after[i];
    EXPECT_EQ(a.name, b.name);
    if (b.name == "xl/worksheets/sheet2.xml" || b.name == "xl/sharedStrings.xml") continue;
    EXPECT_EQ(a.raw, b.raw) << b.name;
  }
  EXPECT_EQ(book.grid("A").toRows(), (std::vector<std::vector<std::string>>{{"old"}}));
  EXPECT_EQ(book.grid("B").toRows(), (std::vector<std::vector<std::string>>{{"new"}}));
}

// Cells are named by column, then row: 2, 3 is B3. The table starts with keep as 0 and x as 1, so
// "16" becomes 2 and " pad " becomes 3, while the second "keep" and "x" reuse 0 and 1.
TEST(WorkbookEditor, ValueWritesChangeOnlyTheirCellsAndAppendSharedStrings) {
  WorkbookParts p;
  // Cells without r, a styled row, a styled column, an inline string and a gap.
  const std::string inner =
      "<row r=\"1\"><c t=\"s\"><v>0</v></c><c><v>15</v></c><c r=\"E1\" t=\"inlineStr\"><is><t>in</t></is></c></row>"
      "<row r=\"3\" s=\"2\" customFormat=\"1\"><c r=\"A3\"><v>1</v></c><c r=\"C3\"><v>3</v></c></row>"
      "<row><c r=\"B4\" s=\"1\" vm=\"1\"><v>5</v></c></row>";
  p.sheets = {{"S", inner}};
  p.sharedStrings = {"keep", "x"};
  auto parts = p.build();
  // Replaces the built sheet with one that has a column style and an extLst behind the data, to
  // show that what surrounds sheetData survives.
  parts["xl/worksheets/sheet1.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + kNs +
      "\"><cols><col min=\"2\" max=\"2\" style=\"4\"/></cols><sheetData>" + inner +
      "</sheetData><extLst><ext uri=\"{X}\"/></extLst></worksheet>";
  Edited book(parts, [](edit::WorkbookEditor& e) {
    ok(e.setCellValue("S", 2, 1, "16"));     // a number becomes text
    ok(e.setCellValue("S", 5, 1, " pad "));  // an inline string goes to the table
    ok(e.setCellValue("S", 2, 3, "keep"));   // a new cell in a gap takes its row's style, reuses "keep"
    ok(e.setCellValue("S", 2, 4, "x"));      // a row without r: row 4
  });
  const std::string xml = book.part("xl/worksheets/sheet1.xml");
  // B1 had neither r nor s. It still gets no r, but takes s="4" from the style of column 2. E1
  // lies outside that column and gets no style.
  EXPECT_NE(xml.find("<c t=\"s\"><v>0</v></c><c t=\"s\" s=\"4\"><v>2</v></c><c r=\"E1\" t=\"s\"><v>3</v></c>"),
            std::string::npos)
      << xml;
  // Both row 3 and column B have a style, and the new B3 takes the row's 2 over the column's 4. It
  // must also land between A3 and C3, as cells stand in column order.
  EXPECT_NE(xml.find("<c r=\"A3\"><v>1</v></c><c r=\"B3\" t=\"s\" s=\"2\"><v>0</v></c><c r=\"C3\"><v>3</v></c>"),
            std::string::npos)
      << xml;
  // The cell keeps its own s="1" but loses vm, which belonged to the value that was replaced.
  EXPECT_NE(xml.find("<c r=\"B4\" s=\"1\" t=\"s\"><v>1</v></c>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<extLst><ext uri=\"{X}\"/></extLst>"), std::string::npos);
  const std::string sst = book.part("xl/sharedStrings.xml");
  // The old entries keep their bytes, including a preserve mark they do not need. Of the appended
  // ones, " pad " gets the mark because of its edge spaces and "16" does without.
  EXPECT_NE(sst.find("<si><t xml:space=\"preserve\">keep</t></si><si><t xml:space=\"preserve\">x</t></si>"
                     "<si><t>16</t></si><si><t xml:space=\"preserve\"> pad </t></si></sst>"),
            std::string::npos)
      << sst;
  // The missing row 2 reads as an empty row, and the gap at C1 and D1 as empty texts, which keeps
  // the later cells in their columns.
  EXPECT_EQ(book.grid("S").toRows(), (std::vector<std::vector<std::string>>{
                                         {"keep", "16", "", "", " pad "}, {}, {"1", "keep", "3"}, {"", "x"}}));
}

// The count attribute follows cells and uniqueCount follows entries. A1 swaps one text for
// another, B1 turns from number to text, so count goes from 1 to 2; "b" is used twice but appended
// once, so uniqueCount also ends at 2. The x: prefix checks that appended entries take the part's
// own.
TEST(WorkbookEditor, CountsOfTheSharedStringTableStayRight) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1</v></c></row>"}};
  auto parts = p.build();
  parts["xl/sharedStrings.xml"] = "<?xml version=\"1.0\"?>\n<x:sst xmlns:x=\"" + kNs +
                                  "\" count=\"1\" uniqueCount=\"1\"><x:si><x:t>a</x:t></x:si></x:sst>";
  // Cuts the 16 characters of the closing Relationships tag and puts it back behind the new
  // relationship. This relies on the built part ending right at that tag, with no line break after
  // it.
  parts["xl/_rels/workbook.xml.rels"] =
      parts["xl/_rels/workbook.xml.rels"].substr(0, parts["xl/_rels/workbook.xml.rels"].size() - 16) +
      "<Relationship Id=\"rIdS\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  Edited book(parts, [](edit::WorkbookEditor& e) {
    ok(e.setCellValue("S", 1, 1, "b"));  // a string replaced: count stays
    ok(e.setCellValue("S", 2, 1, "b"));  // a number replaced: one more reference
  });
  EXPECT_EQ(book.part("xl/sharedStrings.xml"),
            "<?xml version=\"1.0\"?>\n<x:sst xmlns:x=\"" + kNs +
                "\" count=\"2\" uniqueCount=\"2\"><x:si><x:t>a</x:t></x:si><x:si><x:t>b</x:t></x:si></x:sst>");
}

// The new part needs three things to be found: the part itself, a relationship from the workbook
// and a content type override. Reading the text back at the end shows that they fit together and
// that the escaping is undone.
TEST(WorkbookEditor, AWorkbookWithoutSharedStringsGetsThePartItsRelationshipAndContentType) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  Edited book(p.build(), [](edit::WorkbookEditor& e) { ok(e.setCellValue("S", 1, 1, "a&b<c>")); });
  EXPECT_NE(book.part("xl/sharedStrings.xml").find("<si><t>a&amp;b&lt;c&gt;</t></si>"), std::string::npos);
  EXPECT_NE(book.part("xl/_rels/workbook.xml.rels").find("/sharedStrings\" Target=\"sharedStrings.xml\""),
            std::string::npos);
  EXPECT_NE(book.part("[Content_Types].xml").find("<Override PartName=\"/xl/sharedStrings.xml\""), std::string::npos);
  EXPECT_EQ(book.grid("S").toRows(), (std::vector<std::vector<std::string>>{{"a&b<c>"}}));
}

// A cell's text is limited to 32767 UTF-16 units. The emoji would fill units 32767 and 32768, so
// half of it would fit; the cut falls before it, and "tail" goes too although its letters alone
// could fill the free unit.
TEST(WorkbookEditor, TextsAreCutAtAWholeCharacterAndKeepTheirSpecialCharacters) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>1</v></c></row>"}};
  // 32766 units, then a character of two units that no longer fits.
  const std::string longText = std::string(32766, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // "_x0041" before a character written as _xHHHH_ must not read as an escape either.
  const std::string odd = "cr\r\nlf _x0041_ \x01 _x0041\r _x0041\x02";
  Edited book(p.build(), [&](edit::WorkbookEditor& e) {
    ok(e.setCellValue("S", 1, 1, longText));
    ok(e.setCellValue("S", 2, 1, odd));
    // The byte FF cannot occur in UTF-8, so the write is refused. B1 was set just before, and the
    // last expectation shows that the refused call left that earlier text in place.
    EXPECT_FALSE(e.setCellValue("S", 2, 1, "bad \xFF utf-8"));
  });
  const auto rows = book.grid("S").toRows();
  EXPECT_EQ(rows[0][0], std::string(32766, 'a'));
  // XML reading turns a raw CR LF into LF, and XML 1.0 does not allow the characters 1 and 2 at
  // all, so these must travel as escapes. Text that merely looks like an escape has to come back
  // literally.
  EXPECT_EQ(rows[0][1], odd);
}

// The cached values are not recalculated: B1 keeps 2 although A1*5 would give 5. The rewritten
// cells are marked t="str", whatever type their old value had. C1 stays an array formula over
// C1:C2, and an empty formula takes the f element out of D1.
TEST(WorkbookEditor, FormulaWritesKeepKindRangeAndCachedValue) {
  WorkbookParts p;
  p.sheets = {{"S",
               "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c>"
               "<c r=\"C1\"><f t=\"array\" ref=\"C1:C2\">A1:A2*3</f><v>3</v></c><c r=\"D1\"><f>A1</f><v>1</v></c></row>"
               "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"C2\"><v>6</v></c></row>"}};
  auto parts = p.build();
  Edited book(parts, [](edit::WorkbookEditor& e) {
    ok(e.setCellFormula("S", 2, 1, "A1*5"));
    ok(e.setCellFormula("S", 3, 1, "A1:A2*4"));
    ok(e.setCellFormula("S", 4, 1, ""));           // the formula goes, the value stays
    EXPECT_FALSE(e.setCellValue("S", 3, 2, "x"));  // inside the array's range
  });
  const std::string xml = book.part("xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<c r=\"B1\" t=\"str\"><f>A1*5</f><v>2</v></c>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c r=\"C1\" t=\"str\"><f t=\"array\" ref=\"C1:C2\">A1:A2*4</f><v>3</v></c>"), std::string::npos);
  EXPECT_NE(xml.find("<c r=\"D1\"><v>1</v></c>"), std::string::npos);
}

// B2 and B3 hold no formula text and depend on B1's. Rewriting B1 must first give them their own,
// shifted by their distance: B2 is one row down, so A1*2 becomes A2*2. The later write to B3 then
// has to win over the A3*2 it was given.
TEST(WorkbookEditor, RewritingASharedFormulasFirstCellKeepsTheOtherCellsMeaning) {
  WorkbookParts p;
  p.sheets = {{"S",
               "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" "
               "si=\"0\">A1*2</f><v>2</v></c></row>"
               "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
               "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>"}};
  Edited book(p.build(), [](edit::WorkbookEditor& e) {
    ok(e.setCellFormula("S", 2, 1, "A1*9"));
    ok(e.setCellFormula("S", 2, 3, "A3*7"));
  });
  EXPECT_EQ(book.grid("S", true).toRows(),
            (std::vector<std::vector<std::string>>{{"1", "=A1*9"}, {"2", "=A2*2"}, {"3", "=A3*7"}}));
}

// B1 in the chain has no i and so belongs to the sheet of the entry before it. The first save
// drops one entry, the second drops all three.
TEST(WorkbookEditor, TheCalculationChainLosesRemovedFormulasAndGoesWhenEmpty) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\"><f>2+2</f><v>4</v></c></row>"},
              {"T", "<row r=\"1\"><c r=\"A1\"><f>3+3</f><v>6</v></c></row>"}};
  auto parts = p.build();
  parts["xl/calcChain.xml"] = "<?xml version=\"1.0\"?>\n<calcChain xmlns=\"" + kNs +
                              "\"><c r=\"A1\" i=\"1\"/><c r=\"B1\"/><c r=\"A1\" i=\"2\"/></calcChain>";
  auto& rels = parts["xl/_rels/workbook.xml.rels"];
  // Inserted before the last closing tag, so that the relationship stands inside the root element.
  // The content type below is added the same way.
  rels.insert(rels.rfind("</Relationships>"),
              "<Relationship Id=\"rIdC\" Type=\"" + kRel + "/calcChain\" Target=\"calcChain.xml\"/>");
  auto& types = parts["[Content_Types].xml"];
  types.insert(types.rfind("</Types>"),
               "<Override PartName=\"/xl/calcChain.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
  {
    // The entry that named the sheet goes; the next one keeps naming it.
    Edited book(parts, [](edit::WorkbookEditor& e) { ok(e.setCellFormula("S", 1, 1, "")); });
    EXPECT_EQ(book.part("xl/calcChain.xml"), "<?xml version=\"1.0\"?>\n<calcChain xmlns=\"" + kNs +
                                                 "\"><c r=\"B1\" i=\"1\"/><c r=\"A1\" i=\"2\"/></calcChain>");
  }
  Edited book(parts, [](edit::WorkbookEditor& e) {
    ok(e.setCellFormula("S", 1, 1, ""));
    ok(e.setCellFormula("S", 2, 1, ""));
    ok(e.setCellFormula("T", 1, 1, ""));
  });
  // With no entry left, the part goes together with the relationship and the override that name
  // it; either one left behind would point to nothing. The cells keep their cached values, so
  // sheet S still reads 2 and 4.
  EXPECT_EQ(book.part("xl/calcChain.xml"), "<missing>");
  EXPECT_EQ(book.part("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
  EXPECT_EQ(book.part("[Content_Types].xml").find("calcChain"), std::string::npos);
  EXPECT_EQ(book.grid("S", true).toRows(), (std::vector<std::vector<std::string>>{{"2", "4"}}));
}

// Four links cover the cases: A1 and A2 share a relationship, A3 has one to itself, and A4 has a
// location and no relationship.
TEST(WorkbookEditor, HyperlinkWritesRewriteTheTargetAndDropDisplayAndTooltip) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  auto parts = p.build();
  parts["xl/worksheets/sheet1.xml"] =
      sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
               "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\" display=\"d\" tooltip=\"t\"/>"
               "<hyperlink ref=\"A2\" r:id=\"rId1\"/><hyperlink ref=\"A3\" r:id=\"rId2\" location=\"S!B1\"/>"
               "<hyperlink ref=\"A4\" location=\"S!A1\" display=\"here\"/></hyperlinks>");
  parts["xl/worksheets/_rels/sheet1.xml.rels"] =
      "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      kRel +
      "/hyperlink\" Target=\"https://a.example/\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"" +
      kRel +
      "/hyperlink\" Target=\"https://b.example/\" TargetMode=\"External\"/>"
      "</Relationships>";
  Edited book(parts, [](edit::WorkbookEditor& e) {
    ok(e.setCellHyperlink("S", "A1", "https://c.example/?a=1&b=2", xlsx::HyperlinkKind::External));
    // No other link uses rId2, so its target can be rewritten in place and the id stays. The old
    // location S!B1 is dropped, as it belonged to the former target.
    ok(e.setCellHyperlink("S", "A3", "https://d.example/", xlsx::HyperlinkKind::External));
    ok(e.setCellHyperlink("S", "A4", "S!C9", xlsx::HyperlinkKind::Location));
    // Z9 has no hyperlink. The call changes existing links and does not create one, so it is
    // refused.
    EXPECT_FALSE(e.setCellHyperlink("S", "Z9", "x", xlsx::HyperlinkKind::Location));
  });
  const std::string xml = book.part("xl/worksheets/sheet1.xml");
  // A1 shared rId1 with A2, so A1 gets a relationship of its own and A2 keeps its target.
  EXPECT_NE(xml.find("<hyperlink ref=\"A1\" r:id=\"rId3\"/><hyperlink ref=\"A2\" r:id=\"rId1\"/>"
                     "<hyperlink ref=\"A3\" r:id=\"rId2\"/><hyperlink ref=\"A4\" location=\"S!C9\"/>"),
            std::string::npos)
      << xml;
  const std::string rels = book.part("xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_NE(rels.find("Id=\"rId1\" Type=\"" + kRel + "/hyperlink\" Target=\"https://a.example/\""), std::string::npos);
  EXPECT_NE(
      rels.find("Id=\"rId2\" Type=\"" + kRel + "/hyperlink\" Target=\"https://d.example/\" TargetMode=\"External\""),
      std::string::npos);
  // The new relationship takes the next free id after rId1 and rId2, and the & in its target is
  // escaped for the attribute.
  EXPECT_NE(rels.find("Id=\"rId3\" Type=\"" + kRel +
                      "/hyperlink\" Target=\"https://c.example/?a=1&amp;b=2\" TargetMode=\"External\""),
            std::string::npos)
      << rels;
}

// The header texts of a table live twice, in the cells and in the table part's tableColumn names,
// and the two must agree. Writing B1 therefore has to change table1.xml as well.
TEST(WorkbookEditor, AValueInATableHeaderRenamesTheColumn) {
  WorkbookParts p;
  p.sheets = {{"S", ""}};
  auto parts = p.build();
  parts["xl/worksheets/sheet1.xml"] = sheetXml(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c><c r=\"B1\" "
      "t=\"inlineStr\"><is><t>Qty</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>",
      "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>");
  parts["xl/worksheets/_rels/sheet1.xml.rels"] =
      "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      kRel + "/table\" Target=\"../tables/table1.xml\"/></Relationships>";
  parts["xl/tables/table1.xml"] = "<?xml version=\"1.0\"?>\n<table xmlns=\"" + kNs +
                                  "\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:B2\"><tableColumns count=\"2\">"
                                  "<tableColumn id=\"1\" name=\"Name\"/><tableColumn id=\"2\" name=\"Qty\"/>"
                                  "</tableColumns></table>";
  Edited book(parts, [](edit::WorkbookEditor& e) {
    ok(e.setCellValue("S", 2, 1, "Count \"x\""));
    // Refused because names are compared without regard to case, and against the name B1 was given
    // one line earlier, which is not yet in any file.
    EXPECT_FALSE(e.setCellValue("S", 1, 1, "count \"X\""));  // the names of a table's columns differ
    ok(e.setCellValue("S", 1, 2, "Name"));                   // not a header cell
  });
  // The quotes must become &quot;, since a bare one would end the name attribute early.
  EXPECT_NE(book.part("xl/tables/table1.xml").find("<tableColumn id=\"2\" name=\"Count &quot;x&quot;\"/>"),
            std::string::npos)
      << book.part("xl/tables/table1.xml");
}

TEST(WorkbookEditor, CalculationOnLoadIsSetOnlyWhereCalcPrExists) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  p.workbookExtra = "<calcPr calcId=\"191029\"/>";
  Edited with(p.build(), [](edit::WorkbookEditor& e) {
    ok(e.setCellValue("S", 1, 1, "a"));
    e.setFullCalcOnLoad();
  });
  EXPECT_NE(with.part("xl/workbook.xml").find("<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"), std::string::npos);
  // The same parts without calcPr: the request to calculate on load then has nowhere to go, and no
  // element is made up for it.
  p.workbookExtra.clear();
  Edited without(p.build(), [](edit::WorkbookEditor& e) {
    ok(e.setCellValue("S", 1, 1, "a"));
    e.setFullCalcOnLoad();
  });
  EXPECT_EQ(without.part("xl/workbook.xml").find("calcPr"), std::string::npos);
  // Compared by archive position, not by name. Changing which parts the fixture builds, or their
  // order, can put a different entry at index 3.
  EXPECT_EQ(without.before[3].raw, without.after[3].raw);
}

// A part whose edits all put back the bytes they replace is no edited part:
// it keeps its stored stream, and so does a sheet whose hyperlink changes
// only in its relationships, held or streamed.
TEST(WorkbookEditor, PartsLeftAsTheyWereKeepTheirStoredBytes) {
  // calcPr already carries fullCalcOnLoad="1", so the request made in all cases writes back what
  // is there. B1's link has rId2 to itself, so a new target changes the relationships and leaves
  // the sheet's hyperlink element alone.
  WorkbookParts p;
  p.sheets = {{"S", ""}};
  p.workbookExtra = "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>";
  auto parts = p.build();
  parts["xl/worksheets/sheet1.xml"] =
      sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c><c r=\"B1\"><v>1</v></c></row>",
               "<hyperlinks><hyperlink ref=\"B1\" r:id=\"rId2\"/></hyperlinks>"
               "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>");
  parts["xl/worksheets/_rels/sheet1.xml.rels"] =
      "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      kRel + "/table\" Target=\"../tables/table1.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRel +
      "/hyperlink\" Target=\"http://a.example/\" TargetMode=\"External\"/></Relationships>";
  parts["xl/tables/table1.xml"] = "<?xml version=\"1.0\"?>\n<table xmlns=\"" + kNs +
                                  "\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:A1\"><tableColumns count=\"1\">"
                                  "<tableColumn id=\"1\" name=\"Name\"/></tableColumns></table>";
  const std::string sheet = "xl/worksheets/sheet1.xml", rels = "xl/worksheets/_rels/sheet1.xml.rels";
  const auto relink = [](edit::WorkbookEditor& e) {
    ok(e.setCellHyperlink("S", "B1", "https://a.example/", xlsx::HyperlinkKind::External));
  };
  // Lets all rows pass and makes the link edit in the end callback, after the rows have gone by.
  // An outOfOrder result would mean the edit came too late for the stream.
  const auto streamedRelink = [&](edit::WorkbookEditor& e) {
    const auto end = e.editSheet(
        "S", {.hyperlinks = true}, [](const xlsx::Sheet&, std::size_t) { return true; },
        [&](const xlsx::StreamEnd&) { relink(e); });
    ASSERT_TRUE(end && !end->outOfOrder);
  };
  // The set `changed` names the entries whose stored bytes must differ after the save; those not
  // listed must be identical.
  const struct {
    const char* what;
    std::function<void(edit::WorkbookEditor&)> edit;
    std::size_t streamEditsFrom;
    std::set<std::string> changed;
  } cases[] = {
      {"held hyperlink", relink, edit::kStreamEditsFrom, {rels}},
      {"streamed hyperlink", streamedRelink, 0, {rels}},
      // The header keeps its name, so the table stays; the cell becomes a shared string.
      {"table header",
       [](edit::WorkbookEditor& e) { ok(e.setCellValue("S", 1, 1, "Name")); },
       edit::kStreamEditsFrom,
       {sheet, "[Content_Types].xml", "xl/_rels/workbook.xml.rels"}},
  };
  for (const auto& c : cases) {
    Edited book(parts,
                [&](edit::WorkbookEditor& e) {
                  c.edit(e);
                  // No case lists xl/workbook.xml as changed, so this call also checks that
                  // setting an attribute to the value it has counts as no edit.
                  e.setFullCalcOnLoad();
                },
                {.streamEditsFrom = c.streamEditsFrom});
    for (const Entry& a : book.before) {
      const Entry* b = find(book.after, a.name);
      ASSERT_NE(b, nullptr) << c.what << ": " << a.name;
      // Tests both directions at once: an unlisted part that changed fails, and so does a listed
      // part that stayed the same. The loop goes over the old entries, so a newly added shared
      // string part is not looked at here.
      EXPECT_EQ(a.raw == b->raw, !c.changed.contains(a.name)) << c.what << ": " << a.name;
    }
    if (c.changed.contains(rels))
      EXPECT_NE(book.part(rels).find("Target=\"https://a.example/\""), std::string::npos) << c.what;
    else
      EXPECT_EQ(book.grid("S").toRows(), (std::vector<std::vector<std::string>>{{"Name", "1"}})) << c.what;
  }
}

TEST(WorkbookEditor, StrictWorkbooksGetStrictParts) {
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  auto parts = p.build();
  // Swaps the two transitional namespaces for their strict forms. The search goes on from the
  // start of the replacement, which is fine because the new address does not contain the old one.
  const auto strict = [](std::string s) {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{kNs, "http://purl.oclc.org/ooxml/spreadsheetml/main"},
          {kRel, "http://purl.oclc.org/ooxml/officeDocument/relationships"}})
      for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at))
        s.replace(at, from.size(), to);
    return s;
  };
  for (auto& [name, bytes] : parts) bytes = strict(bytes);
  Edited book(parts, [](edit::WorkbookEditor& e) { ok(e.setCellValue("S", 1, 1, "a")); });
  // A part made from nothing has no namespace to copy from itself, so it must follow the
  // workbook's: a transitional table or relationship type in a strict file would mix the two.
  EXPECT_NE(book.part("xl/sharedStrings.xml").find("xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\""),
            std::string::npos);
  EXPECT_NE(book.part("xl/_rels/workbook.xml.rels")
                .find("http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings"),
            std::string::npos);
  EXPECT_EQ(book.grid("S").toRows(), (std::vector<std::vector<std::string>>{{"a"}}));
}

// The extension counts without regard to case and is taken from the last path element, which is
// why "a.xlsx/book" is refused. The length limit includes the extension: 202 + 5 = 207 passes, 203
// + 5 = 208 does not.
TEST(WorkbookEditor, SavePathsAreChecked) {
  for (const char* good : {"a/b.XLSM", ".xlsx", "dir/.xltx", "a.b/c.xlam"})
    EXPECT_TRUE(edit::checkSavePath(good)) << good;
  for (const char* bad : {"book.zip", "book", "book.xls", "a.xlsx/book"}) EXPECT_FALSE(edit::checkSavePath(bad)) << bad;
  EXPECT_TRUE(edit::checkSavePath(std::string(202, 'a') + ".xlsx"));
  EXPECT_EQ(edit::checkSavePath(std::string(203, 'a') + ".xlsx").error().message,
            "file path length exceeds maximum limit 207 characters");
}

TEST(WorkbookEditor, AFailedSaveLeavesTheFileAsItWas) {
  TempDir dir;
  WorkbookParts p;
  p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  writeZip(dir / "book.xlsx", p.build());
  const std::string original = readFile(dir / "book.xlsx");
  auto book = xlsx::Workbook::open(dir / "book.xlsx");
  ASSERT_TRUE(book);
  edit::WorkbookEditor editor(*book);
  ok(editor.setCellValue("S", 1, 1, "a"));
  // A folder where the file was: the rename fails after everything was written.
  std::filesystem::rename(dir / "book.xlsx", dir / "moved.xlsx");
  // The folder gets a child so that it is not empty; a file cannot be renamed over it.
  std::filesystem::create_directory(dir / "book.xlsx");
  std::filesystem::create_directory(dir / "book.xlsx" / "inside");
  EXPECT_FALSE(editor.save(dir / "book.xlsx"));
  EXPECT_EQ(readFile(dir / "moved.xlsx"), original);
  std::size_t files = 0;
  // Counts the regular files directly in the folder. The moved workbook is the one expected, so a
  // leftover temporary beside it would make the count 2.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

// Random edits of a generated sheet read back as written, and every other
// cell, formula and hyperlink as before (the writer fuzz target checks the
// same with edits and texts drawn from its input).
TEST(WorkbookEditor, RandomEditsReadBackAndLeaveTheRestAlone) {
  // The fixed seed makes each run draw the same edits, so a reported round can be repeated. draw
  // gives 0 to n - 1 and needs n above 0.
  std::mt19937 rng(7);
  const fuzz::EditModel::Draw draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 20; ++round) {
    fuzz::EditModel model(draw, 12, 6);
    std::map<std::string, std::string> parts;
    for (auto& part : model.parts()) parts[part.name] = std::move(part.bytes);
    Edited book(parts, [&](edit::WorkbookEditor& e) {
      // Makes 0 to 7 edits; n is drawn once, as the loop starts. The texts differ by step, such as
      // "e0" for k = 0 and "3*2" for k = 3, so a write that lands in the wrong cell shows up.
      for (int k = 0, n = static_cast<int>(rng() % 8); k < n; ++k) {
        const std::string text = k % 2 == 0 ? "e" + std::to_string(k) : std::to_string(k) + "*2";
        // drawEdit may give no edit, and that step is then left out.
        if (const auto edit = model.drawEdit(draw, text)) ok(model.apply(e, *edit));
      }
    });
    auto book2 = xlsx::Workbook::open(book.path());
    ASSERT_TRUE(book2);
    // Formulas and hyperlinks are asked for too, because the model compares them along with the
    // values.
    auto sheet = book2->readSheet(fuzz::EditModel::kSheet, {.formulas = true, .hyperlinks = true});
    ASSERT_TRUE(sheet) << sheet.error().message;
    EXPECT_EQ(model.mismatch(*sheet), "") << "round " << round;
  }
}

}  // namespace
