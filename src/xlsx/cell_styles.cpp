/*
 * Builds the table that leads from a cell's style index to its number format. Loading gathers the
 * custom format codes by id, then adds one entry for each cell format in document order. Styles
 * with the same format id share one compiled format.
 */
#include <pugixml.hpp>
#include <unordered_map>

#include "xlsx/cell_styles_internal.h"
#include "xml/scanner.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

void CellStyles::addStyle(int key, std::string_view code) {
  for (std::size_t i = 0; i < formatKeys_.size(); ++i)
    if (formatKeys_[i] == key) {
      // Each call appends exactly one entry, even for a known key, so positions match the order of
      // calls; -1 stands for General.
      xfFormat_.push_back(formats_[i].isGeneral() ? -1 : static_cast<int>(i));
      return;
    }
  formats_.push_back(code.empty() ? numfmt::NumberFormat() : numfmt::NumberFormat::compile(code));
  formatKeys_.push_back(key);
  xfFormat_.push_back(formats_.back().isGeneral() ? -1 : static_cast<int>(formats_.size() - 1));
}

Result<CellStyles> loadCellStyles(const Package& pkg, const std::string& partName) {
  CellStyles styles;
  // A workbook without a styles part is no error: the result is simply empty.
  if (partName.empty() || !pkg.hasPart(partName)) return styles;
  auto bytes = pkg.readPart(partName);
  if (!bytes) return std::unexpected(bytes.error());
  pugi::xml_document doc;
  if (auto parsed = parseXmlPart(doc, *bytes); !parsed) return fail("ill-formed styles: " + parsed.error().message);
  std::unordered_map<int, std::string> custom;
  pugi::xml_node numFmts, cellXfs;
  for (const auto& node : doc.document_element().children()) {
    const auto name = xml::localName(node.name());
    if (name == "numFmts")
      numFmts = node;
    else if (name == "cellXfs")
      cellXfs = node;
  }
  for (const auto& nf : numFmts.children())
    if (xml::localName(nf.name()) == "numFmt")
      custom[nf.attribute("numFmtId").as_int(-1)] = nf.attribute("formatCode").value();
  for (const auto& xf : cellXfs.children()) {
    if (xml::localName(xf.name()) != "xf") continue;
    const int id = xf.attribute("numFmtId").as_int(0);
    // A custom code takes precedence over the built-in one with the same id.
    const auto it = custom.find(id);
    styles.addStyle(id, it != custom.end() ? std::string_view(it->second) : numfmt::builtinFormatCode(id));
  }
  return styles;
}

}  // namespace xlsx
