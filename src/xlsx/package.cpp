/*
 * Opens a zip file as a workbook package and finds its parts by name. Package::open fills an index
 * from lower-cased part names to zip entry numbers, and the calls that take a part name look it up
 * there through indexOf before asking the zip reader. Relationships are read by deriving the name
 * of the part that holds them, parsing it and resolving each internal target to an absolute part
 * name, which can then be used for further lookups.
 */
#include "xlsx/package.h"

#include <algorithm>
#include <pugixml.hpp>
#include <utility>

#include "platform/utf8_path.h"
#include "xlsx/unicode_case.h"
#include "xml/scanner.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

namespace {

// "/xl/a%20b.xml" -> "/xl/a b.xml": relationship targets are URIs, zip names are not.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be there, otherwise the "%" stays as it is: "%20" gives 2 * 16 + 0 =
    // 32, a space, while "100%" is unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Parses in place: pugixml writes into `bytes` and the nodes point into it, so the string must
// outlive `doc` and stay untouched meanwhile.
Result<void> parseXmlPart(pugi::xml_document& doc, std::string& bytes) {
  // The declaration is parsed rather than skipped so that it can be refused;
  // its entities are never expanded either way.
  const auto parsed = doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype);
  if (!parsed) return fail(parsed.description());
  // A document type declaration stands beside the root element, so looking at the document's own
  // children is enough.
  for (const auto& node : doc.children())
    if (node.type() == pugi::node_doctype) return fail("document type declarations are not allowed");
  return {};
}

// Compares only what follows the last slash, so the same relationship kind matches under different
// URI prefixes. A type without a slash is compared whole, and letter case counts.
bool relTypeIs(std::string_view type, std::string_view lastSegment) {
  const auto slash = type.rfind('/');
  return (slash == std::string_view::npos ? type : type.substr(slash + 1)) == lastSegment;
}

// Puts "_rels/" between folder and file name: "/xl/workbook.xml" gives
// "/xl/_rels/workbook.xml.rels". A name without a slash is taken to lie at the root.
std::string relsPartName(std::string_view partName) {
  const auto slash = partName.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view{} : partName.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
  std::string out(dir.empty() ? "/" : dir);
  out += "_rels/";
  out += file;
  out += ".rels";
  return out;
}

// A target starting with a slash counts from the root, any other from the source part's folder.
// From "/xl/worksheets/sheet1.xml", "../media/a.png" joins to "/xl/worksheets/../media/a.png"; the
// ".." drops "worksheets", leaving "/xl/media/a.png".
std::string resolvePartName(std::string_view sourcePart, std::string_view target) {
  // Drop any fragment or query: they never name a part.
  target = target.substr(0, std::min(target.find('#'), target.find('?')));
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = target;
  } else {
    const auto slash = sourcePart.rfind('/');
    joined = std::string(slash == std::string_view::npos ? std::string_view("/") : sourcePart.substr(0, slash + 1));
    joined += target;
  }
  std::replace(joined.begin(), joined.end(), '\\', '/');
  // The segments are views into `joined`, which must not change from here on; that is why
  // backslashes are turned into slashes first.
  std::vector<std::string_view> segs;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." at the root is ignored, so the result cannot climb above the package.
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  for (const auto seg : segs) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

Package::Package(zipfile::ZipReader zip, std::filesystem::path path) : zip_(std::move(zip)), path_(std::move(path)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Result<Package> Package::open(const std::filesystem::path& path) {
  auto zip = zipfile::ZipReader::open(path);
  if (!zip) {
    // Only a file that is no zip gets the package wording; other failures pass on the zip reader's
    // message alone.
    if (zip.error().kind == zipfile::OpenError::Kind::NotZip)
      return fail("not a workbook package: " + zip.error().message);
    return fail(std::move(zip.error().message));
  }
  Package pkg(std::move(*zip), path);
  const std::size_t n = pkg.zip_.entryCount();
  for (std::size_t i = 0; i < n; ++i) {
    const auto name = pkg.zip_.entryName(i);
    // An entry whose name cannot be had is left out of the index, so no lookup by name reaches it.
    // The others keep their zip entry numbers.
    if (!name) continue;
    std::string part = "/";
    part += *name;
    // Part names ignore letter case; a name held twice leaves it open which
    // one is the part, and a writer copying both would keep the doubt.
    if (!pkg.index_.emplace(asciiLower(part), static_cast<std::uint64_t>(i)).second)
      return fail("not a workbook package: " + celdo::pathToUtf8(path) + ": the part " + part + " is there twice");
  }
  return pkg;
}

// The index holds lower-cased keys, so names are fetched again from the zip in their original
// spelling. Sorting by entry number puts them in the order of the zip's entries.
std::vector<std::string> Package::partNames() const {
  std::vector<std::pair<std::uint64_t, std::string>> byIndex;
  byIndex.reserve(index_.size());
  for (const auto& [lower, idx] : index_)
    byIndex.emplace_back(idx, "/" + std::string(zip_.entryName(idx).value_or("")));
  std::sort(byIndex.begin(), byIndex.end());
  std::vector<std::string> out;
  out.reserve(byIndex.size());
  for (auto& [idx, name] : byIndex) out.push_back(std::move(name));
  return out;
}

// Adds a missing leading slash and ignores ASCII letter case. The name is tried as spelled first
// and percent-decoded only after a miss, so an entry that really has "%20" in its name wins over
// one with a space. Returns -1 when neither is found.
std::int64_t Package::indexOf(std::string_view partName) const {
  std::string key;
  key.reserve(partName.size() + 1);
  if (partName.empty() || partName.front() != '/') key += '/';
  key += partName;
  if (auto it = index_.find(asciiLower(key)); it != index_.end()) return static_cast<std::int64_t>(it->second);
  if (key.find('%') != std::string::npos) {
    if (auto it = index_.find(asciiLower(percentDecode(key))); it != index_.end())
      return static_cast<std::int64_t>(it->second);
  }
  return -1;
}

bool Package::hasPart(std::string_view partName) const { return indexOf(partName) >= 0; }

std::optional<std::size_t> Package::entryIndex(std::string_view partName) const {
  const std::int64_t i = indexOf(partName);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

Result<std::vector<zipfile::StoredEntry>> Package::storedEntries() const { return zip_.storedEntries(); }

std::optional<std::uint64_t> Package::declaredSize(std::string_view partName) const {
  const auto index = entryIndex(partName);
  if (!index) return std::nullopt;
  return zip_.declaredSize(*index);
}

// Takes a zip entry number, as entryIndex returns it, not a part name.
Result<void> Package::copyStored(std::size_t index, const zipfile::ChunkSink& sink) const {
  return zip_.copyStored(index, sink);
}

// The index picks the entry; the name goes along as the caller spelled it. A missing part is an
// error here, as in readPart and readPartInto.
Result<PartStream> Package::streamPart(std::string_view partName, bool incremental) const {
  const std::int64_t idx = indexOf(partName);
  if (idx < 0) return fail("missing part " + std::string(partName));
  return zip_.stream(static_cast<std::size_t>(idx), partName, incremental);
}

Result<std::string> Package::readPart(std::string_view partName, std::uint64_t cap) const {
  const std::int64_t idx = indexOf(partName);
  if (idx < 0) return fail("missing part " + std::string(partName));
  return zip_.read(static_cast<std::size_t>(idx), partName, cap);
}

Result<void> Package::readPartInto(std::string_view partName, celdo::PartBytes& out, std::uint64_t cap) const {
  const std::int64_t idx = indexOf(partName);
  if (idx < 0) return fail("missing part " + std::string(partName));
  return zip_.readInto(static_cast<std::size_t>(idx), partName, out, cap);
}

// "/" stands for the package itself, whose relationships are in "/_rels/.rels".
Result<std::vector<Relationship>> Package::relationships(std::string_view partName) const {
  const std::string relsName = partName == "/" ? std::string("/_rels/.rels") : relsPartName(partName);
  std::vector<Relationship> rels;
  // Having no relationships part is normal and gives an empty list; one that is there but cannot
  // be read or parsed is an error.
  if (!hasPart(relsName)) return rels;
  auto bytes = readPart(relsName);
  if (!bytes) return std::unexpected(bytes.error());
  pugi::xml_document doc;
  if (auto parsed = parseXmlPart(doc, *bytes); !parsed)
    return fail("ill-formed relationships " + relsName + ": " + parsed.error().message);
  const std::string source = partName == "/" ? std::string("/") : std::string(partName);
  for (const auto& node : doc.document_element().children()) {
    if (xml::localName(node.name()) != "Relationship") continue;
    Relationship rel;
    // pugixml gives an empty string for an absent attribute, so a relationship without TargetMode
    // counts as internal.
    rel.id = node.attribute("Id").value();
    rel.type = node.attribute("Type").value();
    rel.target = node.attribute("Target").value();
    rel.external = std::string_view(node.attribute("TargetMode").value()) == "External";
    // An external target is no part of the package, so it is kept only as written and never
    // resolved to a part name.
    if (!rel.external) rel.targetPart = resolvePartName(source, rel.target);
    rels.push_back(std::move(rel));
  }
  return rels;
}

}  // namespace xlsx
