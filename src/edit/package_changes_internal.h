#pragma once
// What a save changes in the package, gathered part by part before the zip
// is written.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "edit/part_splice_internal.h"
#include "edit/relationships_internal.h"

namespace edit {

struct PackageChanges {
  std::map<std::string, SplicedPart> replaced;             // by lower-cased part name
  std::set<std::string> removed;                           // lower-cased part names
  std::vector<std::pair<std::string, std::string>> added;  // part name, bytes

  // The workbook's relationships and content types: a new shared-string part
  // and a calculation chain that goes both change them.
  std::string wbRelsPart, wbRelsXml;
  std::vector<RelElement> wbRels;
  std::vector<Splice> wbRelSplices;
  std::string typesXml;
  std::vector<Splice> typeSplices;
  // Parts read for the save, which their replacements refer to until written.
  std::string sstBefore, chainBefore;

  // Makes `before` (the text of `part`, which outlives the save) with `splices` applied the part's new bytes;
  // when they leave the text as it was, the part stays as stored.
  celdo::Result<void> replace(std::string_view part, std::string_view before, std::vector<Splice> splices);
};

}  // namespace edit
