#pragma once
// Relationship parts (.rels) edited as bytes: their elements, new ids, and
// the relationships of a sheet that its hyperlinks point through.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "edit/flavour_internal.h"
#include "edit/part_splice_internal.h"
#include "xlsx/package.h"

namespace edit {

// A relationship element of a .rels part.
struct RelElement {
  std::size_t begin = 0, end = 0;
  std::string id, type, target;
  bool external = false;
};

// The relationship elements of the .rels part `xml`, in document order.
std::vector<RelElement> relElements(std::string_view xml);
// An id used by none of `rels` and not in `taken`.
std::string unusedRelId(const std::vector<RelElement>& rels, const std::set<std::string>& taken);
// A relationship element, its values escaped.
std::string relationshipXml(std::string_view prefix, std::string_view id, std::string_view type,
                            std::string_view target, bool external);

// The relationships of one sheet and our changes to them.
struct SheetRels {
  bool loaded = false;
  std::string part, xml;
  std::vector<RelElement> rels;
  std::map<std::size_t, std::string> edits;  // rel index -> new element
  std::vector<std::string> added;
  std::set<std::string> addedIds;

  // Reads the relationships of `sheetPart` from `pkg`, once.
  celdo::Result<void> load(const xlsx::Package& pkg, const std::string& sheetPart);
  // True when the relationship `id` is one we added.
  [[nodiscard]] bool isAdded(const std::string& id) const { return addedIds.contains(id); }
  // Points relationship `id` (of `sharers` hyperlinks) at external `target`; a new id when others keep it.
  celdo::Result<std::optional<std::string>> pointAt(const std::string& id, std::size_t sharers, std::string_view target,
                                                    const Flavour& flavour);
  // True when saving changes the part.
  [[nodiscard]] bool changed() const { return !edits.empty() || !added.empty(); }
  // The splices that make our changes; `sheetPart` names the sheet in errors.
  [[nodiscard]] celdo::Result<std::vector<Splice>> splices(const std::string& sheetPart) const;
};

}  // namespace edit
