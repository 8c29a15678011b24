#include <gtest/gtest.h>

#include <optional>

#include "numfmt/number_format.h"

namespace {

// Date cells (t="d") hold ISO 8601 text; a wrong serial shows as a wrong date
// only when the cell's style is a date format, so the conversion gets its own check.
TEST(IsoDate, IsoDatesBecomeSerialsInEitherDateSystem) {
  const struct {
    const char* text;
    bool date1904;
    std::optional<double> serial;
  } cases[] = {
      {"1900-01-01", false, 1},
      {"1900-02-28", false, 59},  // before the phantom 29 February 1900
      {"1900-03-01", false, 61},  // after it
      {"2024-03-01T12:00:00", false, 45352.5},
      {"2024-03-01T12:00:00Z", false, 45352.5},  // a zone suffix is ignored
      {"2024-03-01 06:30:15.5", false, 45352 + (6 * 3600 + 30 * 60 + 15.5) / 86400},
      {"  2024-03-01 ", false, 45352},
      {"1904-01-02", true, 1},
      {"2024-03-01", true, 45352 - 1462},
      {"", false, std::nullopt},
      {"2024-13-01", false, std::nullopt},
      {"2024-03-32", false, std::nullopt},
      {"24-03-01", false, std::nullopt},
      {"2024-03-01T12", false, std::nullopt},
      {"2024-03-01X12:00", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto serial = numfmt::isoDateToSerial(c.text, c.date1904);
    ASSERT_EQ(serial.has_value(), c.serial.has_value());
    if (serial) {
      EXPECT_DOUBLE_EQ(*serial, *c.serial);
    }
  }
}

}  // namespace
