/*
 * Builds a small random worksheet as XML text and, alongside it, tables of the value, formula and
 * link target expected at each position. The constructor fills both from the same draws, and
 * parts() puts the XML into a new workbook package. Edits chosen by drawEdit go through apply,
 * which changes the tables only after the editor has accepted them. After the edited workbook is
 * saved and read again, mismatch compares the sheet with the tables. The XML strings are not
 * updated by edits, so parts() keeps describing the sheet as first drawn.
 */
#include "edit_model.h"

#include <chrono>

#include "xlsx/cell_ref.h"
#include "xlsx/formula_refs.h"

namespace fuzz {

namespace {

constexpr const char* kHyperlinkType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// The model counts from 0 and cellName from 1, column first: name(0, 1) is B1. The result is
// dereferenced unchecked, so the position must be one that cellName can name.
std::string name(std::uint32_t row, std::uint32_t col) { return *xlsx::cellName(col + 1, row + 1); }

}  // namespace

// Each size is between 1 and its maximum, and both maxima must be above 0 because a draw needs a
// positive bound.
EditModel::EditModel(const Draw& draw, std::uint32_t maxRows, std::uint32_t maxCols)
    : rows_(1 + draw(maxRows)), cols_(1 + draw(maxCols)) {
  values_.assign(rows_, std::vector<std::string>(cols_));
  formulas_ = values_;
  rowHasCell_.assign(rows_, false);
  // A column may hold one shared formula from top to bottom.
  std::vector<bool> sharedColumn(cols_);
  // A single row has nothing to share and uses up no draw. The auto&& is needed because
  // vector<bool> hands out proxy objects, not references.
  for (auto&& shared : sharedColumn) shared = rows_ > 1 && draw(4) == 0;
  std::uint32_t groups = 0;
  std::vector<std::uint32_t> groupOf(cols_);
  // Numbers only the shared columns, from 0 without gaps; the number links the master cell to its
  // followers through the si attribute.
  for (std::uint32_t c = 0; c < cols_; ++c)
    if (sharedColumn[c]) groupOf[c] = groups++;

  for (std::uint32_t r = 0; r < rows_; ++r) {
    sheetData_ += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (std::uint32_t c = 0; c < cols_; ++c) {
      const std::string ref = name(r, c);
      if (sharedColumn[c]) {
        // The master refers to A1, or to B1 when column A itself is shared, so that it does not
        // refer to its own cell.
        const std::string master = name(0, c == 0 ? 1 : 0) + "*2";
        const std::string group = std::to_string(groupOf[c]);
        sheetData_ += "<c r=\"" + ref + "\">";
        // Only the top cell carries the formula text and the range; the cells below name just the
        // group.
        sheetData_ += r == 0 ? "<f t=\"shared\" ref=\"" + ref + ":" + name(rows_ - 1, c) + "\" si=\"" + group + "\">" +
                                   master + "</f>"
                             : "<f t=\"shared\" si=\"" + group + "\"/>";
        sheetData_ += "<v>7</v></c>";
        values_[r][c] = "7";
        // The reader is expected to expand the group, so the model stores the moved text: A1*2 in
        // row index 2 becomes A3*2.
        formulas_[r][c] = xlsx::shiftFormula(master, r, 0);
        rowHasCell_[r] = true;
        continue;
      }
      switch (draw(4)) {
        case 0:
          // Also skips the mark at the end of the loop, so a row made only of gaps stays recorded
          // as empty and drawEdit avoids its cells.
          continue;  // no cell: a gap
        case 1:
          sheetData_ += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 10 + c) + "</v></c>";
          values_[r][c] = std::to_string(r * 10 + c);
          break;
        case 2:
          sheetData_ += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>t" + ref + "</t></is></c>";
          values_[r][c] = "t" + ref;
          break;
        default:
          sheetData_ +=
              "<c r=\"" + ref + "\"><f>" + std::to_string(c) + "+1</f><v>" + std::to_string(c + 1) + "</v></c>";
          values_[r][c] = std::to_string(c + 1);
          formulas_[r][c] = std::to_string(c) + "+1";
      }
      rowHasCell_[r] = true;
    }
    sheetData_ += "</row>";
  }

  for (std::uint32_t r = 0; r < rows_; ++r)
    for (std::uint32_t c = 0; c < cols_; ++c) {
      // About one position in five gets a link, whether or not a cell is stored there.
      if (draw(5) != 0) continue;
      Link link{name(r, c), draw(2) == 0, {}};
      if (link.external) {
        // The count before the push makes the id unique, and the same id ties the hyperlink
        // element to its relationship.
        const std::string id = "rIdL" + std::to_string(links_.size());
        link.target = "https://example.com/" + link.ref;
        hyperlinks_ += "<hyperlink ref=\"" + link.ref + "\" r:id=\"" + id + "\" display=\"d\"/>";
        sheetRels_ += "<Relationship Id=\"" + id + "\" Type=\"" + kHyperlinkType + "\" Target=\"" + link.target +
                      "\" TargetMode=\"External\"/>";
      } else {
        link.target = std::string(kSheet) + "!" + link.ref;
        hyperlinks_ += "<hyperlink ref=\"" + link.ref + "\" location=\"" + link.target + "\" tooltip=\"t\"/>";
      }
      links_.push_back(std::move(link));
    }
}

std::vector<edit::NewPart> EditModel::parts() const {
  // A fixed date keeps the package the same for the same draws.
  std::vector<edit::NewPart> parts = edit::newWorkbookParts(std::chrono::system_clock::time_point{});
  for (auto& part : parts) {
    if (part.name != "xl/worksheets/sheet1.xml") continue;
    std::string content = "<sheetData>" + sheetData_ + "</sheetData>";
    if (!links_.empty()) content += "<hyperlinks>" + hyperlinks_ + "</hyperlinks>";
    // 12 is the length of the empty element being replaced. The new sheet must contain it: replace
    // throws if find comes back with npos.
    part.bytes.replace(part.bytes.find("<sheetData/>"), 12, content);
  }
  // Only external links add relationships, so a sheet without them gets no such part.
  if (!sheetRels_.empty())
    parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         sheetRels_ + "</Relationships>"});
  return parts;
}

std::optional<CellEdit> EditModel::drawEdit(const Draw& draw, std::string text) const {
  // About a quarter of the edits go to links, if there are any.
  if (!links_.empty() && draw(4) == 0) {
    const Link& link = links_[draw(static_cast<std::uint32_t>(links_.size()))];
    // The ref was made by name(), so it parses; the result counts from 1 and is brought back to
    // the model's 0-based positions.
    const auto pos = xlsx::parseCellName(link.ref);
    return CellEdit{CellEdit::Kind::Link, pos->row - 1, pos->col - 1, std::move(text)};
  }
  // A cell not stored in a row that holds nothing cannot be written.
  const std::uint32_t r = draw(rows_), c = draw(cols_);
  // Only one position is tried, so an empty result says that this draw hit an empty row, not that
  // later draws will fail too.
  if (!rowHasCell_[r]) return std::nullopt;
  // A formula cell has its formula edited two times in three; otherwise it gets a plain value,
  // which covers replacing a formula.
  const bool formula = !formulas_[r][c].empty() && draw(3) != 0;
  return CellEdit{formula ? CellEdit::Kind::Formula : CellEdit::Kind::Value, r, c, std::move(text)};
}

celdo::Result<void> EditModel::apply(edit::WorkbookEditor& editor, const CellEdit& edit) {
  const auto col = edit.col + 1, row = edit.row + 1;
  switch (edit.kind) {
    case CellEdit::Kind::Value:
      // An error returns before the tables are touched, so a refused edit leaves the model as it
      // was.
      if (auto ok = editor.setCellValue(kSheet, col, row, edit.text); !ok) return ok;
      values_[edit.row][edit.col] = edit.text;
      // A plain value takes the formula's place, so the cell must read back with no formula.
      formulas_[edit.row][edit.col].clear();
      return {};
    case CellEdit::Kind::Formula:
      // An emptied formula leaves the cached value showing.
      if (auto ok = editor.setCellFormula(kSheet, col, row, edit.text); !ok) return ok;
      formulas_[edit.row][edit.col] = edit.text;
      return {};
    case CellEdit::Kind::Link: {
      const std::string ref = name(edit.row, edit.col);
      // Each position has at most one link, so the first match is the right one. An edit naming no
      // known link succeeds without doing anything.
      for (auto& link : links_) {
        if (link.ref != ref) continue;
        // An edit keeps the link's kind and replaces only its target.
        const auto kind = link.external ? xlsx::HyperlinkKind::External : xlsx::HyperlinkKind::Location;
        if (auto ok = editor.setCellHyperlink(kSheet, ref, edit.text, kind); !ok) return ok;
        link.target = edit.text;
        break;
      }
      return {};
    }
  }
  return {};
}

std::string EditModel::mismatch(const xlsx::Sheet& sheet) const {
  for (std::uint32_t r = 0; r < rows_; ++r)
    for (std::uint32_t c = 0; c < cols_; ++c) {
      const std::string where = " at " + name(r, c);
      if (sheet.formula(r, c) != formulas_[r][c])
        return "formula \"" + std::string(sheet.formula(r, c)) + "\", not \"" + formulas_[r][c] + "\"" + where;
      // A formula's shown value is its cached one, which no edit here recomputes.
      if (formulas_[r][c].empty() && sheet.grid().cell(r, c) != values_[r][c])
        return "value \"" + std::string(sheet.grid().cell(r, c)) + "\", not \"" + values_[r][c] + "\"" + where;
    }
  // Fewer rows are accepted here, since the loop above has already compared the cells inside the
  // model's size; only extra rows are reported.
  if (sheet.grid().rowCount() > rows_) return "rows that were never written";
  const auto& read = sheet.hyperlinks();
  if (read.size() != links_.size()) return "the number of hyperlinks changed";
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const Link& link = links_[i];
    // Links are compared by position, so they must be read back in the order they were written.
    // The kind decides which field holds the target.
    const std::string& got = link.external ? read[i].target : read[i].location;
    if (read[i].ref != link.ref || got != link.target)
      return "hyperlink " + read[i].ref + " -> \"" + got + "\", not " + link.ref + " -> \"" + link.target + "\"";
  }
  return {};
}

}  // namespace fuzz
