#include "xlsx/shared_strings.h"

#include <algorithm>
#include <cstdint>

#include "platform/allocator.h"
#include "xlsx/cell_ref.h"
#include "xlsx/reader_internal.h"
#include "xml/scanner.h"
#include "xml/text.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

namespace {

// A shared string in the shape nearly every producer writes:
//   <si><t>text</t></si>   or   <si><t xml:space="preserve">text</t></si>
// Gives the bytes taken, white space before it included, the raw text, and
// whether that needs no decoding; 0 for anything else, which the tokenizer
// then takes.
std::size_t parsePlainString(std::string_view b, std::string_view& text, bool& plain) {
  const char* const begin = b.data();
  const char* const end = begin + b.size();
  const char* p = begin;
  while (p != end && xml::isXmlSpace(*p)) ++p;
  if (end - p < 4 || std::string_view(p, 4) != "<si>") return 0;
  p += 4;
  plain = true;
  if (!parsePlainRun(p, end, text, plain) || end - p < 5 || std::string_view(p, 5) != "</si>") return 0;
  return static_cast<std::size_t>(p + 5 - begin);
}

}  // namespace

void SharedStrings::reserve(std::size_t count, std::size_t bytes) {
  // At most 4,194,304 offsets are reserved ahead; a longer table still loads, growing as strings
  // are added.
  celdo::reserveOnHugePages(ends_, std::min<std::size_t>(count, 1u << 22));
  celdo::reserveOnHugePages(text_, std::min<std::size_t>(bytes, kMaxTrustedSize));
}

Result<SharedStrings> loadSharedStrings(const Package& pkg, const std::string& partName) {
  SharedStrings sst;
  if (partName.empty() || !pkg.hasPart(partName)) return sst;
  // Incremental: a table of hundreds of megabytes is then held once, in the
  // arena, and never next to the whole XML it came from.
  auto stream = pkg.streamPart(partName, true);
  if (!stream) return std::unexpected(stream.error());
  PartXml part(*stream);
  xml::XmlScanner& xml = part.scanner();
  std::string cur, unescaped;
  bool inSi = false, capture = false;
  RichTextRuns runs;
  // Adds a string with its character references decoded.
  const auto add = [&](std::string_view text) {
    if (text.find("_x") == std::string_view::npos) {
      sst.add(text);
    } else {
      unescaped.clear();
      xml::appendXstring(unescaped, text);
      sst.add(unescaped);
    }
  };
  // Takes the plain strings that come next straight from the buffer.
  const auto takePlainStrings = [&]() -> Result<void> {
    std::string_view raw;
    bool plain = true;
    while (const std::size_t n = parsePlainString(xml.buffered(), raw, plain)) {
      if (plain) {
        add(raw);
      } else {
        cur.clear();
        if (!xml::appendXmlText(cur, raw)) return fail("bad character reference in shared strings");
        add(cur);
      }
      xml.consume(n);
    }
    return {};
  };
  for (;;) {
    auto tok = xml.next();
    if (!tok) return fail("ill-formed shared strings: " + tok.error().message);
    if (*tok == xml::XmlScanner::Token::Eof) break;
    const std::size_t depth = xml.depth();
    switch (*tok) {
      case xml::XmlScanner::Token::Start: {
        const std::string_view name = xml.name();
        if (depth == 1) {
          std::size_t count = 0;
          if (auto n = xml.attr("uniqueCount")) parseIndex(*n, count);
          sst.reserve(count, std::min<std::uint64_t>(stream->declaredSize() / 2, kMaxTrustedSize));
          if (auto ok = takePlainStrings(); !ok) return std::unexpected(ok.error());
        } else if (depth == 2 && name == "si") {
          inSi = true;
          cur.clear();
        } else if (inSi && runs.start(name)) {
          capture = true;
        }
        break;
      }
      case xml::XmlScanner::Token::Text:
        if (capture && !appendTokenText(xml, cur)) return fail("bad character reference in shared strings");
        break;
      case xml::XmlScanner::Token::End: {
        const std::string_view name = xml.name();
        runs.end(name);
        if (name == "t")
          capture = false;
        else if (depth == 1 && name == "si") {
          inSi = false;
          add(cur);
          if (auto ok = takePlainStrings(); !ok) return std::unexpected(ok.error());
        }
        break;
      }
      case xml::XmlScanner::Token::Eof:
        break;
    }
  }
  return sst;
}

}  // namespace xlsx
