// Rendering numbers through number, exponent, fraction and literal sections.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numfmt/compiled.h"

namespace numfmt::detail {
namespace {

// A magnitude taken to 15 significant digits: value = 0.digits * 10^point.
struct Decimal {
  // ASCII digits, most significant first. Twenty places hold the longest 64-bit number that
  // setDigits can write.
  std::array<char, 20> digits{};
  // Digits in use, without trailing zeros; 0 stands for the value zero.
  int count = 0;
  // 123.45 has digits 12345 and point 3; 0.00123 has digits 123 and point -2.
  int point = 0;
};

// Needed for a 53-bit mantissa times a power of ten of up to 64 bits. `__extension__` keeps
// pedantic builds from warning about the type.
__extension__ using Wide = unsigned __int128;

// Stops at 10^19, the largest power of ten that fits 64 bits.
constexpr std::array<std::uint64_t, 20> kPow10 = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// `point` refers to the digits before trailing zeros are dropped, and dropping them does not move
// it: 1200 with point 4 is kept as "12" with point 4.
void setDigits(Decimal& d, std::uint64_t digits, int point) {
  const auto res = std::to_chars(d.digits.data(), d.digits.data() + d.digits.size(), digits);
  d.count = static_cast<int>(res.ptr - d.digits.data());
  d.point = point;
  while (d.count > 0 && d.digits[static_cast<size_t>(d.count - 1)] == '0') --d.count;
}

// Exact rounding of the double to 15 significant digits in integer
// arithmetic, for magnitudes from about 1e-5 to 1e15 (ties round up);
// false outside that range.
bool toDecimalFast(double magnitude, Decimal& d) {
  int e2 = 0;
  const double f = std::frexp(magnitude, &e2);
  // frexp gives a fraction in [0.5, 1), so this is the double's whole 53-bit mantissa and the
  // value is exactly mantissa / 2^shift.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(f, 53));
  const int shift = 53 - e2;
  // Keeps the 128-bit shifts below within their defined range, including the one by shift - 1.
  if (shift <= 0 || shift >= 100) return false;
  // The decimal exponent, estimated from the binary one (off by at most 1).
  int x = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398120));
  // Scales by 10^(14 - x) so that q should have 15 digits. One digit too many or too few shows
  // that the estimate of x was off, and the next attempt uses its neighbour.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int k = 14 - x;
    if (k < 0 || k >= static_cast<int>(kPow10.size())) return false;
    const Wide product = static_cast<Wide>(mantissa) * kPow10[static_cast<size_t>(k)];
    auto q = static_cast<std::uint64_t>(product >> shift);
    if (q >= kPow10[15]) {
      ++x;
      continue;
    }
    if (q < kPow10[14]) {
      --x;
      continue;
    }
    const Wide rest = product - (static_cast<Wide>(q) << shift);
    if (rest >= (static_cast<Wide>(1) << (shift - 1))) ++q;
    // Rounding up can turn fifteen nines into 10^15, which has a digit more, so the point moves
    // too: 999999999999999.5 becomes digit 1 with point 16.
    setDigits(d, q, q == kPow10[15] ? x + 2 : x + 1);
    return true;
  }
  return false;
}

// Expects a finite magnitude that is not negative; NumberFormat::format sends other values to
// appendGeneral or passes the absolute value.
Decimal toDecimal(double magnitude) {
  Decimal d;
  // Leaves count at 0, which toFixed and renderExponent test for.
  if (magnitude == 0) return d;
  if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
    // Whole numbers below 10^15 are exact in 15 digits.
    const auto whole = static_cast<std::uint64_t>(magnitude);
    // The number of integer digits is also the place of the point: 1200 has length 4.
    int length = 1;
    while (length < 16 && whole >= kPow10[static_cast<size_t>(length)]) ++length;
    setDigits(d, whole, length);
    return d;
  }
  if (toDecimalFast(magnitude, d)) return d;
  std::array<char, 40> buf{};
  // Precision 14 means 15 digits in a fixed layout: the first at 0, the others from 2 to 15, "e"
  // at 16 and the exponent's sign at 17. The offsets below depend on it.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific, 14);
  // "d.dddddddddddddde+XX"
  d.digits[0] = buf[0];
  std::memcpy(d.digits.data() + 1, buf.data() + 2, 14);
  d.count = 15;
  int exponent = 0;
  const char* e = buf.data() + 17;
  // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to read.
  std::from_chars(e + (*e == '+' ? 1 : 0), res.ptr, exponent);
  // The notation has one digit before the point, while Decimal has its point before the first
  // digit.
  d.point = exponent + 1;
  while (d.count > 0 && d.digits[static_cast<size_t>(d.count - 1)] == '0') --d.count;
  return d;
}

// Rounds half away from zero to `decimals` places after shifting the point
// by `shift`; fills the integer digits (none for zero) and the decimals.
void toFixed(Decimal d, int shift, int decimals, std::string& intPart, std::string& fracPart) {
  // `d` is a copy because rounding changes its digits, and renderExponent may call again with the
  // same Decimal.
  intPart.clear();
  fracPart.assign(static_cast<size_t>(decimals), '0');
  if (d.count == 0) return;
  d.point += shift;
  // How many leading digits survive. Below 0 the first digit lies beyond the place that decides
  // the rounding, so the result is zero. At 0 that digit decides: 0.5 with no decimals becomes 1.
  const int keep = d.point + decimals;
  if (keep < 0) return;
  if (keep < d.count) {
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.count = keep;
    if (up) {
      int k = keep - 1;
      while (k >= 0 && d.digits[static_cast<size_t>(k)] == '9') d.digits[static_cast<size_t>(k--)] = '0';
      if (k >= 0) {
        ++d.digits[static_cast<size_t>(k)];
      } else {
        // The digits were all nines, or none were kept, so a new leading 1 is needed. 9.99 to one
        // decimal keeps "99", which turns into "00" and then "100" with point 2: 10.0.
        std::memmove(d.digits.data() + 1, d.digits.data(), static_cast<size_t>(d.count));
        d.digits[0] = '1';
        ++d.count;
        ++d.point;
      }
    }
  }
  // Positions past the stored digits are the trailing zeros that were dropped, so "12" with point
  // 4 gives 1200.
  for (int i = 0; i < d.point; ++i) intPart.push_back(i < d.count ? d.digits[static_cast<size_t>(i)] : '0');
  // A carry or all-zero rounding can leave leading zeros.
  const size_t nz = intPart.find_first_not_of('0');
  intPart.erase(0, nz == std::string::npos ? intPart.size() : nz);
  for (int j = 0; j < decimals; ++j) {
    // Negative for the zeros right after the point, which fracPart already holds: 0.05 has point
    // -1, so its 5 goes to the second decimal.
    const int idx = d.point + j;
    if (idx >= 0 && idx < d.count) fracPart[static_cast<size_t>(j)] = d.digits[static_cast<size_t>(idx)];
  }
}

// Writes integer digits into placeholders from the right; extra digits go
// into the leftmost placeholder, missing ones are padded by the placeholder.
struct IntWriter {
  // A reference, so the string must outlive the writer.
  const std::string& digits;
  int slots = 0;
  bool grouping = false;
  // Placeholders handled so far. It must carry over from one digit token to the next, since
  // literals may stand between them.
  int index = 0;

  void emitDigit(std::string& out, char c, int pos) const {
    out.push_back(c);
    // `pos` counts from the units digit as 0, so in 1234567 commas follow positions 6 and 3:
    // 1,234,567.
    if (grouping && pos > 0 && pos % 3 == 0) out.push_back(',');
  }

  void write(std::string& out, char placeholder) {
    const int len = static_cast<int>(digits.size());
    if (index == 0) {
      // 12345 in three placeholders: the first one writes 1 and 2 here and then its own 3, so no
      // digit is lost.
      for (int q = 0; q < len - slots; ++q) emitDigit(out, digits[static_cast<size_t>(q)], len - 1 - q);
    }
    const int pos = slots - 1 - index;
    ++index;
    if (pos < len) {
      emitDigit(out, digits[static_cast<size_t>(len - 1 - pos)], pos);
    } else if (placeholder == '0') {
      // Padding zeros are grouped like real digits: 5 in four grouped zeros gives 0,005.
      emitDigit(out, '0', pos);
    } else if (placeholder == '?') {
      out.push_back(' ');
      // A space stands in for the comma too, so numbers stay aligned. A '#' without a digit writes
      // nothing.
      if (grouping && pos > 0 && pos % 3 == 0) out.push_back(' ');
    }
  }
};

void writeFracDigit(std::string& out, const std::string& frac, int lastNonZero, int i, char placeholder) {
  // Zeros before the last non-zero digit are shown whatever the placeholder; after it the
  // placeholder decides. 1.5 through ".0#?" gives "5", nothing and a space.
  if (i <= lastNonZero) {
    out.push_back(frac[static_cast<size_t>(i)]);
  } else if (placeholder == '0') {
    out.push_back('0');
  } else if (placeholder == '?') {
    out.push_back(' ');
  }
}

int lastNonZeroIndex(const std::string& s) {
  const size_t p = s.find_last_not_of('0');
  // -1 also covers an empty string, so writeFracDigit then treats each position as padding.
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

void appendInt(std::string& out, long long v) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

// Writes the tokens of a fixed or exponent section around its integer digits
// `ip`, fraction digits `fp` and (exponent sections only) the exponent.
bool writeNumberTokens(std::string& out, const Section& s, const std::string& ip, const std::string& fp, bool grouping,
                       int exponent) {
  IntWriter iw{ip, s.intDigits, grouping};
  const int lastNz = lastNonZeroIndex(fp);
  int fi = 0;
  for (const auto& t : s.tokens) {
    switch (t.kind) {
      case Tok::Literal:
        out.append(t.text);
        break;
      case Tok::Percent:
        out.push_back('%');
        break;
      case Tok::Point:
        // Without integer placeholders nothing else would write the integer digits: 12.5 through
        // ".00" gives "12.50", and 0.5 gives ".50".
        if (s.intDigits == 0) out.append(ip);
        out.push_back('.');
        break;
      case Tok::Exponent: {
        out.push_back('E');
        if (exponent < 0) {
          out.push_back('-');
        } else if (t.plus) {
          out.push_back('+');
        }
        std::string digits;
        appendInt(digits, std::abs(exponent));
        // expDigits is a minimum: 5 with two placeholders becomes "05", while 123 keeps its three
        // digits.
        if (static_cast<int>(digits.size()) < s.expDigits) out.append(s.expDigits - digits.size(), '0');
        out.append(digits);
        break;
      }
      case Tok::Digit:
        if (t.part == Part::Int) {
          iw.write(out, t.ch);
        } else if (t.part == Part::Frac) {
          writeFracDigit(out, fp, lastNz, fi++, t.ch);
        }
        break;
      default:
        break;
    }
  }
  // Tests the rounded digits, not the value. That is how NumberFormat::format shows -0.001 with
  // two decimals as "0.00" without a minus.
  return !ip.empty() || lastNz >= 0;
}

bool renderFixed(std::string& out, const Section& s, double magnitude) {
  std::string ip;
  std::string fp;
  // Percent and comma scaling move the decimal point instead of multiplying the double, so no
  // binary error reaches the rounding: 0.285 as a whole percent has digits 285, its point moves
  // from 0 to 2, and it rounds to 29.
  toFixed(toDecimal(magnitude), s.scale, s.fracDigits, ip, fp);
  return writeNumberTokens(out, s, ip, fp, s.grouping, 0);
}

bool renderExponent(std::string& out, const Section& s, double magnitude) {
  const Decimal d = toDecimal(magnitude);
  const int slots = std::max(1, s.intDigits);
  int x = d.count == 0 ? 0 : d.point - 1;
  // With expHash the exponent is rounded down to a multiple of the slots: for three, 4 gives 3 and
  // -1 gives -3, so 12345 shows as 12.3E+3 with one decimal. Otherwise it is set so that the
  // digits fill the slots.
  const auto exponentFor = [&](int e) {
    if (s.expHash && slots > 1) return (e >= 0 ? e / slots : -((-e + slots - 1) / slots)) * slots;
    return e - (slots - 1);
  };
  int exponent = exponentFor(x);
  std::string ip;
  std::string fp;
  toFixed(d, -exponent, s.fracDigits, ip, fp);
  // Rounding can add an integer digit: 9.99 with one slot and one decimal gives 10.0. The next
  // exponent is then taken and the original digits are rounded again, giving 1.0E+1.
  if (static_cast<int>(ip.size()) > slots) {
    exponent = exponentFor(++x);
    toFixed(d, -exponent, s.fracDigits, ip, fp);
  }
  // exponentFor(0) is -1 for two plain slots, but a zero has to show exponent 0.
  if (d.count == 0) exponent = 0;
  return writeNumberTokens(out, s, ip, fp, false, exponent);
}

// The last continued-fraction convergent of x whose denominator fits, or
// the first that is as close as a double can tell.
void approximate(double x, long long maxDen, long long& num, long long& den) {
  // h1/k1 is the latest convergent and h2/k2 the one before. For 0.3125 and denominators up to 9
  // the steps give 0/1 and 1/3; the next denominator is above 9, so 1/3 is kept.
  long long h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  double y = x;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(y);
    // Tested in doubles before the casts, so the integer products below cannot overflow.
    if (a * static_cast<double>(k1) + static_cast<double>(k2) > 1e15 || a * static_cast<double>(h1) > 1e15) break;
    const auto ai = static_cast<long long>(a);
    const long long h = ai * h1 + h2;
    const long long k = ai * k1 + k2;
    if (k > maxDen) break;
    h2 = h1, h1 = h, k2 = k1, k1 = k;
    const double f = y - a;
    const auto kd = static_cast<double>(k);
    // A remainder this small is zero or rounding noise; going on would divide by it and produce
    // meaningless terms.
    if (f < 1e-12 || std::fabs(x * kd - static_cast<double>(h)) < 1e-14 * kd) break;
    y = 1 / f;
  }
  num = h1;
  // If no convergent was accepted k1 is still 0, and the caller divides by the denominator.
  den = k1 == 0 ? 1 : k1;
}

void writeDigitsRight(std::string& out, const std::string& digits, int slots, int& index, char placeholder) {
  // A new writer for each placeholder, with `index` carrying the position between calls. Grouping
  // is off for the whole part and the numerator.
  IntWriter w{digits, slots, false, index};
  w.write(out, placeholder);
  index = w.index;
}

size_t utf8Width(std::string_view s) {
  size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts as one space when a
  // fraction is blanked.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool renderFraction(std::string& out, const Section& s, double magnitude) {
  // Enough percent signs make the power infinite, and 0 times that is no number.
  const double v = s.scale == 0 || magnitude == 0 ? magnitude : magnitude * std::pow(10.0, s.scale);
  long long maxDen = s.fixedDenom;
  if (maxDen == 0) {
    maxDen = 1;
    // Two placeholders allow denominators up to 99. The cap of 15 digits keeps the product within
    // long long.
    for (int i = 0; i < std::min(s.denDigits, 15); ++i) maxDen *= 10;
    --maxDen;
  }
  std::string wholeDigits;
  std::string numDigits;
  std::string denDigits;
  bool blank = false;
  bool nonZero = false;
  // An improper numerator can be nearly v times the denominator, so that product is what must stay
  // small enough for the integer arithmetic below.
  if (v * static_cast<double>(s.improper ? maxDen : 1) >= 1e15) {
    // Beside 15 significant digits no fraction is visible. The percent
    // scaling is redone on the decimal digits: in a double it may overflow.
    std::string unused;
    toFixed(toDecimal(magnitude), s.scale, 0, s.improper ? numDigits : wholeDigits, unused);
    denDigits.push_back('1');
    blank = !s.improper;
    nonZero = true;
  } else {
    long long whole = 0;
    long long num = 0;
    long long den = 1;
    double part = v;
    if (!s.improper) {
      part = v - std::floor(v);
      whole = static_cast<long long>(std::floor(v));
    }
    if (s.fixedDenom > 0) {
      den = s.fixedDenom;
      // Rounds to the nearest part and does not reduce: 0.3 in eighths is 2.4, shown as 2/8.
      num = static_cast<long long>(std::floor(part * static_cast<double>(den) + 0.5));
    } else {
      approximate(part, maxDen, num, den);
    }
    // Rounding can fill the fraction up: 2.97 in eighths gives 8/8, which becomes a whole part of
    // 3 and no fraction.
    if (!s.improper && num >= den) {
      whole += num / den;
      num %= den;
    }
    blank = !s.improper && num == 0;
    nonZero = whole != 0 || num != 0;
    // A number without a fraction shows its whole part even when it is 0.
    if (whole > 0 || blank) appendInt(wholeDigits, whole);
    // Zero as an improper fraction still needs its numerator "0"; in a mixed one the fraction is
    // blanked instead.
    if (num > 0 || s.improper) appendInt(numDigits, num);
    appendInt(denDigits, den);
  }
  int wi = 0;
  int ni = 0;
  int di = 0;
  for (size_t i = 0; i < s.tokens.size(); ++i) {
    const auto& t = s.tokens[i];
    // Replaces the fraction's tokens with spaces of the same width, so whole numbers line up with
    // those that show a fraction. fractionEnd must lie past fractionBegin, or setting `i` back
    // would repeat this token forever.
    if (blank && i == s.fractionBegin) {
      size_t width = 0;
      for (size_t j = s.fractionBegin; j < s.fractionEnd; ++j) {
        const auto& b = s.tokens[j];
        width += b.kind == Tok::Literal ? utf8Width(b.text) : b.kind == Tok::Denom ? denDigits.size() : 1;
      }
      out.append(width, ' ');
      i = s.fractionEnd - 1;
      continue;
    }
    switch (t.kind) {
      case Tok::Literal:
        out.append(t.text);
        break;
      case Tok::Percent:
        out.push_back('%');
        break;
      case Tok::Slash:
        out.push_back('/');
        break;
      case Tok::Denom:
        out.append(denDigits);
        break;
      case Tok::Digit:
        if (t.part == Part::Int) {
          writeDigitsRight(out, wholeDigits, s.intDigits, wi, t.ch);
        } else if (t.part == Part::Num) {
          writeDigitsRight(out, numDigits, s.numDigits, ni, t.ch);
        } else {
          // Denominator digits are left-aligned.
          if (di == 0) out.append(denDigits);
          if (di >= static_cast<int>(denDigits.size()) && t.ch != '#') out.push_back(t.ch == '0' ? '0' : ' ');
          ++di;
        }
        break;
      default:
        break;
    }
  }
  return nonZero;
}

}  // namespace

// The result tells the caller whether a minus may be shown. A literal section returns false, so
// its text gets none.
bool renderNumber(std::string& out, const Section& s, double magnitude) {
  switch (s.kind) {
    case Kind::Number:
      return renderFixed(out, s, magnitude);
    case Kind::Exponent:
      return renderExponent(out, s, magnitude);
    case Kind::Fraction:
      return renderFraction(out, s, magnitude);
    default:
      for (const auto& t : s.tokens) {
        if (t.kind == Tok::Literal) out.append(t.text);
      }
      return false;
  }
}

}  // namespace numfmt::detail
