// Number-format codes: compile one from the bytes and show a spread of values
// with it in both date systems; and the General rule's own texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "numfmt/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  constexpr double kValues[] = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                -1234.5678,
                                1e15,
                                -1e15,
                                1e-10,
                                1e300,
                                -1e300,
                                4.9e-324,
                                45000.75,
                                60.0,
                                61.0,
                                0.999999999,
                                2958465.9999,
                                2958466.0,
                                -45000.75,
                                1.5e9,
                                123456789012345678.0,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  const numfmt::NumberFormat format = numfmt::NumberFormat::compile(code);
  (void)format.isDate();
  std::string out;
  for (const double v : kValues)
    for (const bool date1904 : {false, true}) {
      out.clear();
      format.format(out, v, date1904);
    }
  if (size > 0) (void)numfmt::builtinFormatCode(data[0]);

  // A text the reader shows as stored must be exactly what General prints for its value.
  if (numfmt::isGeneralText(code)) {
    const std::string copy(code);
    out.clear();
    numfmt::appendGeneral(out, std::strtod(copy.c_str(), nullptr));
    if (out != code) __builtin_trap();
  }
  return 0;
}
