// The General rule for numbers: shortest round-trip text, else 15 digits.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "numfmt/number_format.h"

namespace numfmt {
namespace {

// Splits a scientific to_chars result ("-d.ddde+XX") into its significant
// digits (without sign, point or trailing zeros) and its decimal exponent.
struct Decimal {
  std::array<char, 32> digits{};
  int count = 0;
  int exponent = 0;
};

Decimal splitScientific(std::string_view text) {
  Decimal d;
  size_t i = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] >= '0' && text[i] <= '9') d.digits[static_cast<size_t>(d.count++)] = text[i];
  }
  // to_chars writes "e", a sign and at least two digits.
  if (i + 2 < text.size()) {
    int e = 0;
    for (size_t k = i + 2; k < text.size(); ++k) e = e * 10 + (text[k] - '0');
    d.exponent = text[i + 1] == '-' ? -e : e;
  }
  while (d.count > 1 && d.digits[static_cast<size_t>(d.count - 1)] == '0') --d.count;
  return d;
}

// Length of the plain notation without its point: the integer digits (at
// least one, so a leading zero counts) plus the fraction digits.
int plainLength(const Decimal& d) {
  if (d.exponent >= 0) return std::max(d.count, d.exponent + 1);
  return 1 + (-d.exponent - 1) + d.count;
}

void appendPlain(std::string& out, const Decimal& d) {
  if (d.exponent >= 0) {
    const int intDigits = d.exponent + 1;
    for (int i = 0; i < intDigits; ++i) out.push_back(i < d.count ? d.digits[static_cast<size_t>(i)] : '0');
    if (d.count > intDigits) {
      out.push_back('.');
      out.append(d.digits.data() + intDigits, static_cast<size_t>(d.count - intDigits));
    }
    return;
  }
  out.append("0.");
  out.append(static_cast<size_t>(-d.exponent - 1), '0');
  out.append(d.digits.data(), static_cast<size_t>(d.count));
}

void appendExponent(std::string& out, const Decimal& d) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits.data() + 1, static_cast<size_t>(d.count - 1));
  }
  out.push_back('E');
  out.push_back(d.exponent < 0 ? '-' : '+');
  const int e = std::abs(d.exponent);
  if (e < 10) out.push_back('0');
  std::array<char, 8> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), e);
  out.append(buf.data(), res.ptr);
}

}  // namespace

bool isGeneralText(std::string_view text) {
  // A plain decimal of at most 15 significant digits converts to the nearest
  // double and back to those same digits, so only the shape needs checking:
  // no "+", leading or trailing zeros, exponent or "-0", and fewer than 16
  // characters without the point.
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t intDigits = i - intStart;
  if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0')) return false;
  if (i == text.size()) return text.size() < 16 && !(intStart == 1 && text[1] == '0');
  if (text[i] != '.') return false;
  const std::size_t fracStart = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == text.size() && i > fracStart && text.back() != '0' && text.size() - 1 < 16;
}

void appendGeneral(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("#NUM!");
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  Decimal d = splitScientific(std::string_view(buf.data(), res.ptr));
  const bool negative = value < 0;
  if (negative) out.push_back('-');
  if (plainLength(d) + (negative ? 1 : 0) < 16) {
    appendPlain(out, d);
    return;
  }
  res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific, 14);
  d = splitScientific(std::string_view(buf.data(), res.ptr));
  if (d.exponent < -4 || d.exponent >= 15) {
    appendExponent(out, d);
  } else {
    appendPlain(out, d);
  }
}

}  // namespace numfmt
