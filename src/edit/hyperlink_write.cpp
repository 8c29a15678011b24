/*
 * Rewrites one hyperlink element of a sheet and stores it as an edit, leaving the sheet's text
 * alone. An external target goes through the sheet's relationships, an internal one into the
 * location attribute, and each kind strips the other's attribute. The element is stored only after
 * the last step that can fail, so a failed call leaves the earlier element in place.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "edit/hyperlink_write_internal.h"
#include "edit/raw_xml_internal.h"
#include "edit/workbook_editor.h"
#include "xml/scanner.h"
#include "xml/tag_edit.h"
#include "xml/text.h"

namespace edit {

using celdo::fail;
using celdo::Result;

Result<void> writeHyperlink(SheetEdits& s, const xlsx::Package& pkg, const Flavour& flavour, std::string_view ref,
                            std::string_view target, xlsx::HyperlinkKind kind) {
  if (s.streamed && s.streamed->ended()) return fail("the sheet has streamed past");
  const auto& links = s.index.links();
  if (links.size() > kMaxHyperlinks) return fail("the sheet holds too many hyperlinks");
  if (!xml::isXmlSafe(target, false)) return fail("the target is not valid UTF-8 text");
  // Takes the first link whose ref is exactly the same text; a cell inside a listed range does not
  // match.
  std::size_t li = 0;
  while (li < links.size() && links[li].ref != ref) ++li;
  if (li == links.size()) return fail("no hyperlink at " + std::string(ref));
  const SheetIndex::Link& link = links[li];
  const std::string_view original = s.index.text(link.begin, link.end);
  const auto edited = s.edits.links().find(li);
  // A second write starts from the first one's element, so it sees the relationship id that write
  // may have set.
  const std::string_view current = edited != s.edits.links().end() ? std::string_view(edited->second) : original;
  const auto tag = xml::nextTag(current, 0);
  if (!tag) return fail("ill-formed hyperlink");
  std::string start(tag->text(current));
  start = xml::removeTagAttr(xml::removeTagAttr(start, "display"), "tooltip");
  const auto idName = xml::tagPrefixedAttrName(start, "id");
  std::string value;
  if (kind == xlsx::HyperlinkKind::External) {
    if (link.relId.empty() || !idName) return fail("the hyperlink has no relationship");
    if (auto ok = s.rels.load(pkg, s.info->partName); !ok) return ok;
    const std::string currentId = decodeAttr(xml::tagAttr(start, *idName).value_or(""));
    // Counts the links using this id in the sheet as read. If A1 and A2 share one id, the count is
    // 2; an id added by an earlier edit counts as 1, since the original links do not list it.
    const std::size_t sharers =
        s.rels.isAdded(currentId)
            ? 1
            : std::count_if(links.begin(), links.end(), [&](const auto& l) { return l.relId == currentId; });
    auto ownId = s.rels.pointAt(currentId, sharers, target, flavour);
    if (!ownId) return std::unexpected(ownId.error());
    // An id comes back only when the element must name another relationship; otherwise its present
    // id stays.
    if (*ownId) {
      xml::appendEscapedAttr(value, **ownId);
      start = xml::setTagAttr(start, *idName, value);
    }
    start = xml::removeTagAttr(start, "location");
  } else {
    if (idName) start = xml::removeTagAttr(start, *idName);
    xml::appendEscapedAttr(value, target);
    start = xml::setTagAttr(start, "location", value);
  }
  // Written afresh: the element keeps no content of its own.
  if (!start.ends_with("/>")) {
    // The tag ends in a bare ">", which is swapped for "/>"; the splice covers the whole old
    // element, so no end tag is left behind.
    const std::size_t gt = start.size() - 1;
    start = start.substr(0, gt) + "/>";
  }
  s.edits.setLink(li, std::move(start));
  return {};
}

}  // namespace edit
