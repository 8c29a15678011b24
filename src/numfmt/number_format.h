#pragma once
// The number-format engine: compile a format code once, format many values.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace numfmt {

// Appends a number by the General rule: the shortest round-trip decimal when
// it has fewer than 16 characters without its point, else 15 significant
// digits, in exponent form when the exponent is below -4 or at least 15.
void appendGeneral(std::string& out, double value);
// True when a stored number's text is already what appendGeneral prints for
// its value ("-12.5", "0.001"), so a reader can show it without converting.
bool isGeneralText(std::string_view text);

// The serial day number of an ISO 8601 date-time ("2024-03-01T12:00:00"), as
// date cells store them; nullopt when not one.
std::optional<double> isoDateToSerial(std::string_view text, bool date1904);

// The format code of a built-in format id; "" for an id with none (General).
std::string_view builtinFormatCode(int id);

// A compiled number-format code.
class NumberFormat {
 public:
  // Compiles a format code; an ill-formed code compiles to General.
  static NumberFormat compile(std::string_view code);
  // The General format.
  NumberFormat();
  NumberFormat(const NumberFormat&);
  NumberFormat& operator=(const NumberFormat&);
  NumberFormat(NumberFormat&&) noexcept;
  NumberFormat& operator=(NumberFormat&&) noexcept;
  ~NumberFormat();

  // Appends the text the spreadsheet shows for a numeric value.
  void format(std::string& out, double value, bool date1904) const;
  // True when the format shows dates or times.
  [[nodiscard]] bool isDate() const;
  // True when this is plain General (the fast path).
  [[nodiscard]] bool isGeneral() const;

  struct Compiled;

 private:
  std::shared_ptr<const Compiled> compiled_;  // immutable, so copies share it
};

}  // namespace numfmt
