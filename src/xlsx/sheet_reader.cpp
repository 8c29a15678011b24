#include "xlsx/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/allocator.h"
#include "xlsx/cell_ref.h"
#include "xlsx/formula_refs.h"
#include "xml/scanner.h"
#include "zip/read_ahead.h"

namespace xlsx {

using celdo::fail;
using celdo::Result;

namespace {

// Reservations follow the declared size only up to this much, so a lying
// header cannot make us allocate without bound.
constexpr std::uint64_t kMaxTrustedSize = 256u << 20;

class PartSource : public celdo::ByteSource {
 public:
  explicit PartSource(PartStream& s, std::stop_token stop = {}) : s_(s), stop_(std::move(stop)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (stop_.stop_requested()) return fail("reading stopped");
    return s_.read(buf, n);
  }

 private:
  PartStream& s_;
  std::stop_token stop_;
};

// The tokenizer over a part: straight over the inflated bytes when the part
// came out whole, which spares copying it chunk by chunk; else in chunks.
class PartXml {
 public:
  explicit PartXml(PartStream& s, std::stop_token stop = {}) : src_(s, std::move(stop)) {
    if (const auto whole = s.inMemory())
      xml_.emplace(*whole);
    else
      xml_.emplace(src_);
  }
  xml::XmlScanner& scanner() { return *xml_; }

 private:
  PartSource src_;
  std::optional<xml::XmlScanner> xml_;
};

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && xml::isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml::isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only, with surrounding white space allowed; false on overflow.
template <typename T>
bool parseUnsigned(std::string_view s, T& out) {
  // The common case, plain digits, without the cost of from_chars.
  if (!s.empty() && s.size() <= 9) {
    T v = 0;
    bool digits = true;
    for (const char ch : s) {
      if (ch < '0' || ch > '9') {
        digits = false;
        break;
      }
      v = static_cast<T>(v * 10 + static_cast<T>(ch - '0'));
    }
    if (digits) {
      out = v;
      return true;
    }
  }
  s = trimSpace(s);
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// "B12" -> col 2, row 12; row 0 when the reference has no digits. False when ill-formed.
bool parseRef(std::string_view s, std::uint32_t& col, std::uint32_t& row) {
  std::size_t i = 0;
  std::uint32_t c = 0;
  if (i < s.size() && s[i] == '$') ++i;
  const std::size_t letters = i;
  while (i < s.size()) {
    char ch = s[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    c = c * 26 + static_cast<std::uint32_t>(ch - 'A' + 1);
    if (c > kMaxColumns) return false;
    ++i;
  }
  if (i == letters) return false;
  if (i < s.size() && s[i] == '$') ++i;
  std::uint32_t r = 0;
  if (i < s.size()) {
    if (!parseUnsigned(s.substr(i), r) || r == 0 || r > kMaxRows) return false;
  }
  col = c;
  row = r;
  return true;
}

// Where the worksheet scan puts the present cells it reads, in stored order.
class CellSink {
 public:
  CellSink() = default;
  CellSink(const CellSink&) = delete;
  CellSink& operator=(const CellSink&) = delete;
  virtual ~CellSink() = default;
  // False when the cell at row, col (1-based) cannot change what the sink
  // keeps, so its text need not be rendered.
  virtual bool wants(std::uint32_t /*row*/, std::uint32_t /*col*/) { return true; }
  // A present cell and its formula text ("" when none); false stops the scan.
  virtual bool add(std::uint32_t row, std::uint32_t col, std::string_view shown, std::string_view formula) = 0;
  // The end of the sheet data; false stops the scan.
  virtual bool finish() { return true; }
  // The size of the part's XML, before the scan starts (a hint, capped).
  virtual void expect(std::uint64_t /*xmlBytes*/) {}
};

// Keeps a formula, or the mere fact of one, as the read options ask.
void keepFormula(Sheet& sheet, const ReadOptions& options, std::uint32_t row, std::uint32_t col,
                 std::string_view formula) {
  if (formula.empty()) return;
  if (options.formulas)
    sheet.setFormula(row - 1, col - 1, std::string(formula));
  else if (options.formulaCells)
    sheet.setFormula(row - 1, col - 1, {});
}

// Builds the whole grid from cells in any order; the common sorted case appends directly.
class GridSink : public CellSink {
 public:
  GridSink(Sheet& sheet, const ReadOptions& options) : sheet_(sheet), grid_(sheet.mutableGrid()), options_(options) {}
  void expect(std::uint64_t xmlBytes) override {
    // Sheet XML spends roughly 30 bytes per cell. Shared strings can make the
    // text larger than the XML that refers to it, so reserve generously: a big
    // reservation that is never written costs address space, not memory, while
    // outgrowing it copies everything read so far.
    const std::uint64_t size = std::min(xmlBytes, kMaxTrustedSize);
    grid_.reserve(static_cast<std::size_t>(size / 30), static_cast<std::size_t>(size / 2));
  }
  bool add(std::uint32_t row, std::uint32_t col, std::string_view text, std::string_view formula) override {
    keepFormula(sheet_, options_, row, col, formula);
    if (!pending_.empty() || outOfOrder(row, col)) {
      if (pending_.empty()) spill();
      pending_.push_back({row, col, seq_++, std::string(text)});
      return true;
    }
    while (grid_.rowCount() < row) grid_.addRow();
    while (grid_.rowLength(row - 1) + 1 < col) grid_.addCell({});
    grid_.addCell(text);
    return true;
  }
  bool finish() override {
    if (pending_.empty()) return true;
    std::sort(pending_.begin(), pending_.end(), [](const Cell& a, const Cell& b) {
      return a.row != b.row ? a.row < b.row : a.col != b.col ? a.col < b.col : a.seq < b.seq;
    });
    grid_ = Grid();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      // A cell stored twice keeps its last value.
      if (i + 1 < pending_.size() && pending_[i + 1].row == pending_[i].row && pending_[i + 1].col == pending_[i].col)
        continue;
      const Cell& c = pending_[i];
      while (grid_.rowCount() < c.row) grid_.addRow();
      while (grid_.rowLength(c.row - 1) + 1 < c.col) grid_.addCell({});
      grid_.addCell(c.text);
    }
    return true;
  }

 private:
  struct Cell {
    std::uint32_t row, col;
    std::size_t seq;
    std::string text;
  };
  bool outOfOrder(std::uint32_t row, std::uint32_t col) const {
    if (row < grid_.rowCount()) return true;
    return row == grid_.rowCount() && col <= grid_.rowLength(row - 1);
  }
  void spill() {
    // Every position goes, empty ones too: a formula cell with an empty result
    // is present, and padding lies before some present cell anyway.
    for (std::size_t r = 0; r < grid_.rowCount(); ++r)
      for (std::size_t c = 0; c < grid_.rowLength(r); ++c)
        pending_.push_back({static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(c + 1), seq_++,
                            std::string(grid_.cell(r, c))});
  }
  Sheet& sheet_;
  Grid& grid_;
  const ReadOptions& options_;
  std::vector<Cell> pending_;
  std::size_t seq_ = 0;
};

// Hands the rows on in pieces as they fill. A row is complete once a cell of
// a later row arrives, and empty rows are only added in front of a present
// cell, so rows after the last present cell never reach the sink. A cell
// before one already taken ends the stream: the rows it belongs to may have
// been handed on, and only the whole-grid reader can place it.
class RowStreamSink : public CellSink {
 public:
  RowStreamSink(const RowSink& sink, const ReadOptions& options, std::size_t pieceBytes)
      : sink_(sink), options_(options), pieceBytes_(pieceBytes) {
    piece_.mutableGrid().reserve(pieceBytes / 8, pieceBytes + pieceBytes / 4);
  }
  bool add(std::uint32_t row, std::uint32_t col, std::string_view text, std::string_view formula) override {
    if (row < lastRow_ || (row == lastRow_ && col <= lastCol_)) {
      outOfOrder_ = true;
      return false;
    }
    if (row > lastRow_ && piece_.grid().textSize() >= pieceBytes_ && !handOn()) return false;
    lastRow_ = row;
    lastCol_ = col;
    Grid& grid = piece_.mutableGrid();
    const std::size_t r = row - 1 - first_;  // the row's index in the piece
    while (grid.rowCount() <= r) grid.addRow();
    while (grid.rowLength(r) + 1 < col) grid.addCell({});
    grid.addCell(text);
    keepFormula(piece_, options_, static_cast<std::uint32_t>(r + 1), col, formula);
    return true;
  }
  bool finish() override { return piece_.grid().empty() || handOn(); }
  [[nodiscard]] bool outOfOrder() const { return outOfOrder_; }
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  bool handOn() {
    if (!sink_(piece_, first_)) {
      stopped_ = true;
      return false;
    }
    first_ += piece_.grid().rowCount();
    piece_.clearCells();
    return true;
  }
  const RowSink& sink_;
  const ReadOptions& options_;
  std::size_t pieceBytes_;
  Sheet piece_;
  std::size_t first_ = 0;  // the sheet row (0-based) of the piece's first row
  std::uint32_t lastRow_ = 0, lastCol_ = 0;
  bool outOfOrder_ = false, stopped_ = false;
};

// Measures the grid's width. Only a cell right of every present cell so far
// is rendered; order is checked for every cell, present or not, so that an
// in-order answer holds whatever the cells' texts turn out to be.
class ShapeSink : public CellSink {
 public:
  bool wants(std::uint32_t row, std::uint32_t col) override {
    if (row < lastRow_ || (row == lastRow_ && col <= lastCol_)) shape_.inOrder = false;
    lastRow_ = row;
    lastCol_ = col;
    return col > shape_.width;
  }
  bool add(std::uint32_t /*row*/, std::uint32_t col, std::string_view /*text*/, std::string_view /*formula*/) override {
    shape_.width = std::max<std::size_t>(shape_.width, col);
    return true;
  }
  [[nodiscard]] const SheetShape& shape() const { return shape_; }

 private:
  SheetShape shape_;
  std::uint32_t lastRow_ = 0, lastCol_ = 0;
};

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

enum class CellType { Number, Shared, Str, Inline, Bool, Error, Date };

CellType cellType(std::string_view t) {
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

CellAttrs cellAttrs(const xml::XmlScanner& xml) {
  CellAttrs attrs;
  for (const auto& a : xml.attrs()) attrs.set(a.qname, a.raw);
  return attrs;
}

// Finds the '<' that ends an element's text, starting at `p`; clears `plain`
// when the text holds '&' or '\r' and so needs decoding. `end` when none.
const char* scanText(const char* p, const char* end, bool& plain) {
  for (; p != end && *p != '<'; ++p)
    if (*p == '&' || *p == '\r') plain = false;
  return p;
}

// A cell in the shape nearly every producer writes:
//   <c r="B2" s="1" t="s"><f>A2*2</f><v>7</v></c>   or   <c r="B2" s="1"/>
// with <f> and <v> optional and without attributes of their own.
struct PlainCell {
  CellAttrs attrs;
  std::optional<std::string_view> formula, value;  // raw text
  bool plainText = true;                           // neither text holds '&' or '\r', so neither needs decoding
  std::size_t length = 0;                          // bytes taken, white space before it included
  // Empties it for the next cell. Cheaper than a fresh one, which the
  // compiler zero-fills whole with a slow string store before every cell.
  void reset() {
    attrs.r.reset();
    attrs.t.reset();
    attrs.s.reset();
    formula.reset();
    value.reset();
    plainText = true;
    length = 0;
  }
};

// Parses a plain cell at the front of `b`, after any white space, into
// `cell` (which starts out empty). Anything else, or a cell cut off by the
// end of `b`, gives false: the tokenizer then takes it, with its full checks
// and messages. Written as plain loops: the distances are a few bytes, where
// library searches cost more than they save.
bool parsePlainCell(std::string_view b, PlainCell& cell) {
  const char* const begin = b.data();
  const char* const end = begin + b.size();
  const char* p = begin;
  while (p != end && xml::isXmlSpace(*p)) ++p;
  if (end - p < 4 || p[0] != '<' || p[1] != 'c' || !xml::isXmlSpace(p[2])) return false;
  p += 2;
  // Attributes: name="value", separated by white space.
  for (;;) {
    const char* const spaceStart = p;
    while (p != end && xml::isXmlSpace(*p)) ++p;
    if (p == end) return false;
    if (*p == '>' || *p == '/') break;
    if (p == spaceStart) return false;
    const char* const name = p;
    while (p != end && *p != '=' && *p != '"' && *p != '>' && *p != '/' && *p != '<' && !xml::isXmlSpace(*p)) ++p;
    if (end - p < 2 || p == name || p[0] != '=' || p[1] != '"') return false;
    const char* const value = p + 2;
    const char* quote = value;
    while (quote != end && *quote != '"') ++quote;
    if (quote == end) return false;
    cell.attrs.set(std::string_view(name, static_cast<std::size_t>(p - name)),
                   std::string_view(value, static_cast<std::size_t>(quote - value)));
    p = quote + 1;
  }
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
  if (!child('f', cell.formula) || !child('v', cell.value)) return false;
  if (end - p < 4 || p[0] != '<' || p[1] != '/' || p[2] != 'c' || p[3] != '>') return false;
  cell.length = static_cast<std::size_t>(p + 4 - begin);
  return true;
}

// A shared string in the shape nearly every producer writes:
//   <si><t>text</t></si>   or   <si><t xml:space="preserve">text</t></si>
// Gives the bytes taken, white space before it included, the raw text, and
// whether that needs no decoding; 0 for anything else, which the tokenizer
// then takes.
std::size_t parsePlainString(std::string_view b, std::string_view& text, bool& plain) {
  constexpr std::string_view kOpen = "<si><t", kPreserve = " xml:space=\"preserve\"", kClose = "</t></si>";
  const char* const begin = b.data();
  const char* const end = begin + b.size();
  const char* p = begin;
  while (p != end && xml::isXmlSpace(*p)) ++p;
  const auto startsWith = [&](const char* at, std::string_view s) {
    return static_cast<std::size_t>(end - at) >= s.size() && std::memcmp(at, s.data(), s.size()) == 0;
  };
  if (!startsWith(p, kOpen)) return 0;
  p += kOpen.size();
  if (startsWith(p, kPreserve)) p += kPreserve.size();
  if (p == end || *p != '>') return 0;
  const char* const first = ++p;
  plain = true;
  p = scanText(p, end, plain);
  if (!startsWith(p, kClose)) return 0;
  text = std::string_view(first, static_cast<std::size_t>(p - first));
  return static_cast<std::size_t>(p + kClose.size() - begin);
}

}  // namespace

bool parseCellRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row) { return parseRef(ref, col, row); }
bool parseIndex(std::string_view text, std::size_t& out) { return parseUnsigned(text, out); }

std::optional<double> isoDateToSerial(std::string_view s, bool date1904) {
  s = trimSpace(s);
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    return at + len <= s.size() && parseUnsigned(s.substr(at, len), out);
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return {};
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return {};
  double seconds = 0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return {};
    if (!num(11, 2, h) || s.size() < 16 || s[13] != ':' || !num(14, 2, mi)) return {};
    std::size_t i = 16;
    if (i < s.size() && s[i] == ':') {
      std::size_t j = i + 1;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
      const auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + j, seconds);
      if (ec != std::errc() || p != s.data() + j) return {};
    }
  }
  const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  double serial = 0;
  if (date1904) {
    serial = static_cast<double>(days - daysFromCivil(1904, 1, 1));
  } else {
    serial = static_cast<double>(days - daysFromCivil(1899, 12, 30));
    // The 1900 system counts a 29 February 1900 that never was.
    if (days < daysFromCivil(1900, 3, 1)) serial -= 1;
  }
  return serial + (h * 3600.0 + mi * 60.0 + seconds) / 86400.0;
}

void SharedStrings::reserve(std::size_t count, std::size_t bytes) {
  celdo::reserveOnHugePages(ends_, std::min<std::size_t>(count, 1u << 22));
  celdo::reserveOnHugePages(text_, std::min<std::size_t>(bytes, kMaxTrustedSize));
}

void CellStyles::addStyle(int key, std::string_view code) {
  for (std::size_t i = 0; i < formatKeys_.size(); ++i)
    if (formatKeys_[i] == key) {
      xfFormat_.push_back(formats_[i].isGeneral() ? -1 : static_cast<int>(i));
      return;
    }
  formats_.push_back(code.empty() ? numfmt::NumberFormat() : numfmt::NumberFormat::compile(code));
  formatKeys_.push_back(key);
  xfFormat_.push_back(formats_.back().isGeneral() ? -1 : static_cast<int>(formats_.size() - 1));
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
  int phonetic = 0;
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
          if (auto n = xml.attr("uniqueCount")) parseUnsigned(*n, count);
          sst.reserve(count, std::min<std::uint64_t>(stream->declaredSize() / 2, kMaxTrustedSize));
          if (auto ok = takePlainStrings(); !ok) return std::unexpected(ok.error());
        } else if (depth == 2 && name == "si") {
          inSi = true;
          cur.clear();
        } else if (inSi && name == "rPh") {
          ++phonetic;
        } else if (inSi && name == "t" && phonetic == 0) {
          capture = true;
        }
        break;
      }
      case xml::XmlScanner::Token::Text:
        if (capture) {
          if (xml.cdata())
            cur.append(xml.text());
          else if (!xml::appendXmlText(cur, xml.text()))
            return fail("bad character reference in shared strings");
        }
        break;
      case xml::XmlScanner::Token::End: {
        const std::string_view name = xml.name();
        if (name == "t")
          capture = false;
        else if (name == "rPh" && phonetic > 0)
          --phonetic;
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

Result<CellStyles> loadCellStyles(const Package& pkg, const std::string& partName) {
  CellStyles styles;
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
    const auto it = custom.find(id);
    styles.addStyle(id, it != custom.end() ? std::string_view(it->second) : numfmt::builtinFormatCode(id));
  }
  return styles;
}

namespace {

// A cell as the scan found it: position, kind, style and raw texts (value
// and formula decoded of XML references, the inline string's runs joined).
struct RawCell {
  std::uint32_t row, col;
  CellType type;
  std::size_t style;
  bool hasF, sharedF, hasSi;
  std::uint32_t si;
  std::string_view value, formula, inlineText;
};

// Turns raw cells into display texts and formulas and hands the present
// ones to the sink, in the order the scan found them.
class CellRenderer {
 public:
  CellRenderer(const SheetContext& ctx, CellSink& sink) : ctx_(ctx), sink_(sink) {}
  // Renders one cell; false when the sink asks to stop.
  Result<bool> cell(const RawCell& c);
  // Keeps a shared formula's text from a cell that is otherwise skipped.
  void noteMaster(const RawCell& c) {
    if (c.hasF && c.sharedF && c.hasSi && !c.formula.empty())
      masters_[c.si] = Master{std::string(c.formula), c.row, c.col};
  }

 private:
  const SheetContext& ctx_;
  CellSink& sink_;
  std::string text_;
  struct Master {
    std::string text;
    std::uint32_t row, col;
  };
  std::unordered_map<std::uint32_t, Master> masters_;
};

Result<bool> CellRenderer::cell(const RawCell& c) {
  text_.clear();
  std::string_view shown;
  switch (c.type) {
    case CellType::Shared: {
      std::size_t idx = 0;
      if (c.value.empty()) break;
      if (!parseUnsigned(c.value, idx) || idx >= ctx_.sst.size())
        return fail("shared string index " + std::string(c.value) + " out of range");
      shown = ctx_.sst.at(idx);
      break;
    }
    case CellType::Str:
      xml::appendXstring(text_, c.value);
      shown = text_;
      break;
    case CellType::Error:
      shown = c.value;
      break;
    case CellType::Inline:
      xml::appendXstring(text_, c.inlineText);
      shown = text_;
      break;
    case CellType::Bool: {
      const std::string_view v = trimSpace(c.value);
      shown = v == "1" || v == "true" ? "TRUE" : v == "0" || v == "false" ? "FALSE" : v;
      break;
    }
    case CellType::Date: {
      const numfmt::NumberFormat* fmt = ctx_.styles.format(c.style);
      const auto serial = isoDateToSerial(c.value, ctx_.date1904);
      if (fmt != nullptr && serial) {
        fmt->format(text_, *serial, ctx_.date1904);
        shown = text_;
      } else {
        shown = c.value;
      }
      break;
    }
    case CellType::Number: {
      const std::string_view v = trimSpace(c.value);
      if (v.empty()) break;
      const numfmt::NumberFormat* fmt = ctx_.styles.format(c.style);
      if (fmt == nullptr && numfmt::isGeneralText(v)) {
        shown = v;
        break;
      }
      double d = 0;
      const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      if (ec != std::errc() || p != v.data() + v.size()) {
        shown = v;
        break;
      }
      if (fmt != nullptr)
        fmt->format(text_, d, ctx_.date1904);
      else
        numfmt::appendGeneral(text_, d);
      shown = text_;
      break;
    }
  }

  // Which formula the cell carries; shared ones come from their first cell.
  std::string shifted;
  std::string_view formula;
  if (c.hasF) {
    if (c.sharedF && c.hasSi) {
      if (!c.formula.empty()) {
        masters_[c.si] = Master{std::string(c.formula), c.row, c.col};
        formula = c.formula;
      } else if (auto it = masters_.find(c.si); it != masters_.end() && !it->second.text.empty()) {
        if (ctx_.options.formulas) {
          shifted = shiftFormula(it->second.text, static_cast<std::int64_t>(c.row) - it->second.row,
                                 static_cast<std::int64_t>(c.col) - it->second.col);
          formula = shifted;
        } else {
          formula = it->second.text;  // only its presence matters here
        }
      }
    } else {
      formula = c.formula;
    }
  }
  if (shown.empty() && formula.empty()) return true;
  return sink_.add(c.row, c.col, shown, formula);
}

// The state of one sheet scan.
class WorksheetScan {
 public:
  WorksheetScan(const SheetContext& ctx, Sheet& sheet, CellSink& sink)
      : ctx_(ctx), sheet_(sheet), sink_(sink), render_(ctx, sink) {}

  // Reads the part; stops early, without error, when the sink asks.
  Result<void> run(xml::XmlScanner& xml) {
    auto ok = scan(xml);
    if (!ok) return ok;
    return finish();
  }
  // Reads the sheet's relationships now rather than at its first hyperlink.
  Result<void> loadRelationships();

 private:
  Result<void> scan(xml::XmlScanner& xml);
  // Tells the sink the sheet has ended, unless it asked to stop.
  Result<void> finish();
  Result<void> startCell(const CellAttrs& attrs);
  // Reads the plain cells that come next straight from the buffer.
  Result<void> takePlainCells(xml::XmlScanner& xml);
  // Adds the cell just read, given its raw value and formula texts, decoded.
  Result<void> finishCell(std::string_view value, std::string_view formulaText);
  // Notes the range an array or data-table formula fills.
  void computedRange(std::optional<std::string_view> ref);

  const SheetContext& ctx_;
  Sheet& sheet_;  // the hyperlinks and computed ranges go here; the cells go to the sink
  CellSink& sink_;
  bool stop_ = false;

  bool inSheetData_ = false, inHyperlinks_ = false, inCell_ = false, inIs_ = false;
  int phonetic_ = 0;
  std::string* capture_ = nullptr;
  std::uint32_t row_ = 0, col_ = 0;  // current row; last column used in it
  std::uint32_t cellRow_ = 0, cellCol_ = 0;
  CellType type_ = CellType::Number;
  std::size_t style_ = 0;
  bool hasF_ = false, sharedF_ = false;
  std::uint32_t si_ = 0;
  bool hasSi_ = false;
  std::string value_, inline_, formula_;
  std::optional<std::vector<Relationship>> rels_;
  std::optional<Error> relsError_;  // kept for the first hyperlink that needs them
  CellRenderer render_;
};

Result<void> WorksheetScan::loadRelationships() {
  if (rels_) return {};
  if (relsError_) return std::unexpected(*relsError_);
  auto rels = ctx_.pkg.relationships(ctx_.partName);
  if (!rels) {
    relsError_ = rels.error();
    return std::unexpected(rels.error());
  }
  rels_ = std::move(*rels);
  return {};
}

Result<void> WorksheetScan::startCell(const CellAttrs& attrs) {
  inCell_ = true;
  type_ = attrs.t ? cellType(*attrs.t) : CellType::Number;
  style_ = 0;
  if (attrs.s && !parseUnsigned(*attrs.s, style_)) style_ = 0;
  hasF_ = sharedF_ = hasSi_ = false;
  value_.clear();
  inline_.clear();
  formula_.clear();
  cellRow_ = row_;
  cellCol_ = col_ + 1;
  if (attrs.r) {
    std::uint32_t c = 0, r = 0;
    if (!parseRef(*attrs.r, c, r)) return fail("bad cell reference " + std::string(*attrs.r));
    cellCol_ = c;
    if (r != 0) cellRow_ = r;
  }
  if (cellCol_ > kMaxColumns) return fail("cell beyond the last column");
  if (cellRow_ == 0) cellRow_ = 1;
  col_ = cellCol_;
  return {};
}

void WorksheetScan::computedRange(std::optional<std::string_view> ref) {
  std::uint32_t c1 = cellCol_, r1 = cellRow_, c2 = cellCol_, r2 = cellRow_;
  if (ref) {
    const auto colon = ref->find(':');
    if (!parseRef(ref->substr(0, colon), c1, r1) || r1 == 0) return;
    c2 = c1;
    r2 = r1;
    if (colon != std::string_view::npos && (!parseRef(ref->substr(colon + 1), c2, r2) || r2 == 0)) return;
  }
  sheet_.addComputedRange(std::min(r1, r2) - 1, std::min(c1, c2) - 1, std::max(r1, r2) - 1, std::max(c1, c2) - 1);
}

Result<void> WorksheetScan::takePlainCells(xml::XmlScanner& xml) {
  PlainCell cell;
  for (;;) {
    cell.reset();
    if (!parsePlainCell(xml.buffered(), cell)) return {};
    if (auto ok = startCell(cell.attrs); !ok) return ok;
    hasF_ = cell.formula.has_value();
    std::string_view formula = cell.formula.value_or(std::string_view{});
    std::string_view value = cell.value.value_or(std::string_view{});
    if (!cell.plainText) {
      if (!xml::appendXmlText(formula_, formula) || !xml::appendXmlText(value_, value))
        return fail("bad character reference");
      formula = formula_;
      value = value_;
    }
    if (auto ok = finishCell(value, formula); !ok) return ok;
    xml.consume(cell.length);
    if (stop_) return {};
  }
}

Result<void> WorksheetScan::finishCell(std::string_view value, std::string_view formulaText) {
  inCell_ = false;
  const RawCell cell{cellRow_, cellCol_, type_, style_, hasF_, sharedF_, hasSi_, si_, value, formulaText, inline_};
  if (!sink_.wants(cellRow_, cellCol_)) {
    render_.noteMaster(cell);
    return {};
  }
  auto more = render_.cell(cell);
  if (!more) return std::unexpected(more.error());
  if (!*more) stop_ = true;
  return {};
}

Result<void> WorksheetScan::finish() {
  if (!stop_ && !sink_.finish()) stop_ = true;
  return {};
}

Result<void> WorksheetScan::scan(xml::XmlScanner& xml) {
  using Token = xml::XmlScanner::Token;
  for (;;) {
    auto tok = xml.next();
    if (!tok) return std::unexpected(tok.error());
    if (*tok == Token::Eof) break;
    const std::size_t depth = xml.depth();
    if (*tok == Token::Text) {
      if (capture_ != nullptr) {
        if (xml.cdata())
          capture_->append(xml.text());
        else if (!xml::appendXmlText(*capture_, xml.text()))
          return fail("bad character reference");
      }
      continue;
    }
    const std::string_view name = xml.name();
    if (*tok == Token::Start) {
      if (depth == 1) {
        // A relationship can name any part; one that is no sheet would read as an empty one.
        if (name != "worksheet" && name != "dialogsheet" && name != "macrosheet")
          return fail("the part holds <" + std::string(name) + ">, not a worksheet");
      } else if (depth == 2) {
        inSheetData_ = name == "sheetData";
        inHyperlinks_ = name == "hyperlinks";
      } else if (inSheetData_) {
        if (depth == 3 && name == "row") {
          std::uint32_t r = row_ + 1;
          if (auto ra = xml.attr("r"); ra && !parseUnsigned(*ra, r)) return fail("bad row number");
          if (r == 0 || r > kMaxRows) return fail("row number out of range");
          row_ = r;
          col_ = 0;
          if (auto ok = takePlainCells(xml); !ok) return ok;
          if (stop_) return {};
        } else if (depth == 4 && name == "c") {
          if (auto ok = startCell(cellAttrs(xml)); !ok) return ok;
        } else if (inCell_ && depth == 5) {
          if (name == "v") {
            capture_ = &value_;
          } else if (name == "f") {
            hasF_ = true;
            capture_ = &formula_;
            if (auto t = xml.attr("t")) {
              sharedF_ = *t == "shared";
              if ((*t == "array" || *t == "dataTable") && (ctx_.options.formulas || ctx_.options.formulaCells))
                computedRange(xml.attr("ref"));
            }
            if (auto si = xml.attr("si")) hasSi_ = parseUnsigned(*si, si_);
          } else if (name == "is") {
            inIs_ = true;
          }
        } else if (inIs_) {
          if (name == "rPh")
            ++phonetic_;
          else if (name == "t" && phonetic_ == 0)
            capture_ = &inline_;
        }
      } else if (inHyperlinks_ && depth == 3 && name == "hyperlink" && ctx_.options.hyperlinks) {
        Hyperlink link;
        if (auto v = xml.attr("ref")) xml::appendXmlAttr(link.ref, *v);
        if (auto v = xml.prefixedAttr("id")) xml::appendXmlAttr(link.relId, *v);
        if (auto v = xml.attr("location")) xml::appendXmlAttr(link.location, *v);
        if (!link.relId.empty()) {
          // Targets live in the sheet's relationships; read them at the first link that needs them.
          if (auto ok = loadRelationships(); !ok) return ok;
          for (const auto& rel : *rels_)
            if (rel.id == link.relId) {
              link.target = rel.target;
              break;
            }
        }
        sheet_.addHyperlink(std::move(link));
      }
      continue;
    }
    // End tag; depth is now that of its parent.
    capture_ = nullptr;
    if (inCell_) {
      if (depth == 3 && name == "c") {
        if (auto ok = finishCell(value_, formula_); !ok) return ok;
        if (stop_) return {};
        if (auto ok = takePlainCells(xml); !ok) return ok;
        if (stop_) return {};
      } else if (name == "is" && depth == 4) {
        inIs_ = false;
      } else if (name == "rPh" && phonetic_ > 0) {
        --phonetic_;
      }
    } else if (depth == 1) {
      inSheetData_ = inHyperlinks_ = false;
    }
  }
  return {};
}

}  // namespace

namespace {

// Runs a scan over the part: over the caller's bytes when it holds them,
// else over the part's stream, read ahead on a second thread when asked.
Result<void> scanPart(const SheetContext& ctx, Sheet& sheet, CellSink& sink, bool incremental, bool readAhead) {
  if (ctx.xml) {
    sink.expect(ctx.xml->size());
    xml::XmlScanner xml(*ctx.xml);
    WorksheetScan scan(ctx, sheet, sink);
    return scan.run(xml);
  }
  auto stream = ctx.pkg.streamPart(ctx.partName, incremental);
  if (!stream) return std::unexpected(stream.error());
  sink.expect(stream->declaredSize());
  WorksheetScan scan(ctx, sheet, sink);
  if (readAhead) {
    // The reading thread has the archive to itself: whatever else the scan
    // reads from the package comes first.
    // A failure matters only once a hyperlink needs them, as when read later.
    if (ctx.options.hyperlinks) (void)scan.loadRelationships();
    if (const auto whole = stream->inMemory()) {
      xml::XmlScanner xml(*whole);
      return scan.run(xml);
    }
    PartSource src(*stream, ctx.stop);
    zipfile::ReadAheadSource ahead(src);
    xml::XmlScanner xml(ahead);
    return scan.run(xml);
  }
  PartXml part(*stream, ctx.stop);
  return scan.run(part.scanner());
}

}  // namespace

Result<Sheet> readWorksheet(const SheetContext& ctx) {
  Sheet sheet;
  GridSink sink(sheet, ctx.options);
  if (auto ok = scanPart(ctx, sheet, sink, false, false); !ok) return std::unexpected(ok.error());
  return sheet;
}

Result<StreamEnd> streamWorksheet(const SheetContext& ctx, const RowSink& sink, StreamSettings settings) {
  StreamEnd end;
  RowStreamSink rows(sink, ctx.options, settings.pieceBytes);
  if (auto ok = scanPart(ctx, end.rest, rows, true, settings.readAhead); !ok) return std::unexpected(ok.error());
  end.outOfOrder = rows.outOfOrder();
  end.stopped = rows.stopped();
  return end;
}

Result<SheetShape> worksheetShape(const SheetContext& ctx, bool readAhead) {
  Sheet unused;
  ShapeSink shape;
  if (auto ok = scanPart(ctx, unused, shape, true, readAhead); !ok) return std::unexpected(ok.error());
  return shape.shape();
}

}  // namespace xlsx
