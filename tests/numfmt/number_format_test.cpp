// Number formats beyond the shared suite: sections and the minus sign,
// rounding at .5, fractions, the two date systems, elapsed times and
// carries, out-of-range dates and ill-formed codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "numfmt/number_format.h"

namespace {

struct Case {
  const char* code;
  double value;
  const char* want;
};

std::string show(std::string_view code, double value, bool date1904 = false) {
  std::string out;
  numfmt::NumberFormat::compile(code).format(out, value, date1904);
  return out;
}

void expectAll(std::initializer_list<Case> cases, bool date1904 = false) {
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.code, c.value, date1904), c.want) << "code [" << c.code << "] value " << c.value;
  }
}

TEST(NumberFormat, SectionsAndTheMinusSign) {
  expectAll({
      {"$#,##0;($#,##0)", -0.1, "($0)"},  // chosen by the sign, not the rounded value
      {"0.0", -0.01, "0.0"},              // no minus without a non-zero digit
      {"0.0", -0.06, "-0.1"},
      {"0.0;-0.0", -0.01, "-0.0"},  // an explicit minus stays
      {"\"x\"0", -3, "-x3"},        // the minus goes before literals
      {"0;0", -1.1, "1"},
      {"0;(0);\"zero\"", 0, "zero"},
      {"0;(0);\"zero\"", -0.0, "zero"},  // negative zero is zero
      {"0;;", -5, ""},                   // empty negative section
      {"0;-0;0;@", 4, "4"},              // the text section never shows numbers
      {"\"pos\";\"neg\"", -2, "neg"},    // literal-only sections add no minus
      {"#,###", 0, ""},
      {"#.##", 0, "."},
      {"0.##", 1, "1."},
  });
}

TEST(NumberFormat, Conditions) {
  expectAll({
      {"[<=9999999]###-####;(###) ###-####", 5551234, "555-1234"},
      {"[<=9999999]###-####;(###) ###-####", 8005551234, "(800) 555-1234"},
      {"[>=100]0;0", 5, "5"},
      {"[>=100]0;0", -5, "-5"},  // falls through and keeps its minus
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", 50, "small"},
      {"[<0]\"neg \"0;0", -5, "neg 5"},  // a negative-only condition drops the minus
      {"[Red][=50]0.0;[Blue]000", 50, "50.0"},
      {"[Red][=50]0.0;[Blue]000", 7, "007"},
  });
}

TEST(NumberFormat, RoundsHalfAwayFromZeroOnFifteenDigits) {
  expectAll({
      {"0.00", 0.125, "0.13"},
      {"0.00", -0.125, "-0.13"},
      {"0.00", 1.005, "1.01"},  // the double is 1.00499999999999989...
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"#", 0.5, "1"},
      {"#", 0.4, ""},
      {"0.0%", 0.00125, "0.1%"},
      {"0", 1e20, "100000000000000000000"},
      {"0", 123456789012345678.0, "123456789012346000"},  // digits after the 15th are 0
      {"0", 123456789012344.5, "123456789012345"},        // an exact tie at 15 digits rounds up
      {"0.00", 2316604129031.125, "2316604129031.13"},
      {"#,##0,\"K\"", 1234567, "1,235K"},
      {"0.0,,\"M\"", 1234567, "1.2M"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.00E+00", 9.999, "1.00E+01"},  // the carry moves the exponent
      {"##0.0E+0", 999.96, "1.0E+3"},
      {"0.0E-0", 12345, "1.2E4"},
      {"0.00E+00", 1e-300, "1.00E-300"},
  });
}

TEST(NumberFormat, Fractions) {
  expectAll({
      {"# ?/8", 0.94, "1    "},   // the numerator rounds up to a whole
      {"# ?/8", 0.1875, " 2/8"},  // 1.5 eighths rounds half up
      {"# ?\?/16", 2.53125, "2  9/16"},
      {"# ?/?", 0, "0    "},
      {"# ?/?", -0.01, "0    "},  // nothing non-zero: no minus
      {"# ?/?", -1.25, "-1 1/4"},
      {"?\?/??", 1.5, " 3/2 "},
      {"# ?\?/??", 3.14159, "3  1/7 "},
      {"# ?/?", 1e20, "100000000000000000000    "},  // too large for any fraction
      {"?/?", -1e20, "-100000000000000000000/1"},
  });
  // Percent signs may scale a value past the largest double; the digits
  // still come out, and the fraction stays blank.
  EXPECT_EQ(show("# ?/?%%%%%", 1e300), "1" + std::string(310, '0') + "    %%%%%");
  const std::string percents(160, '%');
  EXPECT_EQ(show("# ?/?" + percents, 0), "0    " + percents);
}

TEST(NumberFormat, DatesInBothSystems) {
  expectAll({
      {"yyyy-mm-dd dddd", 0, "1900-01-00 Saturday"},
      {"yyyy-mm-dd ddd", 1, "1900-01-01 Sun"},
      {"yyyy-mm-dd", 60, "1900-02-29"},  // the phantom leap day
      {"yyyy-mm-dd dddd", 61, "1900-03-01 Thursday"},
      {"d mmmm yy", 45000, "15 March 23"},
      {"mmmmm", 45000, "M"},
      {"mm/dd", 45000, "03/15"},
  });
  expectAll(
      {
          {"yyyy-mm-dd dddd", 0, "1904-01-01 Friday"},
          {"yyyy-mm-dd", 1, "1904-01-02"},
          {"yyyy-mm-dd", 43538, "2023-03-15"},
      },
      true);
}

TEST(NumberFormat, TimesRoundBeforeSplittingAndCarry) {
  expectAll({
      {"h:mm:ss", 0.999999999, "0:00:00"},
      {"yyyy-mm-dd hh:mm:ss", 1.99999999, "1900-01-02 00:00:00"},
      {"h:mm", 0.0006944, "0:01"},  // 59.99616 s rounds to a minute
      {"hh:mm:ss.00", 0.5000001, "12:00:00.01"},
      {"[h]:mm:ss", 1.5, "36:00:00"},
      {"[h]:mm:ss", 0.99999999, "24:00:00"},
      {"[mm]:ss", 0.5, "720:00"},
      {"[ss]", 1, "86400"},
      {"h:mm AM/PM", 0, "12:00 AM"},
      {"h:mm a/p", 0.75, "6:00 p"},
      {"h:m", 0.51, "12:14"},  // m after h is a minute
      {"m:s", 0.51, "14:24"},  // m before s is a minute
  });
}

TEST(NumberFormat, OutOfRangeDatesShowHashes) {
  expectAll({
      {"yyyy-mm-dd", -1, "####"},
      {"[h]:mm", -0.5, "####"},
      {"yyyy-mm-dd", 2958466, "####"},
      {"yyyy-mm-dd hh:mm:ss", 2958465.99999, "9999-12-31 23:59:59"},
      {"yyyy-mm-dd hh:mm:ss", 2958465.999999999, "####"},  // rounds past the last day
  });
  EXPECT_EQ(show("yyyy-mm-dd", 2957004, true), "####");
  EXPECT_EQ(show("yyyy-mm-dd", 2957003, true), "9999-12-31");
}

TEST(NumberFormat, LiteralsLocalesAndPadding) {
  expectAll({
      {"[$€-407]#,##0.00", 1234.5, "€1,234.50"},
      {"[$-409]mmm-yy", 45000, "Mar-23"},
      {"[DBNum1][Color10]0", 7, "7"},
      {"_(0_)", 5, " 5 "},
      {"0*-", 5, "5"},
      {"\\a0\"b;c\"", 1, "a1b;c"},  // a quoted ; does not split sections
      {"0 \"上午\"", 1, "1 上午"},
  });
}

TEST(NumberFormat, IllFormedCodesFormatAsGeneral) {
  for (const char* code : {"\"abc", "[<=abc]0", "0;0;0;0;0", "[Red", "0\\", "0_", "# ?/", ""}) {
    EXPECT_EQ(show(code, 1.5), "1.5") << code;
    EXPECT_TRUE(numfmt::NumberFormat::compile(code).isGeneral()) << code;
  }
}

// Random codes over the format alphabet and extreme values: whatever the
// code, formatting ends (under the sanitizers: without undefined behaviour).
TEST(NumberFormat, AnyCodeFormatsAnyValue) {
  std::mt19937 rng(7);
  const std::string alphabet = "0#?.,%E+-/@;\"\\_*[]<>=$ymdhsabAPe:GeneralR1 ";
  const double values[] = {0, -0.0, 1, -1, 0.5, 1e-300, 1e300, -1.7976931348623157e308, 4.9e-324, 2958465.9, 3e6};
  for (int i = 0; i < 20000; ++i) {
    std::string code;
    for (unsigned n = rng() % 14; n > 0; --n) code += alphabet[rng() % alphabet.size()];
    const auto f = numfmt::NumberFormat::compile(code);
    for (const double v : values) {
      std::string out;
      f.format(out, v, i % 2 == 0);
      ASSERT_LT(out.size(), 2000u) << code;
    }
  }
}

TEST(NumberFormat, KindsAndBuiltins) {
  EXPECT_TRUE(numfmt::NumberFormat().isGeneral());
  EXPECT_TRUE(numfmt::NumberFormat::compile("General").isGeneral());
  EXPECT_TRUE(numfmt::NumberFormat::compile("@").isGeneral());
  EXPECT_FALSE(numfmt::NumberFormat::compile("0.00").isGeneral());
  EXPECT_TRUE(numfmt::NumberFormat::compile("[h]:mm").isDate());
  EXPECT_TRUE(numfmt::NumberFormat::compile(numfmt::builtinFormatCode(14)).isDate());
  EXPECT_FALSE(numfmt::NumberFormat::compile("0.00").isDate());
  EXPECT_FALSE(numfmt::NumberFormat::compile("\"d\"0").isDate());

  EXPECT_EQ(numfmt::builtinFormatCode(0), "General");
  EXPECT_EQ(numfmt::builtinFormatCode(14), "m/d/yyyy");
  EXPECT_EQ(numfmt::builtinFormatCode(22), "m/d/yyyy h:mm");
  EXPECT_EQ(numfmt::builtinFormatCode(47), "mm:ss.0");
  EXPECT_EQ(numfmt::builtinFormatCode(23), "");
  EXPECT_EQ(numfmt::builtinFormatCode(-1), "");
  EXPECT_EQ(numfmt::builtinFormatCode(164), "");
  // East Asian ids are dates.
  EXPECT_EQ(show(numfmt::builtinFormatCode(31), 45000), "2023年3月15日");
  EXPECT_EQ(show(numfmt::builtinFormatCode(40), -1234.5), "(1,234.50)");
  EXPECT_EQ(show(numfmt::builtinFormatCode(40), 1234.5), "1,234.50 ");
  EXPECT_EQ(show(numfmt::builtinFormatCode(44), 0), " $-   ");  // the fill shows nothing

  // Copies share the compiled code and format alike.
  const auto f = numfmt::NumberFormat::compile("0.0%");
  numfmt::NumberFormat g;
  g = f;
  std::string out;
  g.format(out, 0.5, false);
  EXPECT_EQ(out, "50.0%");
}

TEST(AppendGeneral, ShortestTextOrFifteenDigits) {
  const struct {
    double value;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-1234.5, "-1234.5"},
      {0.1 + 0.2, "0.3"},             // 17 digits: rounded to 15
      {1e-10, "0.0000000001"},        // plain when short enough
      {1.234567e-9, "1.234567E-09"},  // 16 characters without the point
      {123456789012345, "123456789012345"},
      {1234567890123456, "1.23456789012346E+15"},
      {1e15, "1E+15"},
      {-1e100, "-1E+100"},
      {99999999999999.99, "100000000000000"},  // rounding to 15 digits carries
      {999999999999999.9, "1E+15"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    numfmt::appendGeneral(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.want) << c.value;
  }
}

TEST(AppendGeneral, TextAlreadyInGeneralFormIsRecognised) {
  const struct {
    const char* text;
    bool general;
  } cases[] = {
      {"0", true},
      {"7", true},
      {"-72073", true},
      {"879.062", true},
      {"-0.5", true},
      {"0.0001", true},
      {"123456789012345", true},
      {"-12345678901234", true},
      {"1234567890123.45", true},
      {"-0", false},
      {"007", false},
      {"1.50", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e5", false},
      {"1E+15", false},
      {"", false},
      {"-", false},
      {"1 ", false},
      {"0x10", false},
      {"1234567890123456", false},
      {"-123456789012345", false},
      {"0.49612883679918285", false},
      {"0.000000000000001", false},
  };
  for (const auto& c : cases) EXPECT_EQ(numfmt::isGeneralText(c.text), c.general) << c.text;

  // Whatever it accepts must be exactly what numfmt::appendGeneral prints for the value.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-8, 16), digits(0, 17);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    char buf[64];
    const int n = i % 2 ? std::snprintf(buf, sizeof buf, "%.*g", digits(rng) + 1, v)
                        : std::snprintf(buf, sizeof buf, "%.*f", digits(rng), v);
    const std::string text(buf, static_cast<std::size_t>(n));
    if (!numfmt::isGeneralText(text)) continue;
    ++accepted;
    std::string out;
    numfmt::appendGeneral(out, std::strtod(text.c_str(), nullptr));
    ASSERT_EQ(out, text);
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
