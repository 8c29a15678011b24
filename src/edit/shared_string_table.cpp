/*
 * Keeps the workbook's string table and the texts an edit adds as one run of indices, the existing
 * ones first, and turns the additions into package changes. intern looks a text up by its hash in
 * index_ and, when it is new, appends it to arena_ and notes its end in ends_. rollback cuts these
 * back to a mark and rebuilds the index. saveSharedStrings then splices the new elements into the
 * stored part, or builds a part along with the relationship and content type that make it known.
 */
#include <algorithm>
#include <functional>
#include <utility>

#include "edit/raw_xml_internal.h"
#include "edit/relationships_internal.h"
#include "edit/shared_string_table_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/package.h"
#include "xml/tag_edit.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using celdo::Result;

namespace {

constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

// Folds the upper half into the lower, so that both have a say in the 32 bits kept.
std::uint32_t hashOf(std::string_view s) {
  const std::uint64_t h = std::hash<std::string_view>{}(s);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Texts an edit appends live in one arena that 32-bit offsets address.
constexpr std::size_t kMaxArena = 0xFFFFFFFFu;

bool hasEdgeSpace(std::string_view s) {
  const auto edge = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  return !s.empty() && (edge(s.front()) || edge(s.back()));
}

// Appends the texts to the existing table part.
Result<void> appendToPart(const SharedStringTable& table, const std::string& part, PackageChanges& changes) {
  // saveSharedStrings has made sure of the root before it calls this, so it is used without a
  // check. The root's prefix goes on the new elements too: under x:sst they become x:si and x:t.
  const std::string& existing = changes.sstBefore;
  const auto root = rootTag(existing);
  std::string added = table.addedXml(xml::qnamePrefix(root->qname));
  std::string start = table.updatedRoot(root->text(existing));
  std::vector<Splice> ss;
  if (root->kind == xml::TagSpan::Kind::Empty) {
    // A self-closing root has no end tag to insert before, so one splice replaces it with an
    // opened start tag, the texts and an end tag.
    ss.push_back(owning(root->begin, root->end, xml::openForm(start) + added + "</" + std::string(root->qname) + ">"));
  } else {
    ss.push_back(owning(root->begin, root->end, std::move(start)));
    for (auto& sp : appendToRoot(existing, *root, std::move(added))) ss.push_back(std::move(sp));
  }
  return changes.replace(part, existing, std::move(ss));
}

// Adds a table part holding the texts, with its relationship and content type.
Result<void> addPart(const SharedStringTable& table, const xlsx::Workbook& book, const Flavour& flavour,
                     PackageChanges& changes) {
  const xlsx::Package& pkg = book.package();
  std::string name = "/xl/sharedStrings.xml";
  // Tries sharedStrings.xml, then sharedStrings2.xml, sharedStrings3.xml and so on until the
  // package has no part of that name.
  for (int n = 2; pkg.hasPart(name); ++n) name = "/xl/sharedStrings" + std::to_string(n) + ".xml";
  changes.added.emplace_back(name, table.newPart(flavour.mainNs(), table.addedXml("")));
  // The workbook's relationship target is relative to its folder.
  const std::string wbDir = book.workbookPart().substr(0, book.workbookPart().rfind('/') + 1);
  // With the workbook in /xl/, the target is just sharedStrings.xml; from another folder the full
  // name with its leading slash stays.
  std::string target = name.starts_with(wbDir) ? name.substr(wbDir.size()) : name;
  const auto relsRoot = rootTag(changes.wbRelsXml);
  if (!relsRoot) return fail("the workbook has no relationships part");
  const std::string relPrefix(xml::qnamePrefix(relsRoot->qname));
  for (auto& sp : appendToRoot(changes.wbRelsXml, *relsRoot,
                               relationshipXml(relPrefix, unusedRelId(changes.wbRels, {}),
                                               flavour.relType("sharedStrings"), target, false)))
    changes.wbRelSplices.push_back(std::move(sp));
  const auto typesRoot = rootTag(changes.typesXml);
  if (!typesRoot) return fail("ill-formed content types");
  const std::string tp(xml::qnamePrefix(typesRoot->qname));
  // Content types name a part by its full path, so name goes in whole, unlike the relationship's
  // target.
  std::string entry = "<" + tp + "Override PartName=\"";
  xml::appendEscapedAttr(entry, name);
  entry += "\" ContentType=\"" + std::string(kSharedStringsType) + "\"/>";
  for (auto& sp : appendToRoot(changes.typesXml, *typesRoot, std::move(entry)))
    changes.typeSplices.push_back(std::move(sp));
  return {};
}

}  // namespace

SharedStringTable::SharedStringTable(const xlsx::SharedStrings& existing) : base_(&existing) { reindex(); }

Result<std::uint32_t> SharedStringTable::intern(std::string_view text) {
  // Both limits guard 32-bit numbers: an index must stay below kNone, which stands for not found,
  // and an end offset must fit in ends_.
  if (base_->size() + addedCount() >= 0xFFFFFFF0u || arena_.size() + text.size() > kMaxArena)
    return fail("the shared-string table is full");
  const std::uint32_t h = hashOf(text);
  if (const std::uint32_t found = index_.find(*this, text, h, kNone); found != kNone) return found;
  // New texts are numbered on from the existing ones: with 5 stored and 2 added, the next gets
  // index 7.
  const auto index = static_cast<std::uint32_t>(base_->size() + ends_.size());
  arena_.append(text);
  ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
  index_.add(index, h);
  return index;
}

// The index is rebuilt rather than trimmed, so a rollback that changes something costs a pass over
// the whole table. With ends_ of 3, 8 and 12 and a mark of one added text, ends_ keeps 3 and the
// arena its first 3 bytes. Indices given out for the dropped texts are used again for later ones,
// so no cell may still hold them.
void SharedStringTable::rollback(Mark m) {
  if (m.added >= ends_.size() && m.countDelta == countDelta_) return;
  ends_.resize(std::min(m.added, ends_.size()));
  arena_.resize(ends_.empty() ? 0 : ends_.back());
  countDelta_ = m.countDelta;
  reindex();
}

void SharedStringTable::countReference(bool replacesOne) {
  if (replacesOne) --countDelta_;
  ++countDelta_;
}

// A text begins where the one before it ended: with ends_ of 3 and 8, text 1 is bytes 3 to 8. The
// view holds until the arena next changes.
std::string_view SharedStringTable::added(std::size_t i) const {
  const std::size_t b = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(arena_).substr(b, ends_[i] - b);
}

std::string SharedStringTable::addedXml(std::string_view prefix) const {
  const std::string p(prefix);
  std::string out;
  for (std::size_t k = 0; k < addedCount(); ++k) {
    const std::string_view text = added(k);
    out.append("<").append(p).append("si><").append(p).append("t");
    // Without this attribute a reader may drop the white space at the ends of the text.
    if (hasEdgeSpace(text)) out += " xml:space=\"preserve\"";
    out += '>';
    xml::appendSpreadsheetText(out, text);
    out.append("</").append(p).append("t></").append(p).append("si>");
  }
  return out;
}

// A count is updated only where the tag already carries it. Since count is the number of
// references from cells, not of texts, it moves by countDelta_: 10 with a delta of 3 becomes 13.
std::string SharedStringTable::updatedRoot(std::string_view start) const {
  std::string out(start);
  if (const auto count = xml::tagAttr(out, "count")) {
    std::size_t n = 0;
    // An unreadable count falls back on the number of stored texts.
    if (!xlsx::parseIndex(*count, n)) n = base_->size();
    const auto updated = static_cast<std::int64_t>(n) + countDelta_;
    out = xml::setTagAttr(out, "count", std::to_string(std::max<std::int64_t>(updated, 0)));
  }
  if (xml::tagAttr(out, "uniqueCount"))
    out = xml::setTagAttr(out, "uniqueCount", std::to_string(base_->size() + addedCount()));
  return out;
}

std::string SharedStringTable::newPart(std::string_view mainNs, std::string_view siElements) const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
  xml += mainNs;
  // There is no earlier count to add to, so the delta itself is the count, held at 0 or above.
  xml += "\" count=\"" + std::to_string(std::max<std::int64_t>(countDelta_, 0)) + "\" uniqueCount=\"" +
         std::to_string(base_->size() + addedCount()) + "\">";
  xml += siElements;
  xml += "</sst>";
  return xml;
}

std::string_view SharedStringTable::text(std::uint32_t i) const {
  return i < base_->size() ? base_->at(i) : added(i - base_->size());
}

// Called in rising order, this lets the first of equal texts in and passes over the rest, which is
// why intern gives back the lowest index.
void SharedStringTable::indexFirst(std::uint32_t i) {
  const std::string_view t = text(i);
  const std::uint32_t h = hashOf(t);
  if (index_.find(*this, t, h, kNone) == kNone) index_.add(i, h);
}

void SharedStringTable::reindex() {
  index_.clear();
  index_.reserve(base_->size() + ends_.size());
  const auto all = static_cast<std::uint32_t>(base_->size() + ends_.size());
  for (std::uint32_t i = 0; i < all; ++i) indexFirst(i);
}

Result<void> saveSharedStrings(const SharedStringTable& table, const xlsx::Workbook& book, const Flavour& flavour,
                               PackageChanges& changes) {
  const xlsx::Package& pkg = book.package();
  const std::string& part = book.sharedStringsPart();
  // A part that the workbook names but the package lacks is treated as no table.
  if (part.empty() || !pkg.hasPart(part)) return addPart(table, book, flavour, changes);
  auto x = pkg.readPart(part, xlsx::kMaxStreamedPart);
  if (!x) return std::unexpected(x.error());
  // The text moves into changes first, because appendToPart takes the root and its splices from
  // there.
  changes.sstBefore = std::move(*x);
  if (!rootTag(changes.sstBefore)) return fail("ill-formed shared strings");
  return appendToPart(table, part, changes);
}

}  // namespace edit
