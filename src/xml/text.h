#pragma once
// Text in and out of XML: references decoded and escaped, and the _xHHHH_
// escapes spreadsheets use for characters XML cannot hold.

#include <string>
#include <string_view>

namespace xml {

// Appends character data with references decoded and line ends normalised;
// false for an unknown or malformed reference.
bool appendXmlText(std::string& out, std::string_view raw);
// Like appendXmlText, for an attribute value (white space becomes spaces).
bool appendXmlAttr(std::string& out, std::string_view raw);
// Appends a spreadsheet string with its _xHHHH_ escapes decoded.
void appendXstring(std::string& out, std::string_view text);

// Appends text escaped for element content.
void appendEscapedText(std::string& out, std::string_view s);
// Appends text escaped for a double-quoted attribute value; white space other
// than the blank is written as a reference so it survives normalisation.
void appendEscapedAttr(std::string& out, std::string_view s);
// Appends a cell or shared-string text in the form spreadsheets store it:
// escaped for element content, with carriage returns and characters XML
// cannot hold as _xHHHH_, and a literal "_xHHHH_" protected by _x005F_.
void appendSpreadsheetText(std::string& out, std::string_view s);
// True when `s` is valid UTF-8 and, unless `controls` allows them (they are
// then written as _xHHHH_), free of the controls XML 1.0 forbids.
bool isXmlSafe(std::string_view s, bool controls = false);

}  // namespace xml
