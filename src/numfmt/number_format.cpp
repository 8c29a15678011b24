// Compiled number formats: choosing the section and the minus sign.
#include "numfmt/number_format.h"

#include <cmath>

#include "numfmt/compiled.h"

namespace numfmt {
namespace {

using detail::CondOp;
using detail::Kind;
using detail::Section;

// The section that shows a value, and whether a minus sign is added to it.
const Section* chooseSection(const std::vector<Section>& secs, double v, bool& minus) {
  const size_t n = secs.size();
  const bool conditional = secs[0].op != CondOp::None || (n > 1 && secs[1].op != CondOp::None);
  if (!conditional) {
    minus = false;
    if (v < 0 && n >= 2) return &secs[1];
    if (v == 0 && n >= 3) return &secs[2];
    minus = v < 0;
    return &secs[0];
  }
  // With conditions a value keeps its minus unless the section that took
  // it admits only negative values.
  const auto explicitMinus = [&](const Section& s) { return v < 0 && !s.negativeOnly(); };
  const Section& first = secs[0];
  if (first.op != CondOp::None ? first.matches(v) : (n >= 3 ? v > 0 : v >= 0)) {
    minus = explicitMinus(first);
    return &first;
  }
  if (n >= 2) {
    const Section& second = secs[1];
    if (second.op != CondOp::None) {
      if (second.matches(v)) {
        minus = explicitMinus(second);
        return &second;
      }
    } else if (n == 2 || v < 0) {
      minus = n == 2 && v < 0;
      return &second;
    }
  }
  if (n >= 3) {
    minus = v < 0;
    return &secs[2];
  }
  return nullptr;
}

}  // namespace

NumberFormat NumberFormat::compile(std::string_view code) {
  NumberFormat f;
  f.compiled_ = detail::parse(code);
  return f;
}

NumberFormat::NumberFormat() = default;
NumberFormat::NumberFormat(const NumberFormat&) = default;
NumberFormat& NumberFormat::operator=(const NumberFormat&) = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;
NumberFormat::~NumberFormat() = default;

void NumberFormat::format(std::string& out, double value, bool date1904) const {
  if (!compiled_ || !std::isfinite(value)) {
    appendGeneral(out, value);
    return;
  }
  bool minus = false;
  const Section* s = chooseSection(compiled_->sections, value, minus);
  if (s == nullptr) {
    appendGeneral(out, value);
    return;
  }
  switch (s->kind) {
    case Kind::Date:
      // Excel fills the cell with # signs when there is no date to show.
      if (!detail::renderDate(out, *s, value, date1904)) out.append("####");
      return;
    case Kind::General:
      // General shows its own sign, in whichever section it stands.
      for (const auto& t : s->tokens) {
        if (t.kind == detail::Tok::Literal) out.append(t.text);
        if (t.kind == detail::Tok::General) appendGeneral(out, value);
      }
      return;
    default: {
      const size_t start = out.size();
      // The minus goes in front of everything, literals included, and only
      // when the shown number has a non-zero digit.
      if (detail::renderNumber(out, *s, std::fabs(value)) && minus && s->kind != Kind::Literal) {
        out.insert(start, 1, '-');
      }
      return;
    }
  }
}

bool NumberFormat::isDate() const { return compiled_ && compiled_->date; }
bool NumberFormat::isGeneral() const { return !compiled_; }

}  // namespace numfmt
