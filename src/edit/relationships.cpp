/*
 * Finds the relationship elements of a .rels part and gathers changes to them without touching the
 * text read. For a sheet, `load` comes first, `pointAt` then records a new target as a rewritten
 * element or an added one, and `splices` turns the records into byte-range edits. The positions in
 * `rels` refer to `xml`, which must therefore stay as loaded.
 */
#include <algorithm>
#include <utility>

#include "edit/raw_xml_internal.h"
#include "edit/relationships_internal.h"
#include "xml/scanner.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using celdo::Result;

std::vector<RelElement> relElements(std::string_view xml) {
  std::vector<RelElement> out;
  std::size_t at = 0;
  while (auto tag = xml::nextTag(xml, at)) {
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "Relationship") continue;
    const std::string_view t = tag->text(xml);
    RelElement r;
    r.begin = tag->begin;
    r.end = tag->kind == xml::TagSpan::Kind::Empty ? tag->end : xml::elementEnd(xml, *tag).value_or(tag->end);
    r.id = decodeAttr(xml::tagAttr(t, "Id").value_or(""));
    r.type = decodeAttr(xml::tagAttr(t, "Type").value_or(""));
    r.target = decodeAttr(xml::tagAttr(t, "Target").value_or(""));
    r.external = decodeAttr(xml::tagAttr(t, "TargetMode").value_or("")) == "External";
    out.push_back(std::move(r));
  }
  return out;
}

std::string unusedRelId(const std::vector<RelElement>& rels, const std::set<std::string>& taken) {
  // Counting starts past the number of known ids: 3 elements and nothing taken give rId4, or rId5
  // if rId4 is in use. `taken` has to hold the ids handed out but not yet in `rels`.
  for (std::size_t n = rels.size() + taken.size() + 1;; ++n) {
    std::string id = "rId" + std::to_string(n);
    if (taken.contains(id)) continue;
    if (std::none_of(rels.begin(), rels.end(), [&](const RelElement& r) { return r.id == id; })) return id;
  }
}

std::string relationshipXml(std::string_view prefix, std::string_view id, std::string_view type,
                            std::string_view target, bool external) {
  std::string out = "<";
  out += prefix;
  out += "Relationship Id=\"";
  xml::appendEscapedAttr(out, id);
  out += "\" Type=\"";
  xml::appendEscapedAttr(out, type);
  out += "\" Target=\"";
  xml::appendEscapedAttr(out, target);
  out += external ? "\" TargetMode=\"External\"/>" : "\"/>";
  return out;
}

Result<void> SheetRels::load(const xlsx::Package& pkg, const std::string& sheetPart) {
  if (loaded) return {};
  part = xlsx::relsPartName(sheetPart);
  // A sheet without a relationships part loads as an empty list. After a failed read `loaded`
  // stays false, so a later call tries again.
  if (pkg.hasPart(part)) {
    auto read = pkg.readPart(part);
    if (!read) return std::unexpected(read.error());
    xml = std::move(*read);
    rels = relElements(xml);
  }
  loaded = true;
  return {};
}

Result<std::optional<std::string>> SheetRels::pointAt(const std::string& id, std::size_t sharers,
                                                      std::string_view target, const Flavour& flavour) {
  std::size_t ri = 0;
  while (ri < rels.size() && rels[ri].id != id) ++ri;
  const bool ours = isAdded(id);
  if (ri == rels.size() && !ours) return fail("the hyperlink's relationship is missing");
  // An id we added is not in `rels`, so `ri` is then past the end and `ours` must be tested before
  // `rels[ri]` is read. A type already stored is kept.
  const std::string type = ours || rels[ri].type.empty() ? flavour.relType("hyperlink") : rels[ri].type;
  // A new element takes the root's prefix, as without it the element could fall outside the root's
  // namespace.
  const auto root = rootTag(xml);
  const std::string prefix(root ? xml::qnamePrefix(root->qname) : std::string_view{});
  if (ours) {
    // Ours alone already: rewrite the relationship we added.
    for (auto& rel : added)
      if (rel.find("Id=\"" + id + "\"") != std::string::npos) rel = relationshipXml(prefix, id, type, target, true);
  } else if (sharers > 1) {
    // Other hyperlinks point at the same relationship; this one gets its own.
    std::string fresh = unusedRelId(rels, addedIds);
    addedIds.insert(fresh);
    added.push_back(relationshipXml(prefix, fresh, type, target, true));
    return fresh;
  } else {
    // Keyed by element, so pointing the same link elsewhere again replaces the earlier edit and
    // never yields two splices over one range.
    edits[ri] = relationshipXml(prefix, rels[ri].id, type, target, true);
  }
  return std::nullopt;
}

Result<std::vector<Splice>> SheetRels::splices(const std::string& sheetPart) const {
  std::vector<Splice> rs;
  rs.reserve(edits.size() + 1);
  // These splices only view the strings in `edits`, so this object must outlive them unchanged;
  // the added elements travel in a splice that owns its text.
  for (const auto& [ri, text] : edits) rs.push_back({rels[ri].begin, rels[ri].end, 0, text, nullptr});
  if (!added.empty()) {
    const auto root = rootTag(xml);
    if (!root) return fail("ill-formed relationships of " + sheetPart);
    std::string all;
    for (const auto& r : added) all += r;
    for (auto& sp : appendToRoot(xml, *root, std::move(all))) rs.push_back(std::move(sp));
  }
  return rs;
}

}  // namespace edit
