/*
 * Takes cells that lost their formula out of the workbook's calculation chain during a save. A
 * single scan of the chain collects splices and counts the entries that stay; the part-level
 * function then either queues those splices or removes the whole part. It works on the shared
 * PackageChanges: wbRels and typesXml must be filled before the call, and the relationship and
 * content type splices queued here are applied after it.
 */
#include <algorithm>
#include <optional>

#include "edit/calc_chain_internal.h"
#include "edit/raw_xml_internal.h"
#include "xlsx/cell_ref.h"
#include "xlsx/package.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"
#include "xml/tag_edit.h"

namespace edit {

using celdo::Result;
using xlsx::asciiLower;

namespace {

// Removes the chain's content type entry.
void dropContentType(PackageChanges& changes, const std::string& chainPart) {
  const std::string_view types = changes.typesXml;
  std::size_t at = 0;
  while (auto tag = xml::nextTag(types, at)) {
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "Override") continue;
    // Part names are compared decoded and without regard to ASCII case; if no Override matches,
    // the content types stay untouched.
    const std::string name = decodeAttr(xml::tagAttr(tag->text(types), "PartName").value_or(""));
    if (asciiLower(name) == asciiLower(chainPart)) {
      changes.typeSplices.push_back({tag->begin, tag->end, 0, {}, nullptr});
      break;
    }
  }
}

}  // namespace

ChainTrim trimCalcChain(std::string_view chain, const RemovedFormulas& removed) {
  ChainTrim out;
  std::string sheetId;  // an entry without i belongs to the sheet of the one before
  bool carry = false;   // the last removed entry named its sheet, which the next one inherits
  std::string carried;
  std::size_t at = 0;
  while (auto tag = xml::nextTag(chain, at)) {
    at = tag->end;
    if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "c") continue;
    const std::string_view t = tag->text(chain);
    const auto i = xml::tagAttr(t, "i");
    // Updated before the entry is judged, so that a dropped entry still sets the sheet for the
    // ones after it.
    if (i) sheetId = std::string(*i);
    std::uint32_t c = 0, r = 0;
    const auto ref = xml::tagAttr(t, "r");
    bool drop = false;
    if (ref && xlsx::parseCellRef(*ref, c, r)) {
      const auto it = removed.find(sheetId);
      // parseCellRef fills the column first, while `removed` stores (row, col), hence the swapped
      // pair.
      drop =
          it != removed.end() && std::find(it->second.begin(), it->second.end(), std::pair{r, c}) != it->second.end();
    }
    const std::size_t end =
        tag->kind == xml::TagSpan::Kind::Empty ? tag->end : xml::elementEnd(chain, *tag).value_or(tag->end);
    if (drop) {
      out.splices.push_back({tag->begin, end, 0, {}, nullptr});
      if (i) {
        carry = true;
        carried = std::string(*i);
      }
      at = end;
      continue;
    }
    ++out.kept;
    // With A1 (i of 1), A2 and A3 on one sheet and A1 removed, A2 is given i of 1 and A3 inherits
    // it again. If A2 goes too, `carried` waits for A3. An entry with its own i needs nothing.
    if (carry && !i) out.splices.push_back(owning(tag->begin, tag->end, xml::setTagAttr(t, "i", carried)));
    carry = false;
    at = end;
  }
  return out;
}

Result<void> trimCalcChainPart(const xlsx::Workbook& book, const RemovedFormulas& removed, PackageChanges& changes) {
  const xlsx::Package& pkg = book.package();
  const RelElement* chainRel = nullptr;
  for (const auto& r : changes.wbRels)
    if (!r.external && xlsx::relTypeIs(r.type, "calcChain")) chainRel = &r;
  const std::string chainPart = chainRel ? xlsx::resolvePartName(book.workbookPart(), chainRel->target) : std::string();
  if (chainRel == nullptr || !pkg.hasPart(chainPart)) return {};
  auto x = pkg.readPart(chainPart, xlsx::kMaxStreamedPart);
  if (!x) return std::unexpected(x.error());
  // Kept in `changes` because the queued replacement may refer to this text until the zip is
  // written.
  changes.chainBefore = std::move(*x);
  ChainTrim trim = trimCalcChain(changes.chainBefore, removed);
  if (trim.kept == 0) {
    // An empty chain is not allowed: the part goes, with its relationship and content type.
    changes.removed.insert(asciiLower(chainPart));
    changes.wbRelSplices.push_back({chainRel->begin, chainRel->end, 0, {}, nullptr});
    dropContentType(changes, chainPart);
  } else if (!trim.splices.empty()) {
    return changes.replace(chainPart, changes.chainBefore, std::move(trim.splices));
  }
  return {};
}

}  // namespace edit
