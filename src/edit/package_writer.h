#pragma once
// Saving an edited workbook: the parts that change are spliced, the others
// copied as stored, all in the package's own order.

#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "edit/calc_chain.h"
#include "edit/flavour.h"
#include "edit/package_changes.h"
#include "edit/shared_string_table.h"
#include "edit/sheet_edit.h"
#include "xlsx/workbook.h"

namespace zipfile {
class ZipWriter;
struct StoredEntry;
}  // namespace zipfile

namespace edit {

class PackageWriter {
 public:
  // Saves `book` with the edits of `sheets` (by part name) and the texts
  // appended to `strings` (nullptr when none); `flavour` learns the workbook's.
  PackageWriter(const xlsx::Workbook& book, std::map<std::string, SheetEdits>& sheets, const SharedStringTable* strings,
                bool fullCalc, Flavour& flavour)
      : book_(book), sheets_(sheets), strings_(strings), fullCalc_(fullCalc), flavour_(flavour) {}

  // Writes the edited package into `fd`.
  celdo::Result<void> write(int fd);

 private:
  celdo::Result<void> readWorkbook();
  celdo::Result<void> addSheet(const std::string& part, SheetEdits& s);
  celdo::Result<void> readWorkbookRelsAndTypes();
  celdo::Result<void> spliceWorkbookParts();
  celdo::Result<void> writeZip(int fd);
  celdo::Result<void> writeReplaced(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t i,
                                    SplicedPart& part);

  const xlsx::Workbook& book_;
  std::map<std::string, SheetEdits>& sheets_;
  const SharedStringTable* strings_;
  bool fullCalc_;
  Flavour& flavour_;

  PackageChanges changes_;
  std::string wbXml_;
  std::vector<Splice> wbSplices_;
  RemovedFormulas removed_;
};

}  // namespace edit
