#pragma once
// The calculation chain lists the formula cells in the order they were last
// calculated; a cell whose formula goes must leave it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "edit/package_changes_internal.h"
#include "edit/part_splice_internal.h"
#include "xlsx/workbook.h"

namespace edit {

// Cells that lost their formula, as (row, col), by sheet id.
using RemovedFormulas = std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// The splices that drop the entries of `removed` from the chain `chain`, and how many entries stay.
struct ChainTrim {
  std::vector<Splice> splices;
  std::size_t kept = 0;
};
ChainTrim trimCalcChain(std::string_view chain, const RemovedFormulas& removed);

// Trims the workbook's chain, if any; one left empty goes with its relationship and content type.
celdo::Result<void> trimCalcChainPart(const xlsx::Workbook& book, const RemovedFormulas& removed,
                                      PackageChanges& changes);

}  // namespace edit
