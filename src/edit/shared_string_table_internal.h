#pragma once
// The shared-string table as a save will write it: the workbook's texts,
// found by content for reuse, then the texts we append.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flat_map.h"
#include "edit/flavour_internal.h"
#include "edit/package_changes_internal.h"
#include "xlsx/shared_strings.h"
#include "xlsx/workbook.h"

namespace edit {

class SharedStringTable {
 public:
  // Starts from the workbook's table `existing`, which must outlive this.
  explicit SharedStringTable(const xlsx::SharedStrings& existing);

  // The index of `text`, appended when new; of equal existing entries the first.
  celdo::Result<std::uint32_t> intern(std::string_view text);
  // Counts a cell that now refers to the table, in place of a reference of its own when `replacesOne`.
  void countReference(bool replacesOne);
  // How far the table has come: what rollback returns to.
  struct Mark {
    std::size_t added = 0;
    std::int64_t countDelta = 0;
  };
  [[nodiscard]] Mark mark() const { return {ends_.size(), countDelta_}; }
  // Forgets the texts appended and the references counted since `m`.
  void rollback(Mark m);
  // Number of appended texts.
  [[nodiscard]] std::size_t addedCount() const { return ends_.size(); }
  // Appended text i (0-based among the appended).
  [[nodiscard]] std::string_view added(std::size_t i) const;
  // The text of index i, existing or appended.
  [[nodiscard]] std::string_view text(std::uint32_t i) const;

  // The <si> elements of the appended texts, their tags prefixed with `prefix`.
  [[nodiscard]] std::string addedXml(std::string_view prefix) const;
  // The start tag `start` of the table part's root with its counts brought up to date.
  [[nodiscard]] std::string updatedRoot(std::string_view start) const;
  // A whole table part holding only the appended texts, for a workbook that had none.
  [[nodiscard]] std::string newPart(std::string_view mainNs, std::string_view siElements) const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Indexes text i unless an equal one is indexed already.
  void indexFirst(std::uint32_t i);
  // Indexes the existing texts and those appended.
  void reindex();

  const xlsx::SharedStrings* base_;
  // The indices by content, and one arena for the new texts with their end
  // offsets: a replacement that touches most cells of a big sheet adds
  // hundreds of thousands of texts.
  celdo::TextIndex<SharedStringTable> index_;
  std::string arena_;
  std::vector<std::uint32_t> ends_;
  std::int64_t countDelta_ = 0;
};

// Appends the texts to the workbook's table part, or adds a part (with relationship and content type).
celdo::Result<void> saveSharedStrings(const SharedStringTable& table, const xlsx::Workbook& book,
                                      const Flavour& flavour, PackageChanges& changes);

}  // namespace edit
