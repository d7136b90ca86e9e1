/*
 * Converts between calendar days, wall-clock times and instants, and reads and writes their text
 * forms. Calendar arithmetic goes through the day count of std::chrono, while the machine's zone
 * comes in only through localtime_r and mktime. The parsers take the whole text or return nullopt,
 * and ParseTime builds on ParseDay for its date. No state is kept between calls.
 */
#include "times.hpp"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace tavlo::doubles {

namespace {

using namespace std::chrono;

// Does not check the date; callers that may hold an impossible day test ok() on the result.
year_month_day ToYmd(const Day& d) {
  return year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)}, std::chrono::day{static_cast<unsigned>(d.day)}};
}

Day FromYmd(const year_month_day& ymd) {
  return Day{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
             static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Reads exactly n digits at pos; false when they are not all digits.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // After a false return out may hold a partial number, so callers drop the value.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string Day::Text() const { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

// Counting in days carries over month ends: 2024-02-28 plus 2 is 2024-03-01. A negative n goes
// back.
Day Day::AddDays(int n) const { return FromYmd(year_month_day{sys_days{ToYmd(*this)} + days{n}}); }

Day Day::YearsBack(int n) const {
  Day d{year - n, month, day};
  // 2024-02-29 one year back does not exist and becomes 2023-02-28; four years back, 2020-02-29
  // stays.
  if (!ToYmd(d).ok()) d.day = 28;
  return d;
}

std::string FormatTime(Millis t) {
  // floor rounds towards the past, so one millisecond before 1970 is 1969-12-31T23:59:59.999Z, not
  // a negative time of day.
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss<milliseconds> hms{t - dp};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

std::optional<Day> ParseDay(std::string_view s) {
  Day d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!Digits(s, 0, 4, d.year) || !Digits(s, 5, 2, d.month) || !Digits(s, 8, 2, d.day)) return std::nullopt;
  if (!ToYmd(d).ok()) return std::nullopt;
  return d;
}

std::optional<Nanos> ParseTime(std::string_view s) {
  // 16 characters reach through hh:mm, so the fixed positions read below exist.
  if (s.size() < 16 || s[10] != 'T') return std::nullopt;
  auto day = ParseDay(s.substr(0, 10));
  if (!day) return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  if (!Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || h > 23 || mi > 59) return std::nullopt;
  size_t pos = 16;
  std::int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!Digits(s, pos + 1, 2, sec) || sec > 59) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t start = pos;
      // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After
      // nine digits the scale is 0, and further digits are accepted but add nothing.
      std::int64_t scale = 100000000;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        frac_ns += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  }
  // The zone is required: a time without "Z" or an offset is refused.
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  Nanos t = sys_days{ToYmd(*day)} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns};
  // Local time is ahead of UTC by the offset: 12:00+02:00 is 10:00Z.
  return t - offset;
}

Day LocalDay(system_clock::time_point t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return Day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Millis LocalInstant(const Day& d, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applies on that day.
  tm.tm_isdst = -1;
  std::time_t tt = mktime(&tm);
  return time_point_cast<milliseconds>(system_clock::from_time_t(tt));
}

Millis Nominal(const Day& d, int hour, int minute, int second) {
  return time_point_cast<milliseconds>(sys_days{ToYmd(d)} + hours{hour} + minutes{minute} + seconds{second});
}

}  // namespace tavlo::doubles
