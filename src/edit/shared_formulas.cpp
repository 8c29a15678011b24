/*
 * Gives the followers of a shared formula formulas of their own, so that they no longer lean on
 * the master cell. `groupOf` reads the master's text and range, `ungroupRow` goes through the
 * cells of one row element, and `unshared` rewrites a cell with the master's formula shifted to
 * it; the results are recorded as cell edits. In a streamed sheet some rows may still be to come,
 * so the group is kept open and `ungroupArrivedRows` has to be called as they arrive.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit/raw_xml_internal.h"
#include "edit/shared_formulas_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/formula_refs.h"
#include "xml/tag_edit.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using celdo::Result;
using xlsx::parseCellRef;

namespace {

using Group = OpenGroup;

Result<Group> groupOf(std::string_view masterF, std::uint32_t row, std::uint32_t col) {
  const auto fTag = xml::nextTag(masterF, 0);
  if (!fTag) return fail("ill-formed formula");
  Group g{std::string(xml::tagAttr(fTag->text(masterF), "si").value_or("")), {}, col, row, col, row, row, col};
  const std::string ref = decodeAttr(xml::tagAttr(fTag->text(masterF), "ref").value_or(""));
  if (fTag->kind == xml::TagSpan::Kind::Start) {
    const auto end = xml::elementEnd(masterF, *fTag);
    if (!end) return fail("ill-formed formula");
    g.masterText = decodeText(masterF.substr(fTag->end, *end - fTag->end - fTag->qname.size() - 3));
  }
  const auto colon = ref.find(':');
  if (!ref.empty()) {
    // With no colon, `substr` takes the whole text, so a range of B2 covers that one cell.
    if (!parseCellRef(std::string_view(ref).substr(0, colon), g.c1, g.r1)) return fail("bad shared formula range");
    g.c2 = g.c1;
    g.r2 = g.r1;
    if (colon != std::string::npos && !parseCellRef(std::string_view(ref).substr(colon + 1), g.c2, g.r2))
      return fail("bad shared formula range");
  }
  // A range written backwards, such as B9:B2, is put in order, as the row and column tests of the
  // callers rely on it.
  if (g.r1 > g.r2) std::swap(g.r1, g.r2);
  if (g.c1 > g.c2) std::swap(g.c1, g.c2);
  return g;
}

// The cell `cellXml` (row r, column c) with the group's formula of its own;
// nullopt when it is no follower of the group.
Result<std::optional<std::string>> unshared(std::string_view cellXml, const Group& g, std::uint32_t r,
                                            std::uint32_t c) {
  const std::uint32_t row = g.row, col = g.col;
  auto parts = parseCell(cellXml);
  if (!parts) return std::unexpected(parts.error());
  const auto* f = parts->child("f");
  // A follower has the group's `si` and no text; a cell with formula text of its own is left
  // alone.
  if (f == nullptr || !isShared(f->startTag) ||
      xml::tagAttr(f->startTag, "si") != std::optional<std::string_view>(g.si) || !decodeText(f->inner).empty())
    return std::nullopt;
  // With the master in B2 holding A2*2, the cell B5 is 3 rows and 0 columns away and gets A5*2.
  // The differences are signed because a cell of the range may lie above or left of the master.
  const std::string shifted =
      xlsx::shiftFormula(g.masterText, static_cast<std::int64_t>(r) - row, static_cast<std::int64_t>(c) - col);
  std::string inner;
  xml::appendEscapedText(inner, shifted);
  // `whole` is a view into `cellXml`, so the pointer difference is its offset; what surrounds the
  // formula, such as the cell's value, keeps its bytes.
  const auto fBegin = static_cast<std::size_t>(f->whole.data() - cellXml.data());
  std::string text(cellXml.substr(0, fBegin));
  text += element(parts->prefix, "f", unsharedStart(f->startTag), inner);
  text += cellXml.substr(fBegin + f->whole.size());
  return text;
}

}  // namespace

bool isShared(std::string_view fStart) {
  return xml::tagAttr(fStart, "t") == std::optional<std::string_view>("shared");
}

std::string unsharedStart(std::string_view fStart) {
  std::string out = xml::removeTagAttr(xml::removeTagAttr(xml::removeTagAttr(fStart, "t"), "si"), "ref");
  if (out.ends_with("/>")) out = xml::openForm(out);
  return out;
}

namespace {

// Ungroups the followers of `g` in row element `ri`.
Result<void> ungroupRow(SheetEdits& s, std::size_t ri, const Group& g) {
  const std::uint32_t r = s.index.rows()[ri].number;
  auto listed = s.index.cellsOf(ri);
  if (!listed) return std::unexpected(listed.error());
  const std::vector<SheetIndex::CellSpan> cells = **listed;
  for (const auto& cell : cells) {
    if (cell.row != r || cell.col < g.c1 || cell.col > g.c2 || (r == g.row && cell.col == g.col)) continue;
    // A cell already edited keeps that edit; rewriting it from the stored text would undo the
    // change.
    if (s.edits.editOf(r, cell.col) != nullptr) continue;
    auto text = unshared(s.index.text(cell.begin, cell.end), g, r, cell.col);
    if (!text) return std::unexpected(text.error());
    if (*text) s.edits.setCell(r, cell.col, cell.begin, cell.end, **text);
  }
  return {};
}

}  // namespace

Result<void> ungroupSharedFormula(SheetEdits& s, std::string_view masterF, std::uint32_t row, std::uint32_t col) {
  const auto g = groupOf(masterF, row, col);
  if (!g) return std::unexpected(g.error());
  if (s.streamed) {
    // Followers normally come after their first cell; one in a row already
    // passed on can no longer change.
    if (s.streamed->passedOn(g->r1)) return fail("the shared formula reaches rows already written");
    const auto& rows = s.index.rows();
    for (std::size_t ri = 0; ri < rows.size(); ++ri)
      if (rows[ri].number >= g->r1 && rows[ri].number <= g->r2)
        if (auto ok = ungroupRow(s, ri, *g); !ok) return ok;
    s.streamed->keepOpen(*g);
    return {};
  }
  // The test for 0 ends the loop when `r` wraps round after the largest 32-bit value, where `r <=
  // g->r2` alone would stay true for ever.
  for (std::uint32_t r = g->r1; r <= g->r2 && r != 0; ++r)
    for (const auto& [number, ri] : s.index.rowsNumbered(r))
      if (auto ok = ungroupRow(s, ri, *g); !ok) return ok;
  return {};
}

// `fromRow` is a position in the index's row list, not a sheet row number. Groups are closed only
// after the loop, so one that ends within the new rows still reaches its last followers.
Result<void> ungroupArrivedRows(SheetEdits& s, std::size_t fromRow) {
  if (s.streamed == nullptr || s.streamed->openGroups().empty()) return {};
  const auto& rows = s.index.rows();
  for (std::size_t ri = fromRow; ri < rows.size(); ++ri) {
    const std::uint32_t r = rows[ri].number;
    for (const Group& g : s.streamed->openGroups())
      if (r >= g.r1 && r <= g.r2)
        if (auto ok = ungroupRow(s, ri, g); !ok) return ok;
  }
  // Rows come in order: a group whose last row has arrived is done.
  if (!rows.empty()) s.streamed->closeGroupsBefore(rows.back().number);
  return {};
}

}  // namespace edit
