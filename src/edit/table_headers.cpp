/*
 * Ties header cells to the column names stored in a sheet's table parts. Loading parses each table
 * once into its range, its column names and the byte offsets of their tags. A write then asks
 * which columns a cell heads and whether the new text is acceptable, and names held in a table's
 * `renames` are finally turned into splices. The offsets point into the table's own `xml`, so that
 * text must stay unaltered until the splices are made.
 */
#include <optional>
#include <utility>

#include "edit/raw_xml_internal.h"
#include "edit/table_headers_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using celdo::Result;
using xlsx::parseCellRef;

namespace {

// Reads the range and columns of the table part `xml` into `t`; false when it is no table we can follow.
bool readTable(TableHeaders::Table& t) {
  const std::string_view x = t.xml;
  const auto root = rootTag(x);
  if (!root) return false;
  const std::string_view rootText = root->text(x);
  const std::string ref = decodeAttr(xml::tagAttr(rootText, "ref").value_or(""));
  const auto colon = ref.find(':');
  std::uint32_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
  if (colon == std::string::npos || !parseCellRef(std::string_view(ref).substr(0, colon), c1, r1) ||
      !parseCellRef(std::string_view(ref).substr(colon + 1), c2, r2))
    return false;
  std::size_t headerRows = 1;
  if (const auto h = xml::tagAttr(rootText, "headerRowCount")) xlsx::parseIndex(*h, headerRows);
  // Rows count from 1, so 0 matches no cell and a table without a header row is never renamed. A
  // missing count leaves the default of one.
  t.headerRow = headerRows == 0 ? 0 : r1;
  t.firstCol = c1;
  t.lastCol = c2;
  std::size_t at = root->end;
  while (auto tag = xml::nextTag(x, at)) {
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "tableColumn") continue;
    std::string name;
    xml::appendXstring(name, decodeAttr(xml::tagAttr(tag->text(x), "name").value_or("")));
    t.columns.push_back({tag->begin, tag->end, std::move(name)});
  }
  return true;
}

// A column name as an attribute value.
std::string nameAttr(std::string_view name) {
  std::string escaped, value;
  // Escaping comes first, since run after the loop it would meet the ampersands of the references
  // added there: a"b ends as a&quot;b.
  xml::appendSpreadsheetText(escaped, name);
  // In an attribute, quotes need a reference too, and a line break is
  // written the way applications store it in column names.
  for (const char ch : escaped) {
    if (ch == '"')
      value += "&quot;";
    else if (ch == '\n')
      value += "_x000a_";
    else if (ch == '\t')
      value += "&#x9;";
    else
      value += ch;
  }
  return value;
}

}  // namespace

Result<void> TableHeaders::load(const xlsx::Package& pkg, const std::string& sheetPart) {
  if (loaded) return {};
  auto rels = pkg.relationships(sheetPart);
  if (!rels) return std::unexpected(rels.error());
  for (const auto& rel : *rels) {
    if (rel.external || !xlsx::relTypeIs(rel.type, "table") || !pkg.hasPart(rel.targetPart)) continue;
    auto xml = pkg.readPart(rel.targetPart);
    if (!xml) return std::unexpected(xml.error());
    Table t;
    t.part = rel.targetPart;
    t.xml = std::move(*xml);
    // A table that cannot be followed is skipped rather than failing the load.
    if (readTable(t)) tables.push_back(std::move(t));
  }
  loaded = true;
  return {};
}

Result<std::vector<TableHeaders::Rename>> TableHeaders::renamesAt(std::uint32_t row, std::uint32_t col,
                                                                  std::string_view text) {
  std::vector<Rename> renames;
  for (auto& t : tables) {
    if (t.headerRow != row || col < t.firstCol || col > t.lastCol) continue;
    // Columns go by position: with firstCol 2, a write to column 4 gives index 2, the third
    // tableColumn.
    const std::size_t i = col - t.firstCol;
    if (i >= t.columns.size()) continue;
    if (text.empty()) return fail("a table column needs a name");
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
      // A pending name hides the stored one, which frees the old name for another column. Testing
      // with contains first keeps [] from inserting an empty rename.
      const std::string& other = t.renames.contains(k) ? t.renames[k] : t.columns[k].name;
      if (k != i && xlsx::foldCase(other) == xlsx::foldCase(text))
        return fail("the table already has a column of that name");
    }
    renames.emplace_back(&t, i);
  }
  return renames;
}

std::vector<Splice> TableHeaders::renameSplices(const Table& table) {
  std::vector<Splice> ts;
  // The map iterates by ascending index, so the splices follow the order of the tags in the part.
  for (const auto& [i, name] : table.renames) {
    const auto& c = table.columns[i];
    const std::string_view tag = std::string_view(table.xml).substr(c.tagBegin, c.tagEnd - c.tagBegin);
    ts.push_back(owning(c.tagBegin, c.tagEnd, xml::setTagAttr(tag, "name", nameAttr(name))));
  }
  return ts;
}

}  // namespace edit
