/*
 * Runs XmlScanner over small, huge and ill-formed documents and compares what it yields with
 * expected strings. trace() pulls tokens until Eof or an error and flattens them into one string,
 * so a failure shows as a trailing ERROR or BADREF after whatever was read before it.
 * TrickleSource supplies the bytes, its step capping how much one read can bring.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/scanner.h"
#include "xml/text.h"

namespace {

using xml::XmlScanner;

// Hands out the bytes a few at a time, so tokens straddle every refill.
class TrickleSource : public celdo::ByteSource {
 public:
  TrickleSource(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  celdo::Result<std::size_t> read(char* buf, std::size_t n) override {
    // Once the bytes run out k is 0, which marks the end of input: five bytes at step 3 arrive as
    // 3, 2, then 0, given room in buf.
    const std::size_t k = std::min({n, step_, bytes_.size() - off_});
    std::copy_n(bytes_.data() + off_, k, buf);
    off_ += k;
    return k;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t off_ = 0;
};

// A readable trace of the tokens, or the error.
std::string trace(celdo::ByteSource& src) {
  xml::XmlScanner xml(src);
  std::string out;
  for (;;) {
    auto tok = xml.next();
    if (!tok) return out + "ERROR";
    switch (*tok) {
      case xml::XmlScanner::Token::Start:
        out += "<" + std::string(xml.name());
        for (const auto& a : xml.attrs()) {
          out += " " + std::string(a.qname) + "=";
          xml::appendXmlAttr(out, a.raw);
        }
        out += ">";
        break;
      case xml::XmlScanner::Token::End:
        out += "</" + std::string(xml.name()) + ">";
        break;
      case xml::XmlScanner::Token::Text:
        // CDATA is copied as it stands, so a bare ampersand is fine there; other text has its
        // references decoded, and a bad one ends the trace.
        if (xml.cdata())
          out += xml.text();
        else if (!xml::appendXmlText(out, xml.text()))
          return out + "BADREF";
        break;
      case xml::XmlScanner::Token::Eof:
        return out;
    }
  }
}

std::string trace(const std::string& xml, std::size_t step) {
  TrickleSource src(xml, step);
  return trace(src);
}

TEST(XmlScanner, SameTokensWhateverTheChunking) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- a <comment> -->"
      "<x:root xmlns:x=\"u\" a='1 > 0' b=\"tab\there\"><x:c r=\"A1\"/><t>a&amp;b&#233;&#x1F600;\r\nz</t>"
      "<![CDATA[<kept & raw>]]><e   /></x:root >\n";
  const std::string want =
      "<root xmlns:x=u a=1 > 0 b=tab here><c r=A1></c><t>a&b\xC3\xA9\xF0\x9F\x98\x80\nz</t><kept & raw><e></e></root>";
  // Steps of 1 to 3 split the byte order mark, the \r\n pairs and references such as &#x1F600;
  // between reads.
  for (const std::size_t step : {1u, 2u, 3u, 7u, 64u, 4096u}) EXPECT_EQ(trace(xml, step), want) << step;
}

TEST(XmlScanner, TokensLargerThanTheBufferGrowIt) {
  const std::string big(3u << 20, 'q');
  const std::string xml = "<r><t>" + big + "</t><a v=\"" + big + "\"/></r>";
  EXPECT_EQ(trace(xml, 1u << 16), "<r><t>" + big + "</t><a v=" + big + "></a></r>");
}

// A document in memory has no buffer to outgrow, but is held to the same
// bound, and so is what a caller takes from buffered() on its own.
TEST(XmlScanner, TokensBeyondTheBoundAreRefusedWhereverTheDocumentLies) {
  const std::string xml = "<r><a v=\"" + std::string(xml::kMaxXmlToken, 'q') + "\"/></r>";
  EXPECT_TRUE(trace(xml, 1u << 20).ends_with("ERROR"));
  xml::XmlScanner whole(xml);
  // Takes <r>, leaving more than kMaxXmlToken bytes ahead, so buffered() must clip its view to the
  // bound.
  ASSERT_TRUE(whole.next());
  EXPECT_EQ(whole.buffered().size(), xml::kMaxXmlToken);
  EXPECT_FALSE(whole.next());
}

TEST(XmlScanner, IllFormedInputIsAnError) {
  for (const std::string& bad :
       std::vector<std::string>{"", "   ", "<a>", "<a></b>", "<a><b></a></b>", "<a/><b/>", "text<a/>", "<a b/>",
                                "<a b=c/>", "<a b=\"c/>", "<!DOCTYPE a><a/>", "<a><!-- open </a>", "<a>&nope;</a>",
                                "<a>&#0;</a>", "<a>&#xD800;</a>", "</a>", "<a x=\"1\"y=\"2\"/>"}) {
    // Either suffix will do, since a fault may surface in the scanner or only when text is
    // decoded.
    const std::string got = trace(bad, 3);
    EXPECT_TRUE(got.ends_with("ERROR") || got.ends_with("BADREF")) << bad << " -> " << got;
  }
}

}  // namespace
