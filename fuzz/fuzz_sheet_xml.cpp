// The part readers on their own, the bytes being the part's XML; the first
// byte picks the reader: worksheet data (also streamed, on one thread against
// several), shared strings, styles, or the tokenizer fed a few bytes at a
// time against the same text held whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "xlsx/cell_styles_internal.h"
#include "xlsx/package.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_sinks_internal.h"
#include "xml/scanner.h"

namespace {

// Hands the text out in pieces of 1 to 7 bytes, so tokens straddle reads.
class Trickle : public celdo::ByteSource {
 public:
  explicit Trickle(std::string_view text) : text_(text) {}
  celdo::Result<std::size_t> read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, text_.size(), std::size_t{1} + step_++ % 7});
    text_.copy(buf, k);
    text_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view text_;
  std::size_t step_ = 0;
};

// The tokens of a scan written out, attributes included, up to the first error.
std::string tokens(xml::XmlScanner& xml) {
  std::string out;
  for (;;) {
    auto tok = xml.next();
    if (!tok) return out + "error";
    switch (*tok) {
      case xml::XmlScanner::Token::Start:
        out += "<" + std::string(xml.name());
        for (const auto& a : xml.attrs()) out += " " + std::string(a.qname) + "=" + std::string(a.raw);
        out += ">";
        break;
      case xml::XmlScanner::Token::End:
        out += "</" + std::string(xml.name()) + ">";
        break;
      case xml::XmlScanner::Token::Text:
        out += (xml.cdata() ? "C:" : "T:") + std::string(xml.text()) + "|";
        break;
      case xml::XmlScanner::Token::Eof:
        return out;
    }
  }
}

// A package holding one part, opened from memory.
std::optional<xlsx::Package> packageWith(fuzz::MemFile& file, const std::string& name, std::string_view xml) {
  std::vector<edit::NewPart> parts{{name, std::string(xml)}};
  if (!fuzz::writePackage(file, parts)) return std::nullopt;
  auto pkg = xlsx::Package::open(file.path());
  if (!pkg) return std::nullopt;
  return std::move(*pkg);
}

constexpr std::string_view kSheetRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" )"
    R"(Target="https://example.com/" TargetMode="External"/></Relationships>)";

// What a streamed read shows its caller, as text: the pieces' cells and
// formulas, the row starts it tells of, and how it ended.
std::string streamed(const xlsx::SheetContext& ctx) {
  std::string seen;
  const xlsx::RowSink sink = [&](const xlsx::Sheet& piece, std::size_t first) {
    seen += "piece " + std::to_string(first) + "\n";
    seen += fuzz::pieceText(piece);
    return true;
  };
  xlsx::StreamSettings settings{.pieceBytes = 64};
  settings.rowStart = [&](std::uint32_t row, std::uint64_t at) {
    seen += "row " + std::to_string(row) + "@" + std::to_string(at) + "\n";
  };
  const auto end = xlsx::streamWorksheet(ctx, sink, settings);
  if (!end) return seen + "error: " + end.error().message;
  return seen + "stopped " + std::to_string(end->stopped) + " outOfOrder " + std::to_string(end->outOfOrder) +
         " links " + std::to_string(end->rest.hyperlinks().size()) + " ranges " +
         std::to_string(end->rest.computedRangeCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
  static fuzz::MemFile file;
  switch (data[0] % 4) {
    case 0: {
      // The worksheet reader needs its package only for the hyperlinks' relationships.
      static fuzz::MemFile relsFile;
      static const std::optional<xlsx::Package> pkg =
          packageWith(relsFile, "xl/worksheets/_rels/sheet1.xml.rels", kSheetRels);
      static const xlsx::SharedStrings sst = [] {
        xlsx::SharedStrings s;
        for (const char* t : {"zero", "", "two"}) s.add(t);
        return s;
      }();
      static const xlsx::CellStyles styles = [] {
        xlsx::CellStyles s;
        s.addStyle(0, "");
        s.addStyle(14, numfmt::builtinFormatCode(14));
        s.addStyle(164, "0.00%;[Red]-0.00%;\"zero\";@");
        return s;
      }();
      if (!pkg) __builtin_trap();
      const std::string part = "/xl/worksheets/sheet1.xml";
      const xlsx::ReadOptions options{
          .formulas = (data[0] & 4) != 0, .formulaCells = (data[0] & 8) != 0, .hyperlinks = (data[0] & 16) != 0};
      const xlsx::SheetContext ctx{*pkg, part, sst, styles, (data[0] & 32) != 0, options, xml};
      (void)xlsx::readWorksheet(ctx);
      if ((data[0] & 64) != 0) {
        // Rows handed to worker threads in small runs read as they do on one thread.
        xlsx::SheetContext one = ctx, many = ctx;
        one.tuning.workers = 0;
        many.tuning = {.asideFrom = 0, .spanBytes = 1 + size % 97, .workers = 2};
        if (streamed(one) != streamed(many)) __builtin_trap();
      }
      break;
    }
    case 1:
      if (const auto pkg = packageWith(file, "xl/sharedStrings.xml", xml)) {
        if (const auto sst = xlsx::loadSharedStrings(*pkg, "/xl/sharedStrings.xml"))
          for (std::size_t i = 0; i < sst->size(); ++i) (void)sst->at(i);
      }
      break;
    case 2:
      if (const auto pkg = packageWith(file, "xl/styles.xml", xml)) {
        if (const auto styles = xlsx::loadCellStyles(*pkg, "/xl/styles.xml")) {
          std::string out;
          for (std::size_t s = 0; s < 64; ++s)
            if (const auto* format = styles->format(s)) format->format(out, 45000.5, false);
        }
      }
      break;
    default: {
      xml::XmlScanner whole(xml);
      Trickle source(xml);
      xml::XmlScanner pieces(source);
      if (tokens(whole) != tokens(pieces)) __builtin_trap();
    }
  }
  return 0;
}
