#pragma once
// The zip package of a workbook: its parts by name and their relationships.
//
// The archive stays open for the package's lifetime, so every part can be
// read again byte for byte by a writer that changes only some of them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/file_replace.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace pugi {
class xml_document;
}
namespace celdo {
struct PartBytes;
}

namespace xlsx {

// Largest part we read whole into memory (workbook, styles, relationships).
inline constexpr std::uint64_t kMaxSmallPart = 256ull << 20;
// Largest part we stream (sheet data, shared strings): guards against zip bombs.
inline constexpr std::uint64_t kMaxStreamedPart = zipfile::kMaxEntrySize;

// One relationship of a part, its target resolved to a part name unless external.
struct Relationship {
  std::string id;
  std::string type;        // full type URI, as stored
  std::string target;      // Target attribute as stored
  std::string targetPart;  // resolved absolute part name ("/xl/..."); empty when external
  bool external = false;   // TargetMode="External"
};

// True when a relationship type URI ends in the given last segment
// ("worksheet", "officeDocument"); transitional and strict URIs both match.
bool relTypeIs(std::string_view type, std::string_view lastSegment);

// Reads a part in chunks; used for the big parts so memory stays bounded.
using PartStream = zipfile::EntryStream;

// An open package.
class Package {
 public:
  // Opens a zip package read-only; an error for anything that is not a zip archive.
  static celdo::Result<Package> open(const std::filesystem::path& path);

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  // The part names ("/xl/workbook.xml") in archive order.
  [[nodiscard]] std::vector<std::string> partNames() const;
  // True when the package holds the part (names compared ignoring ASCII case).
  [[nodiscard]] bool hasPart(std::string_view partName) const;
  // The whole part; an error when missing, damaged or larger than `cap`.
  [[nodiscard]] celdo::Result<std::string> readPart(std::string_view partName, std::uint64_t cap = kMaxSmallPart) const;
  // The whole part in pages of its own (huge pages for a big part), for
  // callers that keep it; same errors as readPart.
  [[nodiscard]] celdo::Result<void> readPartInto(std::string_view partName, celdo::PartBytes& out,
                                                 std::uint64_t cap = kMaxStreamedPart) const;
  // A chunked reader over the part; an `incremental` one never inflates a big
  // part whole, so memory stays bounded whatever the part's size.
  [[nodiscard]] celdo::Result<PartStream> streamPart(std::string_view partName, bool incremental = false) const;
  // The relationships of a part ("/" for the package); empty when it has none.
  [[nodiscard]] celdo::Result<std::vector<Relationship>> relationships(std::string_view partName) const;
  // Every archive entry as stored, in archive order, for copying unchanged.
  [[nodiscard]] celdo::Result<std::vector<zipfile::StoredEntry>> storedEntries() const;
  // Hands the compressed bytes of entry `index` (of storedEntries) to `sink`, in order.
  [[nodiscard]] celdo::Result<void> copyStored(std::size_t index, const zipfile::ChunkSink& sink) const;
  // The archive index of a part (names compared ignoring ASCII case); nullopt when missing.
  [[nodiscard]] std::optional<std::size_t> entryIndex(std::string_view partName) const;
  // The uncompressed size the part declares (a hint); nullopt when missing.
  [[nodiscard]] std::optional<std::uint64_t> declaredSize(std::string_view partName) const;
  // The path the package was opened from.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Which file, and which version of it, the package was read from.
  [[nodiscard]] const celdo::FileStamp& stamp() const { return zip_.stamp(); }

 private:
  Package(zipfile::ZipReader zip, std::filesystem::path path);
  [[nodiscard]] std::int64_t indexOf(std::string_view partName) const;
  zipfile::ZipReader zip_;
  std::filesystem::path path_;
  std::unordered_map<std::string, std::uint64_t> index_;  // lower-cased part name -> zip index
};

// Parses a small part's bytes into `doc`, in place (the bytes must outlive
// it); an error for ill-formed XML and for any document type declaration,
// which a package may not hold and which is the door to entity expansion.
celdo::Result<void> parseXmlPart(pugi::xml_document& doc, std::string& bytes);

// The relationships part that belongs to a part ("/xl/workbook.xml" -> "/xl/_rels/workbook.xml.rels").
std::string relsPartName(std::string_view partName);
// Resolves a relative target against the part it belongs to; handles "..", "." and absolute targets.
std::string resolvePartName(std::string_view sourcePart, std::string_view target);

}  // namespace xlsx
