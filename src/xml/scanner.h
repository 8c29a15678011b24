#pragma once
// A streaming XML tokenizer for the big parts (sheet data, shared strings),
// plus the text decoding that the small-part reader shares.
//
// It reads the part in chunks through a ByteSource, so memory stays bounded
// by the largest single token, and checks that tags nest properly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/error.h"
#include "platform/page_buffer.h"

namespace xml {

// The longest single token (tag, text run, comment) a part may hold; longer
// ones are refused, however the part is read.
inline constexpr std::size_t kMaxXmlToken = 64u << 20;

// XML white space: space, tab, line feed, carriage return.
inline bool isXmlSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The local part of a qualified name ("x:row" -> "row").
inline std::string_view localName(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The tokenizer. Views it hands out stay valid until the next call to next().
class XmlScanner {
 public:
  enum class Token { Start, End, Text, Eof };
  struct Attr {
    std::string_view qname;
    std::string_view raw;  // undecoded value
  };

  explicit XmlScanner(celdo::ByteSource& source);
  // Scans a whole document already in memory, without copying it; `whole` must outlive the scanner.
  explicit XmlScanner(std::string_view whole);
  // Reads on in a document from `offset`, where `source` takes up its text,
  // inside the elements `openIn` has open: a reader that has taken the text
  // ahead of another scanner itself gives it back this way.
  XmlScanner(celdo::ByteSource& source, const XmlScanner& openIn, std::uint64_t offset);
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;

  // The next token; a self-closing tag gives Start then End. An error for ill-formed XML.
  celdo::Result<Token> next();
  // Local name of the current Start or End tag.
  [[nodiscard]] std::string_view name() const { return localName(qname_); }
  // Attributes of the current Start tag.
  [[nodiscard]] const std::vector<Attr>& attrs() const { return attrs_; }
  // The raw value of an attribute by exact qualified name.
  [[nodiscard]] std::optional<std::string_view> attr(std::string_view qname) const;
  // The raw value of a prefixed attribute by its local name ("r:id" by "id").
  [[nodiscard]] std::optional<std::string_view> prefixedAttr(std::string_view local) const;
  // The raw text of the current Text token (decode with appendXmlText unless cdata()).
  [[nodiscard]] std::string_view text() const { return text_; }
  // True when the current Text token came from a CDATA section (no references).
  [[nodiscard]] bool cdata() const { return cdata_; }
  // The bytes after the current token that are already in memory: a caller
  // that knows the shape of what comes next may parse them itself. Empty while
  // a self-closing tag still owes its End token. Never longer than the token
  // bound, so what such a caller takes could have come through next() too.
  [[nodiscard]] std::string_view buffered() const {
    return pendingEnd_ ? std::string_view{} : std::string_view(buf_ + pos_, std::min(end_ - pos_, kMaxXmlToken));
  }
  // Skips n bytes of buffered(); the caller has checked that they are whole,
  // balanced, well-formed elements (or white space) inside the current element.
  void consume(std::size_t n) { pos_ += n; }
  // Makes at least n bytes buffered (n at most the buffer's 1 MB), unless the document ends first.
  celdo::Result<void> fill(std::size_t n);
  // Where buffered() begins in the document, in bytes.
  [[nodiscard]] std::uint64_t bufferedOffset() const { return dropped_ + pos_; }
  // Hands the document's unread bytes to another reader: first those in
  // memory, then what the source has; 0 at the end. The scanner is done with then.
  celdo::Result<std::size_t> readRest(char* buf, std::size_t n);
  // Where the current token begins in the document, in bytes.
  [[nodiscard]] std::uint64_t tokenOffset() const { return tokenOffset_; }
  // Number of open elements, the current Start tag included.
  [[nodiscard]] std::size_t depth() const { return stack_.size(); }

 private:
  enum class Need { Ok, More, Bad };
  bool refill(celdo::Error& err);
  Need parseStartTag(std::string& why);
  celdo::Result<Token> finishEnd(std::string_view name);
  [[nodiscard]] std::string_view openName() const;

  celdo::ByteSource* source_ = nullptr;  // null when scanning a document in memory
  celdo::PageBuffer own_;                // the chunk buffer, when reading from a source
  const char* buf_ = nullptr;
  std::size_t cap_ = 0, pos_ = 0, end_ = 0;
  std::uint64_t dropped_ = 0;      // bytes of the document moved out of the buffer
  std::uint64_t tokenOffset_ = 0;  // of the current token
  bool eof_ = false;
  bool sawRoot_ = false;
  bool pendingEnd_ = false;
  std::string_view qname_;
  std::string_view text_;
  bool cdata_ = false;
  std::vector<Attr> attrs_;
  // The open elements' names back to back, and where each begins.
  std::string names_;
  std::vector<std::size_t> stack_;
};

}  // namespace xml
