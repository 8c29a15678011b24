#pragma once
// How the scan reads a cell's own markup: its attributes, its type, and the
// common shape the quick path takes straight from the buffer. Not for use
// outside src/xlsx.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xlsx/cell_ref.h"
#include "xlsx/reader_internal.h"
#include "xml/scanner.h"
#include "xml/text.h"

namespace xlsx {

// The value kinds of the t attribute; unknown ones read as text.
enum class CellType { Number, Shared, Str, Inline, Bool, Error, Date };

// The kind a t attribute names.
inline CellType cellType(std::string_view t) {
  if (t.empty() || t == "n") return CellType::Number;
  if (t == "s") return CellType::Shared;
  if (t == "str") return CellType::Str;
  if (t == "inlineStr") return CellType::Inline;
  if (t == "b") return CellType::Bool;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  return CellType::Str;
}

// The attributes of a cell that matter; the last one wins when repeated.
struct CellAttrs {
  std::optional<std::string_view> r, t, s;  // raw values
  void set(std::string_view qname, std::string_view raw) {
    if (qname.size() != 1) return;
    if (qname[0] == 'r')
      r = raw;
    else if (qname[0] == 't')
      t = raw;
    else if (qname[0] == 's')
      s = raw;
  }
};

// The attributes of the element the tokenizer stands on.
inline CellAttrs cellAttrs(const xml::XmlScanner& xml) {
  CellAttrs attrs;
  for (const auto& a : xml.attrs()) attrs.set(a.qname, a.raw);
  return attrs;
}

// A cell in the shape nearly every producer writes:
//   <c r="B2" s="1" t="s"><f>A2*2</f><v>7</v></c>   or   <c r="B2" s="1"/>
// with <f> and <v> optional and without attributes of their own, but for
// a shared formula's t, ref and si; or with an inline string of one run.
struct PlainCell {
  CellAttrs attrs;
  std::optional<std::string_view> formula, value;  // raw text
  bool sharedFormula = false;                      // <f t="shared">, its group's si raw in `si`, if any
  std::optional<std::string_view> si;
  std::optional<std::string_view> inlineText;  // raw text of <is><t>
  bool plainText = true;                       // neither text holds '&' or '\r', so neither needs decoding
  std::size_t length = 0;                      // bytes taken, white space before it included
  // Empties it for the next cell. Cheaper than a fresh one, which the
  // compiler zero-fills whole with a slow string store before every cell.
  void reset() {
    attrs.r.reset();
    attrs.t.reset();
    attrs.s.reset();
    formula.reset();
    value.reset();
    sharedFormula = false;
    si.reset();
    inlineText.reset();
    plainText = true;
    length = 0;
  }
};

// Parses a plain cell at the front of `b`, after any white space, into
// `cell` (which starts out empty). Anything else, or a cell cut off by the
// end of `b`, gives false: the tokenizer then takes it, with its full checks
// and messages. Written as plain loops: the distances are a few bytes, where
// library searches cost more than they save.
inline bool parsePlainCell(std::string_view b, PlainCell& cell) {
  const char* const begin = b.data();
  const char* const end = begin + b.size();
  const char* p = begin;
  while (p != end && xml::isXmlSpace(*p)) ++p;
  if (end - p < 4 || p[0] != '<' || p[1] != 'c' || !xml::isXmlSpace(p[2])) return false;
  p += 2;
  if (!parsePlainAttrs(p, end, [&](std::string_view name, std::string_view value) {
        cell.attrs.set(name, value);
        return true;
      }))
    return false;
  if (*p == '/') {
    if (end - p < 2 || p[1] != '>') return false;
    cell.length = static_cast<std::size_t>(p + 2 - begin);
    return true;
  }
  ++p;  // past '>'
  // "<x>text</x>" for x = f, then v, each optional.
  const auto child = [&](char name, std::optional<std::string_view>& out) {
    if (end - p < 7 || p[0] != '<' || p[1] != name || p[2] != '>') return true;
    const char* const text = p + 3;
    const char* const lt = scanText(text, end, cell.plainText);
    if (end - lt < 4 || lt[1] != '/' || lt[2] != name || lt[3] != '>') return false;
    out = std::string_view(text, static_cast<std::size_t>(lt - text));
    p = lt + 4;
    return true;
  };
  // A shared formula's first cell, <f t="shared" ref="A1:A9" si="0">text</f>,
  // or a later one, <f t="shared" si="0"/>. Array and data-table formulas
  // fill ranges, which the tokenizer's path notes: they are not taken here.
  if (end - p >= 3 && p[0] == '<' && p[1] == 'f' && xml::isXmlSpace(p[2])) {
    p += 2;
    std::optional<std::string_view> t;
    if (!parsePlainAttrs(p, end, [&](std::string_view name, std::string_view value) {
          if (name == "ref") return true;  // the group's extent: readers need only its first text
          std::optional<std::string_view>* slot = name == "t" ? &t : name == "si" ? &cell.si : nullptr;
          if (slot == nullptr || *slot) return false;
          *slot = value;
          return true;
        }))
      return false;
    if (t != "shared") return false;
    cell.sharedFormula = true;
    if (*p == '/') {
      if (end - p < 2 || p[1] != '>') return false;
      cell.formula = std::string_view{};
      p += 2;
    } else {
      const char* const text = p + 1;
      const char* const lt = scanText(text, end, cell.plainText);
      if (end - lt < 4 || lt[1] != '/' || lt[2] != 'f' || lt[3] != '>') return false;
      cell.formula = std::string_view(text, static_cast<std::size_t>(lt - text));
      p = lt + 4;
    }
  } else if (!child('f', cell.formula)) {
    return false;
  }
  if (!child('v', cell.value)) return false;
  // An inline string of one run: <is><t>text</t></is>, <t> perhaps with xml:space.
  if (end - p >= 4 && std::string_view(p, 4) == "<is>") {
    p += 4;
    std::string_view text;
    if (!parsePlainRun(p, end, text, cell.plainText) || end - p < 5 || std::string_view(p, 5) != "</is>") return false;
    cell.inlineText = text;
    p += 5;
  }
  if (end - p < 4 || p[0] != '<' || p[1] != '/' || p[2] != 'c' || p[3] != '>') return false;
  cell.length = static_cast<std::size_t>(p + 4 - begin);
  return true;
}

// Where a cell is and what kind, from its attributes, in row `row` after column `col`.
struct CellPlace {
  std::uint32_t row, col;
  CellType type;
  std::size_t style;
};

// The place of a cell with attributes `attrs` in row `row`, after column `col`; fails on a bad reference.
inline celdo::Result<CellPlace> placeCell(const CellAttrs& attrs, std::uint32_t row, std::uint32_t col) {
  CellPlace place{row, col + 1, attrs.t ? cellType(*attrs.t) : CellType::Number, 0};
  if (attrs.s && !parseUnsigned(*attrs.s, place.style)) place.style = 0;
  if (attrs.r) {
    std::uint32_t c = 0, r = 0;
    if (!parseCellRef(*attrs.r, c, r)) return celdo::fail("bad cell reference " + std::string(*attrs.r));
    place.col = c;
    if (r != 0) place.row = r;
  }
  if (place.col > kMaxColumns) return celdo::fail("cell beyond the last column");
  if (place.row == 0) place.row = 1;
  return place;
}

// A plain cell's texts, raw or, when they hold references, decoded into the
// given (empty) strings; nullopt for a bad character reference.
struct PlainTexts {
  std::string_view value, formula, inlineText;
};

// The texts of `cell`, decoded into `value`, `formula` and `inlineText` where they must be.
inline std::optional<PlainTexts> plainTexts(const PlainCell& cell, std::string& value, std::string& formula,
                                            std::string& inlineText) {
  PlainTexts t{cell.value.value_or(std::string_view{}), cell.formula.value_or(std::string_view{}),
               cell.inlineText.value_or(std::string_view{})};
  if (cell.plainText) return t;
  if (!xml::appendXmlText(value, t.value) || !xml::appendXmlText(formula, t.formula) ||
      !xml::appendXmlText(inlineText, t.inlineText))
    return std::nullopt;
  return PlainTexts{value, formula, inlineText};
}

}  // namespace xlsx
