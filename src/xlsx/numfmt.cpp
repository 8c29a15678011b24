// Compiled number formats (first cut: every code formats as General).
#include "xlsx/numfmt.h"

namespace xlsx {

// Defined ahead of the defaulted special members below, so the type is complete where they are
// generated.
struct NumberFormat::Compiled {
  bool general = true;
};

// The id plays no part: the result is an empty view for each one.
std::string_view builtinFormatCode(int) { return {}; }

NumberFormat NumberFormat::compile(std::string_view) { return {}; }
NumberFormat::NumberFormat() = default;
NumberFormat::NumberFormat(const NumberFormat&) = default;
NumberFormat& NumberFormat::operator=(const NumberFormat&) = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;
NumberFormat::~NumberFormat() = default;

// The value goes straight to appendGeneral, and the unnamed flag has no effect on the text.
void NumberFormat::format(std::string& out, double value, bool) const { appendGeneral(out, value); }
bool NumberFormat::isDate() const { return false; }
bool NumberFormat::isGeneral() const { return true; }

}  // namespace xlsx
