#pragma once
// A generated worksheet with the texts each of its cells must read, for the
// property that edits change the cells they name and nothing else. The
// editor's random-edit test and the writer fuzz target both draw from it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/new_workbook.h"
#include "edit/workbook_editor.h"
#include "xlsx/workbook.h"

namespace fuzz {

// One edit of the model's sheet.
struct CellEdit {
  enum class Kind { Value, Formula, Link };
  Kind kind = Kind::Value;
  std::uint32_t row = 0, col = 0;  // 0-based
  std::string text;
};

class EditModel {
 public:
  // Gives a number below n (n > 0).
  using Draw = std::function<std::uint32_t(std::uint32_t)>;
  // The sheet's name in the package.
  static constexpr const char* kSheet = "Sheet1";

  // Draws a sheet of numbers, inline strings, formulas (some of them shared
  // down a column), gaps and hyperlinks, at most maxRows by maxCols.
  EditModel(const Draw& draw, std::uint32_t maxRows, std::uint32_t maxCols);
  // The parts of a workbook whose only sheet is the model's.
  [[nodiscard]] std::vector<edit::NewPart> parts() const;
  // An edit of a cell the editor can write, carrying `text`; nullopt when the sheet has none.
  [[nodiscard]] std::optional<CellEdit> drawEdit(const Draw& draw, std::string text) const;
  // Applies the edit through the editor; the model follows only what the editor accepts.
  celdo::Result<void> apply(edit::WorkbookEditor& editor, const CellEdit& edit);
  // The first difference between the model and the sheet read back with
  // formulas and hyperlinks; empty when they agree.
  [[nodiscard]] std::string mismatch(const xlsx::Sheet& sheet) const;

 private:
  struct Link {
    std::string ref;
    bool external = false;
    std::string target;  // the address or the place in the workbook
  };
  std::uint32_t rows_ = 0, cols_ = 0;
  std::vector<std::vector<std::string>> values_, formulas_;
  std::vector<bool> rowHasCell_;
  std::vector<Link> links_;
  std::string sheetData_, hyperlinks_, sheetRels_;
};

}  // namespace fuzz
