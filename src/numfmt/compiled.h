#pragma once
// The compiled form of a number-format code, shared by the parser and the
// renderers of the number-format engine (not part of the library's API).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "numfmt/number_format.h"

namespace numfmt::detail {

enum class Tok : std::uint8_t {
  Literal,    // text
  Digit,      // ch is '0', '#' or '?'
  Point,      // decimal point
  Percent,    // a '%' sign (the scaling is counted at compile time)
  Exponent,   // E+ (plus) or E-
  Slash,      // fraction bar
  Denom,      // fixed fraction denominator (value)
  Comma,      // thousands separator or scaling, resolved after tokenizing
  General,    // a General part inside a section
  Text,       // @
  Year,       // width 2 or 4; era years (e) are 4 wide
  Buddhist,   // Buddhist-era year, width 2 or 4
  Month,      // width 1, 2 (number), 3 (Jan), 4 (January), 5 (J)
  Day,        // width 1, 2 (number), 3 (Sun), 4 (Sunday)
  Hour,       // width 1 or 2
  Minute,     // width 1 or 2
  Second,     // width 1 or 2
  SubSecond,  // width: digits after the point (1 to 3)
  ElapsedHour,
  ElapsedMinute,
  ElapsedSecond,  // width: minimum digits
  AmPm,           // AM/PM, always upper case
  AP,             // A/P; text holds the two letters as written
  CjkAmPm,        // 上午/下午
};

// The role of a digit placeholder within its section.
enum class Part : std::uint8_t { Int, Frac, Exp, Num, Den };

struct Token {
  Tok kind = Tok::Literal;
  Part part = Part::Int;  // Digit only
  char ch = 0;            // digit placeholder character
  bool plus = false;      // Exponent: E+ rather than E-
  int width = 0;          // date part width
  long long value = 0;    // Denom: the fixed denominator
  std::string text;       // Literal text; AP letters
};

enum class Kind : std::uint8_t { Number, Exponent, Fraction, Date, Literal, General };

enum class CondOp : std::uint8_t { None, Lt, Le, Gt, Ge, Eq, Ne };

struct Section {
  std::vector<Token> tokens;
  Kind kind = Kind::Literal;
  bool hasText = false;  // holds @: a text section
  CondOp op = CondOp::None;
  double condValue = 0;
  // Number, Exponent, Fraction
  int scale = 0;          // decimal shift: +2 per %, -3 per trailing comma
  bool grouping = false;  // thousands separators
  int intDigits = 0;      // integer placeholders (fraction: of the whole part)
  int fracDigits = 0;     // decimal placeholders
  int expDigits = 0;      // exponent placeholders
  bool expHash = false;   // mantissa integer part holds # or ?: exponent is a multiple of intDigits
  int numDigits = 0;      // fraction numerator placeholders
  int denDigits = 0;      // fraction denominator placeholders (0 with a fixed denominator)
  long long fixedDenom = 0;
  bool improper = false;     // fraction without a whole-number part
  size_t fractionBegin = 0;  // tokens [begin, end) turn blank when the fraction is 0
  size_t fractionEnd = 0;
  // Date
  bool hour12 = false;
  int subDigits = 0;  // finest fraction of a second shown
  bool hijri = false;

  [[nodiscard]] bool matches(double v) const;
  [[nodiscard]] bool negativeOnly() const;
};

}  // namespace numfmt::detail

namespace numfmt {

struct NumberFormat::Compiled {
  std::vector<detail::Section> sections;  // the sections that show numbers
  bool date = false;
};

namespace detail {

// Parses a format code; nullptr when it is plain General or ill-formed.
std::shared_ptr<const NumberFormat::Compiled> parse(std::string_view code);
// Appends a number through a number, exponent, fraction or literal section;
// the caller has chosen the section and decides about the minus sign.
// Returns whether the shown number has a non-zero digit.
bool renderNumber(std::string& out, const Section& s, double magnitude);
// Appends a date or time; false when the value has no date to show.
bool renderDate(std::string& out, const Section& s, double value, bool date1904);

}  // namespace detail
}  // namespace numfmt
