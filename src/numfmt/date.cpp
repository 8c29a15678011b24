// Rendering serial date-times through date and time sections.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "numfmt/compiled.h"
#include "numfmt/number_format.h"

namespace numfmt::detail {
namespace {

// Indexed by month - 1. The names are plain ASCII, so cutting one to its first three bytes or its
// first byte gives a whole "Jan" or "J".
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
// Starts with Sunday because Civil::weekday counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// The last serial that is a date: 9999-12-31.
constexpr double kLastSerial1900 = 2958465;
// 1462 less than the 1900 limit, since serial 0 is 1904-01-01 here and the 1900 system numbers
// that day 1462.
constexpr double kLastSerial1904 = 2957003;

// A day of 0 is a legal value: serial 0 of the 1900 system shows as 1900-01-00. fromDays leaves
// weekday at 0, so civilOf has to fill it in from the serial.
struct Civil {
  long long year = 1900;
  int month = 1;
  int day = 0;
  int weekday = 0;  // 0 is Sunday
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil fromDays(long long z) {
  // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so it
  // cannot shift the months before it.
  z += 719468;
  // An era is 400 years or 146097 days. Division truncates toward zero, so negative days are
  // lowered first to get the floor: -1 gives era -1, not 0.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era, 0 to 399. The corrections take out the leap days before dividing by 365; the
  // last one keeps day 146096, the end of the era, in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0; five of them in a row span 153 days. Day 31 of the year gives
  // (155 + 2) / 153 = 1, April, and the next line makes it day 1.
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<long long>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

// Days since 1970-01-01 of a proleptic Gregorian date: fromDays's inverse.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before, as in fromDays.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3 to an unsigned month wraps around and still lands on 0 for March; January becomes 10
  // and February 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The calendar date of a serial day number. The 1900 system counts the
// phantom 1900-02-29 (serial 60) and calls serial 0 1900-01-00.
Civil civilOf(long long serial, bool date1904) {
  Civil c;
  if (date1904) {
    c = fromDays(serial - 24107);  // 1904-01-01 is day -24107 since 1970
    // Serial 0, 1904-01-01, gives 5, a Friday.
    c.weekday = static_cast<int>((serial + 5) % 7);
    return c;
  }
  // Weekdays follow the serial, phantom day included. Serial 61 (1900-03-01) gives 4, its real
  // Thursday, while serial 1 gives Sunday, one day behind the real calendar.
  c.weekday = static_cast<int>((serial + 6) % 7);
  if (serial == 0) {
    c.year = 1900, c.month = 1, c.day = 0;
  } else if (serial == 60) {
    c.year = 1900, c.month = 2, c.day = 29;
  } else {
    // Serials below 60 have no phantom day before them, so their offset is one smaller: 59 becomes
    // 1900-02-28 and 61 becomes 1900-03-01.
    c = fromDays(serial - (serial < 60 ? 25568 : 25569));
    // Set again because fromDays returned a new Civil with weekday 0.
    c.weekday = static_cast<int>((serial + 6) % 7);
  }
  return c;
}

// The tabular Islamic calendar date of a serial day number.
Civil hijriOf(long long serial, bool date1904) {
  const Civil g = civilOf(serial, date1904);
  // Julian day number of the Gregorian date (serials before 1900-03-01 use
  // the real calendar, one day off from the 1900 system's phantom day).
  const long long a = (14 - g.month) / 12;
  const long long y = g.year + 4800 - a;
  const long long m = g.month + 12 * a - 3;
  // Serials 60 and 61 get the same day number here, because 1900-02-29 and 1900-03-01 fall
  // together in this formula.
  long long jd = g.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
  long long l = jd - 1948440 + 10632;
  // Splits the days into 30-year cycles of 10631 days. Traced for jd 1948440: l is 10632, n is 1,
  // l becomes 355, j is 1, l becomes 30, and the result is year 1, month 1, day 1.
  const long long n = (l - 1) / 10631;
  l = l - 10631 * n + 354;
  // Year within the cycle, from 1. The two quotients by 5316 and 5670 act as switches: l is 355 to
  // 10985 here, and exactly one of them is 1, the first up to 5669 and the second from 5670.
  const long long j = ((10985 - l) / 5316) * ((50 * l) / 17719) + (l / 5670) * ((43 * l) / 15238);
  l = l - ((30 - j) / 15) * ((17719 * j) / 50) - (j / 16) * ((15238 * j) / 43) + 29;
  Civil h;
  h.month = static_cast<int>((24 * l) / 709);
  h.day = static_cast<int>(l - (709 * h.month) / 24);
  h.year = 30 * n + j - 30;
  h.weekday = g.weekday;
  return h;
}

// The width is a minimum: 7 at width 2 gives "07", but 125 elapsed hours stay "125".
void appendPadded(std::string& out, long long v, int width) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  const auto len = static_cast<int>(res.ptr - buf.data());
  if (len < width) out.append(static_cast<size_t>(width - len), '0');
  out.append(buf.data(), res.ptr);
}

}  // namespace

// Both refusals come before the first append, so on false `out` is unchanged and
// NumberFormat::format can put its # signs there.
bool renderDate(std::string& out, const Section& s, double value, bool date1904) {
  // Written as a negated comparison so that NaN is refused too. The extra 1 lets the times of the
  // last day through; the exact limit is tested after rounding.
  if (!(value >= 0) || value > (date1904 ? kLastSerial1904 : kLastSerial1900) + 1) return false;
  // Round to the finest unit shown (at least the second) before splitting,
  // so that the carry runs into minutes, hours and the date.
  long long perSecond = 1;
  for (int i = 0; i < s.subDigits; ++i) perSecond *= 10;
  const long long perDay = 86400 * perSecond;
  // With no sub-second digits, 0.999999 is 86399.9 seconds and rounds to 86400: serial 1 at
  // 00:00:00, not a second field of 60.
  const auto ticks = static_cast<long long>(std::floor(value * static_cast<double>(perDay) + 0.5));
  const long long serial = ticks / perDay;
  // Rounding may have carried the last evening into a day past the limit.
  if (static_cast<double>(serial) > (date1904 ? kLastSerial1904 : kLastSerial1900)) return false;
  const long long inDay = ticks % perDay;
  const long long sub = inDay % perSecond;
  const long long secs = inDay / perSecond;
  // Counted from serial 0 rather than from midnight, so elapsed fields run past a day: 1.5 gives
  // 36 hours or 2160 minutes.
  const long long totalSeconds = ticks / perSecond;
  const int hour = static_cast<int>(secs / 3600);
  const int minute = static_cast<int>(secs / 60 % 60);
  const int second = static_cast<int>(secs % 60);
  bool haveDate = false;
  Civil date;
  // Works out the date at the first token that asks for it and keeps it for the rest, so a format
  // with time fields alone skips the calendar arithmetic.
  const auto getDate = [&]() -> const Civil& {
    if (!haveDate) date = s.hijri ? hijriOf(serial, date1904) : civilOf(serial, date1904);
    haveDate = true;
    return date;
  };
  for (const auto& t : s.tokens) {
    switch (t.kind) {
      case Tok::Literal:
        out.append(t.text);
        break;
      case Tok::Year:
        if (t.width == 2) {
          appendPadded(out, getDate().year % 100, 2);
        } else {
          appendPadded(out, getDate().year, 4);
        }
        break;
      case Tok::Buddhist: {
        // 2024 becomes 2567, or "67" at width 2.
        const long long y = getDate().year + 543;
        appendPadded(out, t.width == 2 ? y % 100 : y, t.width == 2 ? 2 : 4);
        break;
      }
      case Tok::Month: {
        const int m = getDate().month;
        const std::string_view name = kMonths[static_cast<size_t>(m - 1)];
        if (t.width <= 2) {
          appendPadded(out, m, t.width);
        } else if (t.width == 3) {
          out.append(name.substr(0, 3));
        } else if (t.width == 4) {
          out.append(name);
        } else {
          out.append(name.substr(0, 1));
        }
        break;
      }
      case Tok::Day:
        if (t.width <= 2) {
          appendPadded(out, getDate().day, t.width);
        } else {
          const std::string_view name = kDays[static_cast<size_t>(getDate().weekday)];
          out.append(t.width == 3 ? name.substr(0, 3) : name);
        }
        break;
      case Tok::Hour: {
        int h = hour;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        if (s.hour12) h = h % 12 == 0 ? 12 : h % 12;
        appendPadded(out, h, t.width);
        break;
      }
      case Tok::Minute:
        appendPadded(out, minute, t.width);
        break;
      case Tok::Second:
        appendPadded(out, second, t.width);
        break;
      case Tok::SubSecond: {
        // Each field shows the leading digits of the finest rounded fraction.
        long long v = sub;
        // With three digits kept and sub at 120, a field of width 2 shows "12" and one of width 1
        // shows "1". Digits are cut, not rounded, since `ticks` was already rounded.
        for (int i = t.width; i < s.subDigits; ++i) v /= 10;
        appendPadded(out, v, t.width);
        break;
      }
      case Tok::ElapsedHour:
        appendPadded(out, totalSeconds / 3600, t.width);
        break;
      case Tok::ElapsedMinute:
        appendPadded(out, totalSeconds / 60, t.width);
        break;
      case Tok::ElapsedSecond:
        appendPadded(out, totalSeconds, t.width);
        break;
      case Tok::AmPm:
        out.append(hour < 12 ? "AM" : "PM");
        break;
      case Tok::AP:
        // The token's text must hold both letters, morning first.
        out.push_back(hour < 12 ? t.text[0] : t.text[1]);
        break;
      case Tok::CjkAmPm:
        out.append(hour < 12 ? "上午" : "下午");
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace numfmt::detail

namespace numfmt {

namespace {

// A fixed ASCII set, so the result does not depend on the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// One field of a date-time, white space around it allowed, as cells have been read so far.
bool parseField(std::string_view s, int& out) {
  s = trimSpace(s);
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The number has to fill the whole field: "3x" fails instead of reading as 3, and so does an
  // empty field.
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

}  // namespace

// Fields are read at fixed positions after trimming. What follows the minutes or seconds, such as
// a zone mark, is not examined and shifts nothing.
std::optional<double> isoDateToSerial(std::string_view s, bool date1904) {
  using detail::daysFromCivil;
  s = trimSpace(s);
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    return at + len <= s.size() && parseField(s.substr(at, len), out);
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // The length test must stand before s[4] and s[7] are read; num checks its own bounds.
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return {};
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return {};
  double seconds = 0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return {};
    // Once a time is begun, hours and minutes are both required; seconds may be left out.
    if (!num(11, 2, h) || s.size() < 16 || s[13] != ':' || !num(14, 2, mi)) return {};
    std::size_t i = 16;
    if (i < s.size() && s[i] == ':') {
      std::size_t j = i + 1;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
      // The number must use up the whole run of digits and points, so "1.2.3" fails, as does a
      // colon with no digits after it.
      const auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + j, seconds);
      if (ec != std::errc() || p != s.data() + j) return {};
    }
  }
  const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  double serial = 0;
  if (date1904) {
    serial = static_cast<double>(days - daysFromCivil(1904, 1, 1));
  } else {
    // Counting from 1899-12-30 makes 1900-03-01 serial 61, which leaves 60 for the phantom day
    // just as civilOf does. 1900-01-01 comes to 2 here and is lowered to 1 below.
    serial = static_cast<double>(days - daysFromCivil(1899, 12, 30));
    // The 1900 system counts a 29 February 1900 that never was.
    if (days < daysFromCivil(1900, 3, 1)) serial -= 1;
  }
  // The time is a fraction of a day: "2024-03-01T12:00:00" gives 45352.5 in the 1900 system.
  return serial + (h * 3600.0 + mi * 60.0 + seconds) / 86400.0;
}

}  // namespace numfmt
