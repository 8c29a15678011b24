#pragma once
// Strict or transitional: parts and relationships we add use the same
// namespaces as the workbook.

#include <string>
#include <string_view>

namespace edit {

inline constexpr std::string_view kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kTransitionalMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kStrictRels = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
inline constexpr std::string_view kTransitionalRels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Flavour {
  bool strict = false;
  // The relationship type ending in `last`.
  [[nodiscard]] std::string relType(std::string_view last) const {
    return std::string(strict ? kStrictRels : kTransitionalRels) + std::string(last);
  }
  // The namespace of spreadsheet parts.
  [[nodiscard]] std::string_view mainNs() const { return strict ? kStrictMain : kTransitionalMain; }
};

}  // namespace edit
