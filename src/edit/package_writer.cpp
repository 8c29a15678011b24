#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "edit/block_walk_internal.h"
#include "edit/calc_chain_internal.h"
#include "edit/package_changes_internal.h"
#include "edit/package_writer_internal.h"
#include "edit/raw_xml_internal.h"
#include "platform/threads.h"
#include "xlsx/package.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"
#include "xml/tag_edit.h"
#include "zip/deflate_patch.h"
#include "zip/zip_writer.h"

namespace edit {

using celdo::Result;
using xlsx::asciiLower;

namespace {

// A save, step by step; `flavour` learns the workbook's.
class PackageWriter {
 public:
  PackageWriter(const xlsx::Workbook& book, std::map<std::string, SheetEdits>& sheets, const SharedStringTable* strings,
                bool fullCalc, Flavour& flavour, const std::string& damageEntry)
      : book_(book),
        sheets_(sheets),
        strings_(strings),
        fullCalc_(fullCalc),
        flavour_(flavour),
        damageEntry_(damageEntry) {}

  Result<void> write(int fd);

 private:
  Result<void> readWorkbook();
  Result<void> addSheet(const std::string& part, SheetEdits& s);
  Result<void> readWorkbookRelsAndTypes();
  Result<void> spliceWorkbookParts();
  void walkWaitingParts();
  Result<void> writeZip(int fd);
  Result<void> writeReplaced(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t i, SplicedPart& part);

  const xlsx::Workbook& book_;
  std::map<std::string, SheetEdits>& sheets_;
  const SharedStringTable* strings_;
  bool fullCalc_;
  Flavour& flavour_;
  const std::string& damageEntry_;

  PackageChanges changes_;
  std::string wbXml_;
  std::vector<Splice> wbSplices_;
  RemovedFormulas removed_;
  std::map<std::string, SheetEdits*> big_;       // the sheets whose parts wait to be patched, by lower-cased name
  std::map<std::string, SheetEdits*> streamed_;  // the sheets edited as they streamed past, likewise
  // Walks over the streams of the other big parts that wait to be patched, likewise.
  std::map<std::string, std::unique_ptr<BlockWalk>> walks_;
};

}  // namespace

Result<void> PackageChanges::replace(std::string_view part, std::string_view before, std::vector<Splice> splices) {
  // Edits that write back what was there (a flag the workbook already had, a
  // hyperlink whose element stays while its relationship is retargeted) must
  // leave the part's stored stream as it is.
  splices = changingSplices(before, std::move(splices));
  if (splices.empty()) return {};
  // A big part (a shared-string table that grew by a few texts) keeps its
  // old stream around the changes at the save rather than being deflated whole.
  if (before.size() >= kPatchFrom) {
    replaced[asciiLower(part)] = pendingPart(before, std::move(splices));
    return {};
  }
  auto xml = splicedPart(before, std::move(splices));
  if (!xml) return std::unexpected(xml.error());
  replaced[asciiLower(part)] = std::move(*xml);
  return {};
}

Result<void> PackageWriter::write(int fd) {
  if (auto ok = readWorkbook(); !ok) return ok;
  for (auto& [part, s] : sheets_)
    if (auto ok = addSheet(part, s); !ok) return ok;
  if (auto ok = readWorkbookRelsAndTypes(); !ok) return ok;
  if (strings_ != nullptr && strings_->addedCount() > 0)
    if (auto ok = saveSharedStrings(*strings_, book_, flavour_, changes_); !ok) return ok;
  if (!removed_.empty())
    if (auto ok = trimCalcChainPart(book_, removed_, changes_); !ok) return ok;
  if (auto ok = spliceWorkbookParts(); !ok) return ok;
  walkWaitingParts();
  return writeZip(fd);
}

// The streams of big parts that wait to be patched and that no walk maps
// yet (a shared-string table grown by a few texts) are mapped on another
// core while the parts before them are written.
void PackageWriter::walkWaitingParts() {
  if (celdo::threadBudget() < 2) return;
  for (const auto& [key, part] : changes_.replaced)
    if (!part.pending.empty() && part.before.size() >= kPatchFrom && !big_.contains(key))
      walks_[key] = std::make_unique<BlockWalk>(book_.package(), key);
}

// The workbook part, for its dialect and, when asked, recalculation on open.
Result<void> PackageWriter::readWorkbook() {
  auto wbXml = book_.package().readPart(book_.workbookPart());
  if (!wbXml) return std::unexpected(wbXml.error());
  wbXml_ = std::move(*wbXml);
  // Parts we add speak the workbook's own dialect, strict or transitional.
  if (const auto root = rootTag(wbXml_))
    flavour_.strict = root->text(wbXml_).find(kStrictMain) != std::string_view::npos;
  if (fullCalc_ && book_.calcProperties().present) {
    std::size_t at = 0;
    while (auto tag = xml::nextTag(wbXml_, at)) {
      at = tag->end;
      if (tag->kind == xml::TagSpan::Kind::End || xml::localName(tag->qname) != "calcPr") continue;
      wbSplices_.push_back(owning(tag->begin, tag->end, xml::setTagAttr(tag->text(wbXml_), "fullCalcOnLoad", "1")));
      break;
    }
  }
  return {};
}

// A worksheet, its relationships and tables.
Result<void> PackageWriter::addSheet(const std::string& part, SheetEdits& s) {
  // Finding cells is over, and on a sheet where most cells changed its
  // tables would add to the peak while the part is spliced and compressed.
  s.dropIndex();
  if (s.streamed != nullptr && s.streamed->changed()) streamed_[asciiLower(part)] = &s;
  if (auto ok = changes_.replace(part, s.index.xml(), s.splices()); !ok) return ok;
  if (const auto it = changes_.replaced.find(asciiLower(part)); it != changes_.replaced.end()) {
    // A big part is compressed straight from its old text and the edits, its
    // old stream reused where that pays; a small one is spliced already and its
    // old text goes.
    if (!it->second.pending.empty()) {
      big_[it->first] = &s;
    } else {
      s.index.dropText();
      s.bytes = celdo::PartBytes();
    }
  }
  if (s.rels.changed()) {
    auto rs = s.rels.splices(part);
    if (!rs) return std::unexpected(rs.error());
    if (auto ok = changes_.replace(s.rels.part, s.rels.xml, std::move(*rs)); !ok) return ok;
  }
  for (const auto& t : s.tables.tables) {
    if (t.renames.empty()) continue;
    if (auto ok = changes_.replace(t.part, t.xml, TableHeaders::renameSplices(t)); !ok) return ok;
  }
  if (const auto& gone = s.edits.removedFormulas(); !gone.empty()) {
    auto& list = removed_[s.info->sheetId];
    list.insert(list.end(), gone.begin(), gone.end());
  }
  return {};
}

// Relationships and content types of the workbook, which the shared strings and the calculation chain change.
Result<void> PackageWriter::readWorkbookRelsAndTypes() {
  const xlsx::Package& pkg = book_.package();
  auto wbRels = pkg.relationships(book_.workbookPart());
  if (!wbRels) return std::unexpected(wbRels.error());
  changes_.wbRelsPart = xlsx::relsPartName(book_.workbookPart());
  if (pkg.hasPart(changes_.wbRelsPart)) {
    auto x = pkg.readPart(changes_.wbRelsPart);
    if (!x) return std::unexpected(x.error());
    changes_.wbRelsXml = std::move(*x);
    changes_.wbRels = relElements(changes_.wbRelsXml);
  }
  auto typesXml = pkg.readPart("/[Content_Types].xml");
  if (!typesXml) return std::unexpected(typesXml.error());
  changes_.typesXml = std::move(*typesXml);
  return {};
}

Result<void> PackageWriter::spliceWorkbookParts() {
  if (!wbSplices_.empty())
    if (auto ok = changes_.replace(book_.workbookPart(), wbXml_, std::move(wbSplices_)); !ok) return ok;
  if (!changes_.wbRelSplices.empty())
    if (auto ok = changes_.replace(changes_.wbRelsPart, changes_.wbRelsXml, std::move(changes_.wbRelSplices)); !ok)
      return ok;
  if (!changes_.typeSplices.empty())
    if (auto ok = changes_.replace("/[content_types].xml", changes_.typesXml, std::move(changes_.typeSplices)); !ok)
      return ok;
  return {};
}

// The package: every entry in its place, untouched ones copied as stored.
Result<void> PackageWriter::writeZip(int fd) {
  const xlsx::Package& pkg = book_.package();
  auto entries = pkg.storedEntries();
  if (!entries) return std::unexpected(entries.error());
  zipfile::ZipWriter zip(fd);
  if (!damageEntry_.empty()) zip.damageForTest(damageEntry_);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const zipfile::StoredEntry& e = (*entries)[i];
    const std::string key = asciiLower("/" + e.name);
    if (changes_.removed.contains(key)) continue;
    if (const auto it = streamed_.find(key); it != streamed_.end()) {
      SheetEdits& s = *it->second;
      std::optional<zipfile::StreamMap> map;
      // Mapped only as far as the last change needs: the old bits after it are copied as they are.
      if (s.walk) map = s.walk->take(s.streamed->mapReach());
      s.walk.reset();
      if (auto ok = s.streamed->save(zip, e, i, std::move(map)); !ok) return ok;
      continue;
    }
    if (const auto it = changes_.replaced.find(key); it != changes_.replaced.end()) {
      if (auto ok = writeReplaced(zip, e, i, it->second); !ok) return ok;
      continue;
    }
    if (auto ok = zip.addStored(e, [&](const zipfile::ChunkSink& sink) { return pkg.copyStored(i, sink); }); !ok)
      return ok;
  }
  for (const auto& [name, bytes] : changes_.added)
    if (auto ok = zip.addData(std::string_view(name).substr(1), bytes, kDeflateLevel); !ok) return ok;
  return zip.finish();
}

// A changed part, its old stream reused around the changes where that pays; its bytes go once written.
Result<void> PackageWriter::writeReplaced(zipfile::ZipWriter& zip, const zipfile::StoredEntry& e, std::size_t i,
                                          SplicedPart& part) {
  if (!part.pending.empty()) {
    std::vector<zipfile::TextChange> changes;
    changes.reserve(part.pending.size());
    std::size_t changed = 0;
    for (const auto& sp : part.pending) {
      changes.push_back({sp.begin, sp.end, sp.text});
      changed += std::max(sp.end - sp.begin, sp.text.size());
    }
    std::optional<zipfile::PatchedStream> made;
    const auto owner = big_.find(asciiLower("/" + e.name));
    SheetEdits* const sheet = owner == big_.end() ? nullptr : owner->second;
    bool dropped = false;
    if (e.method == 8 && zipfile::patchMayPay(part.before.size(), changed, changes.size())) {
      // Mapped alongside the reading where the machine had the cores, else now.
      std::optional<zipfile::StreamMap> map;
      if (sheet != nullptr && sheet->walk) map = sheet->walk->take();
      if (const auto walk = walks_.find(asciiLower("/" + e.name)); walk != walks_.end()) {
        map = walk->second->take();
        walks_.erase(walk);
      }
      // The stretches to deflate anew are inflated again from the map, so the
      // part's text need not be held beside its stream and the new one.
      if (map && sheet != nullptr) {
        sheet->index.dropText();
        sheet->bytes = celdo::PartBytes();
        part.before = {};
        dropped = true;
      }
      std::string raw;
      raw.reserve(static_cast<std::size_t>(e.compressedSize));
      auto read = book_.package().copyStored(i, [&](std::string_view chunk) -> Result<void> {
        raw.append(chunk);
        return {};
      });
      if (read && !map) map = zipfile::mapStream(raw);
      if (read && map) made = zipfile::patchDeflate(raw, *map, changes, kDeflateLevel);
    }
    // Reuse did not pay after all: the text comes back for a new stream.
    if (!made && dropped) {
      if (auto ok = book_.package().readPartInto(sheet->info->partName, sheet->bytes); !ok) return ok;
      part.before = sheet->bytes.view();
    }
    if (!made && part.before.size() >= kPiecesFrom)
      made = zipfile::deflateChanged(part.before, changes, kDeflateLevel, celdo::threadBudget());
    if (made) {
      auto ok = zip.addDeflated(e.name, made->size, made->crc, made->stream, &e);
      part = SplicedPart();
      return ok;
    }
    auto spliced = splicedPart(part.before, std::move(part.pending));
    if (!spliced) return std::unexpected(spliced.error());
    part = std::move(*spliced);
  }
  auto ok = zip.addData(e.name, part.bytes.view(), kDeflateLevel, &e);
  part = SplicedPart();
  return ok;
}

Result<void> writePackage(int fd, const xlsx::Workbook& book, std::map<std::string, SheetEdits>& sheets,
                          const SharedStringTable* strings, bool fullCalc, Flavour& flavour,
                          const std::string& damageEntry) {
  PackageWriter writer(book, sheets, strings, fullCalc, flavour, damageEntry);
  return writer.write(fd);
}

}  // namespace edit
