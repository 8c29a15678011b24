/*
 * Cuts XML into tokens that view the bytes in place, either in a buffer filled from a source or in
 * a document already in memory. next() works on the bytes from pos_ to end_ and moves pos_ past a
 * construct only once all of it is there; until then refill() brings more and the loop scans the
 * same construct again from its first byte. A refill may move or replace the buffer, so pointers
 * into it must be taken anew. The names of open elements are copied into names_, since they have
 * to outlive those bytes.
 */
#include "xml/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace xml {

using celdo::fail;
using celdo::Result;

namespace {

// 1 MB, which reaches the 64 MB of kMaxXmlToken after six doublings in refill().
constexpr std::size_t kInitialBuffer = 1 << 20;

// memchr for the short distances between markup: most searches end within a
// few bytes, where a library call costs more than the search.
inline const char* findChar(const char* p, const char* end, char c) {
  const char* stop = end - p > 32 ? p + 32 : end;
  for (; p != stop; ++p)
    if (*p == c) return p;
  if (p == end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

}  // namespace

XmlScanner::XmlScanner(celdo::ByteSource& source) : source_(&source) {}

// With eof_ set from the start, refill() returns before it touches the null source_ or the
// unallocated own_.
XmlScanner::XmlScanner(std::string_view whole) : buf_(whole.data()), end_(whole.size()), eof_(true) {}

// dropped_ starts at `offset` so that reported offsets count from the start of the document, and
// sawRoot_ is set so that a second root element is still refused once the copied stack empties.
XmlScanner::XmlScanner(celdo::ByteSource& source, const XmlScanner& openIn, std::uint64_t offset)
    : source_(&source), dropped_(offset), sawRoot_(true), names_(openIn.names_), stack_(openIn.stack_) {}

celdo::Result<void> XmlScanner::fill(std::size_t n) {
  // While an End token is owed, qname_ still views the tag in the buffer, and a refill would shift
  // the bytes under it.
  if (pendingEnd_ || end_ - pos_ >= n || eof_) return {};
  celdo::Error err;
  // refill() also returns false at the end of input; only a message in `err` marks a failure.
  if (!refill(err) && !err.message.empty()) return std::unexpected(err);
  return {};
}

celdo::Result<std::size_t> XmlScanner::readRest(char* buf, std::size_t n) {
  if (pos_ < end_) {
    // May return fewer than n bytes where the buffered ones run out; the next call goes on with
    // the source.
    const std::size_t take = std::min(n, end_ - pos_);
    std::memcpy(buf, buf_ + pos_, take);
    pos_ += take;
    return take;
  }
  if (eof_ || source_ == nullptr) return 0;
  return source_->read(buf, n);
}

std::optional<std::string_view> XmlScanner::attr(std::string_view qname) const {
  for (const auto& a : attrs_)
    if (a.qname == qname) return a.raw;
  return std::nullopt;
}

std::optional<std::string_view> XmlScanner::prefixedAttr(std::string_view local) const {
  // The length test keeps an unprefixed "id" from matching "id"; of "a:id" and "r:id", the first
  // in the tag wins.
  for (const auto& a : attrs_)
    if (a.qname.size() > local.size() && a.qname.find(':') != std::string_view::npos && localName(a.qname) == local)
      return a.raw;
  return std::nullopt;
}

// Moves unread bytes to the front and fills the rest of the buffer, growing it
// when one token fills it. False at the end of input or on error.
bool XmlScanner::refill(celdo::Error& err) {
  if (eof_) return false;
  if (!own_) {
    cap_ = kInitialBuffer;
    own_ = celdo::PageBuffer(cap_);
  }
  // Unread bytes fill the buffer from its very start, so moving them would free nothing and only a
  // larger buffer helps.
  if (pos_ == 0 && end_ == cap_) {
    if (cap_ >= kMaxXmlToken) {
      err.message = "XML token too large";
      return false;
    }
    // A token that outgrows the buffer doubles it; on huge pages from 2 MB,
    // as a hostile 100 MB attribute otherwise costs a fault every 4 KB.
    celdo::PageBuffer bigger(cap_ * 2);
    if (!bigger) {
      err.message = "out of memory";
      return false;
    }
    std::memcpy(bigger.data(), own_.data(), end_);
    own_ = std::move(bigger);
    cap_ *= 2;
  } else if (pos_ > 0) {
    std::memmove(own_.data(), own_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    // Keeps dropped_ + pos_ the same across the move: 1000 + 700 becomes 1700 + 0.
    dropped_ += pos_;
    pos_ = 0;
  }
  buf_ = own_.data();
  const std::size_t before = end_;
  // A source may give less than was asked for, so reading goes on until the buffer is full or a
  // read returns 0.
  while (end_ < cap_) {
    auto got = source_->read(own_.data() + end_, cap_ - end_);
    if (!got) {
      err = got.error();
      return false;
    }
    if (*got == 0) {
      eof_ = true;
      break;
    }
    end_ += *got;
  }
  return end_ > before;
}

// Leaves pos_ alone unless the result is Ok, so after More the whole tag is parsed again; qname_
// and attrs_ may hold a partial tag until then.
XmlScanner::Need XmlScanner::parseStartTag(std::string& why) {
  const char* b = buf_;
  std::size_t i = pos_ + 1;
  const std::size_t nameStart = i;
  while (i < end_ && !isXmlSpace(b[i]) && b[i] != '>' && b[i] != '/') ++i;
  if (i >= end_) return Need::More;
  if (i == nameStart) {
    why = "empty element name";
    return Need::Bad;
  }
  qname_ = std::string_view(b + nameStart, i - nameStart);
  attrs_.clear();
  for (;;) {
    while (i < end_ && isXmlSpace(b[i])) ++i;
    if (i >= end_) return Need::More;
    if (b[i] == '>') {
      pendingEnd_ = false;
      pos_ = i + 1;
      return Need::Ok;
    }
    if (b[i] == '/') {
      if (i + 1 >= end_) return Need::More;
      if (b[i + 1] != '>') {
        why = "stray '/' in tag";
        return Need::Bad;
      }
      pendingEnd_ = true;
      pos_ = i + 2;
      return Need::Ok;
    }
    const std::size_t an = i;
    while (i < end_ && b[i] != '=' && !isXmlSpace(b[i]) && b[i] != '>' && b[i] != '/') ++i;
    if (i >= end_) return Need::More;
    const std::size_t anEnd = i;
    while (i < end_ && isXmlSpace(b[i])) ++i;
    if (i >= end_) return Need::More;
    // Refuses both <a x>, where no '=' follows the name, and <a ="1">, where the name is empty.
    if (b[i] != '=' || anEnd == an) {
      why = "attribute without value";
      return Need::Bad;
    }
    ++i;
    while (i < end_ && isXmlSpace(b[i])) ++i;
    if (i >= end_) return Need::More;
    const char q = b[i];
    if (q != '"' && q != '\'') {
      why = "unquoted attribute value";
      return Need::Bad;
    }
    // Searching for the quote alone lets a '>' inside the value pass without ending the tag.
    const char* close = findChar(b + i + 1, b + end_, q);
    if (close == nullptr) return Need::More;
    const std::size_t vEnd = static_cast<std::size_t>(close - b);
    // For <a x="10"> at offset 0, an is 3, anEnd 4, i 5 (the opening quote) and vEnd 8, so the
    // value has 8 - 5 - 1 = 2 bytes.
    attrs_.push_back({std::string_view(b + an, anEnd - an), std::string_view(b + i + 1, vEnd - i - 1)});
    i = vEnd + 1;
    if (i < end_ && !isXmlSpace(b[i]) && b[i] != '>' && b[i] != '/') {
      why = "attributes not separated";
      return Need::Bad;
    }
  }
}

// `name` views the tag in the buffer, which stays put until the next call.
Result<XmlScanner::Token> XmlScanner::finishEnd(std::string_view name) {
  // After <sheet><row>, names_ is "sheetrow" and stack_ is {0, 5}; closing row cuts names_ back to
  // 5 bytes. The stack must not be empty here.
  names_.resize(stack_.back());
  stack_.pop_back();
  qname_ = name;
  return Token::End;
}

std::string_view XmlScanner::openName() const { return std::string_view(names_).substr(stack_.back()); }

Result<XmlScanner::Token> XmlScanner::next() {
  // The End of a self-closing tag takes no bytes, and tokenOffset_ stays at the tag's '<'.
  if (pendingEnd_) {
    pendingEnd_ = false;
    return finishEnd(qname_);
  }
  celdo::Error err;
  for (;;) {
    tokenOffset_ = dropped_ + pos_;
    if (pos_ >= end_) {
      if (!refill(err)) {
        if (!err.message.empty()) return std::unexpected(err);
        if (!stack_.empty()) return fail("XML ends inside <" + std::string(openName()) + ">");
        if (!sawRoot_) return fail("XML has no root element");
        return Token::Eof;
      }
      continue;
    }
    const char* b = buf_;
    if (b[pos_] != '<') {
      const char* lt = findChar(b + pos_, b + end_, '<');
      // Without a '<' the text may go on in the next chunk. If the refill finds the input at its
      // end, eof_ is set and the next round takes what is left as the text.
      if (lt == nullptr && !eof_) {
        if (refill(err) || err.message.empty()) continue;
        return std::unexpected(err);
      }
      const std::size_t stop = lt ? static_cast<std::size_t>(lt - b) : end_;
      if (stop - pos_ >= kMaxXmlToken) return fail("XML token too large");
      text_ = std::string_view(b + pos_, stop - pos_);
      cdata_ = false;
      pos_ = stop;
      if (stack_.empty()) {
        // Between markup outside the root, only white space or a run that is exactly the UTF-8
        // byte order mark is passed over.
        if (std::any_of(text_.begin(), text_.end(), [](char ch) { return !isXmlSpace(ch); }) &&
            !(text_.size() == 3 && text_ == "\xEF\xBB\xBF"))
          return fail("text outside the root element");
        continue;
      }
      return Token::Text;
    }
    // A markup construct: make sure enough of it is buffered before looking.
    auto more = [&]() -> bool { return refill(err); };
    if (end_ - pos_ < 2) {
      if (more()) continue;
      return err.message.empty() ? fail("XML ends inside a tag") : std::unexpected(err);
    }
    const char kind = b[pos_ + 1];
    if (kind == '/') {
      const char* gt = findChar(b + pos_, b + end_, '>');
      if (gt == nullptr) {
        if (more()) continue;
        return err.message.empty() ? fail("XML ends inside a tag") : std::unexpected(err);
      }
      const std::size_t close = static_cast<std::size_t>(gt - b);
      std::string_view name(b + pos_ + 2, close - pos_ - 2);
      while (!name.empty() && isXmlSpace(name.back())) name.remove_suffix(1);
      pos_ = close + 1;
      // The empty test has to come first, as openName() reads the top of the stack.
      if (stack_.empty() || openName() != name) return fail("mismatched end tag </" + std::string(name) + ">");
      return finishEnd(name);
    }
    if (kind == '?' || kind == '!') {
      const std::string_view rest(b + pos_, end_ - pos_);
      std::string_view terminator = "?>";
      bool isCdata = false;
      if (kind == '!') {
        // Nine bytes is the length of "<![CDATA[", the longer of the two openings to tell apart.
        if (rest.size() < 9 && !eof_) {
          if (more()) continue;
        }
        if (rest.starts_with("<!--")) {
          terminator = "-->";
        } else if (rest.starts_with("<![CDATA[")) {
          terminator = "]]>";
          isCdata = true;
        } else {
          return fail("document type declarations are not allowed");
        }
      }
      // Starting at 2 keeps the '?' of "<?" from also serving as the start of "?>", so "<?>" is
      // not taken as closed.
      const auto found = rest.find(terminator, 2);
      if (found == std::string_view::npos) {
        if (more()) continue;
        return err.message.empty() ? fail("XML ends inside markup") : std::unexpected(err);
      }
      if (found >= kMaxXmlToken) return fail("XML token too large");
      pos_ += found + terminator.size();
      if (isCdata) {
        if (stack_.empty()) return fail("CDATA outside the root element");
        // The opening takes 9 bytes, so "<![CDATA[]]>" has found == 9 and gives an empty text.
        text_ = rest.substr(9, found - 9);
        cdata_ = true;
        return Token::Text;
      }
      // Comments and processing instructions give no token, so a<!--x-->b inside an element comes
      // out as two Text tokens.
      continue;
    }
    std::string why;
    const std::size_t tagStart = pos_;
    const Need need = parseStartTag(why);
    if (need == Need::More) {
      if (more()) continue;
      return err.message.empty() ? fail("XML ends inside a tag") : std::unexpected(err);
    }
    if (need == Need::Bad) return fail("ill-formed tag: " + why);
    // A document in memory has no buffer to outgrow; the same bound keeps the
    // two ways of reading a part in agreement on what they accept.
    if (pos_ - tagStart >= kMaxXmlToken) return fail("XML token too large");
    if (stack_.empty() && sawRoot_) return fail("more than one root element");
    sawRoot_ = true;
    // The length before the append is where this name will begin, so the push must come first.
    stack_.push_back(names_.size());
    names_.append(qname_);
    return Token::Start;
  }
}

}  // namespace xml
