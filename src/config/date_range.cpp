/*
 * Turns a date-filter text into an inclusive span of whole local days. determineDateRange picks
 * the reader by the text's form, testing for the word today, then for "_to_", then for "last-".
 * The readers work on broken-down local days, and startOf and endOf turn those into instants
 * through mktime, so month lengths and clock changes are settled in one place. A text that cannot
 * be read comes back as a failed Result.
 */
#include "config/date_range.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

namespace tavlo::config {
namespace {

using namespace std::chrono;

// Letter case is ignored but spaces are not: "Today" matches, " today" does not.
bool isToday(std::string_view s) {
  if (s.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != "today"[i]) return false;
  }
  return true;
}

std::tm localDay(system_clock::time_point t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// The local time of the day at h:m:s; mktime settles month lengths and daylight saving.
TimePoint at(std::tm day, int h, int m, int s) {
  day.tm_hour = h;
  day.tm_min = m;
  day.tm_sec = s;
  // -1 makes mktime work out daylight saving for that day; a flag carried over from localDay could
  // be an hour off across a clock change.
  day.tm_isdst = -1;
  std::time_t tt = std::mktime(&day);
  return time_point_cast<nanoseconds>(system_clock::from_time_t(tt));
}

TimePoint startOf(const std::tm& day) { return at(day, 0, 0, 0); }
TimePoint endOf(const std::tm& day) { return at(day, 23, 59, 59) + nanoseconds(999999999); }

std::tm dayOf(TimePoint t) { return localDay(time_point_cast<system_clock::duration>(t)); }

// A date written strictly as YYYY-MM-DD.
Result<std::tm> parseDate(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(fmt::format("parsing time \"{}\" as \"YYYY-MM-DD\": {}", s, why));
  };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return bad("expected four-digit year, two-digit month and day");
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return bad("expected digits");
  }
  int y = std::stoi(std::string(s.substr(0, 4)));
  int m = std::stoi(std::string(s.substr(5, 2)));
  int d = std::stoi(std::string(s.substr(8, 2)));
  if (m < 1 || m > 12) return bad("month out of range");
  // Leap years count here: 2024-02-29 passes and 2023-02-29 fails, where mktime would roll it on
  // to 1 March.
  auto ymd = year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)};
  if (!ymd.ok()) return bad("day out of range");
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return tm;
}

}  // namespace

DateRange processTodayDateRange(system_clock::time_point now) {
  std::tm today = localDay(now);
  return {startOf(today), endOf(today)};
}

Result<DateRange> processDateRange(std::string_view text, system_clock::time_point now) {
  // Starting from today means a side written as "today" needs no further work.
  DateRange r = processTodayDateRange(now);
  size_t sep = text.find("_to_");
  if (sep == std::string_view::npos) {
    return Fail(fmt::format("invalid date filter format: {}. Expected format: YYYY-MM-DD_to_YYYY-MM-DD or last-X", text));
  }
  std::string_view left = text.substr(0, sep), right = text.substr(sep + 4);
  if (!isToday(left)) {
    auto d = parseDate(left);
    if (!d) return Fail(d.error());
    r.start = startOf(*d);
  }
  if (!isToday(right)) {
    auto d = parseDate(right);
    if (!d) return Fail(d.error());
    r.end = startOf(*d);
  }
  if (r.end < r.start) std::swap(r.start, r.end);
  // Both ends are rounded again because a swap can leave them at the wrong edge:
  // "2099-01-01_to_today" puts today's 23:59:59.999999999 into start and a midnight into end.
  r.start = startOf(dayOf(r.start));
  r.end = endOf(dayOf(r.end));
  return r;
}

Result<int64_t> extractDays(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && !std::isdigit(static_cast<unsigned char>(text[b]))) ++b;
  if (b == text.size()) return Fail("no number found");
  size_t e = b;
  while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
  std::string digits(text.substr(b, e - b));
  // strtoll sets errno only on failure, so an older ERANGE must be cleared first.
  errno = 0;
  long long n = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return Fail(fmt::format("parsing \"{}\": value out of range", digits));
  return static_cast<int64_t>(n);
}

Result<DateRange> processLastDays(std::string_view text, system_clock::time_point now) {
  auto n = extractDays(text);
  if (!n) return Fail(n.error());
  std::tm today = localDay(now);
  // tm_mday may fall below 1 and mktime carries it back: "last-7" on 3 March 2024 gives -4, which
  // is 25 February. Today is included as well, so the span covers eight days.
  std::tm first = today;
  // Calendar days, not multiples of 24 hours, so that daylight saving does not shift the start.
  first.tm_mday -= static_cast<int>(std::min<int64_t>(*n, 1000000));
  return DateRange{startOf(first), endOf(today)};
}

Result<DateRange> determineDateRange(std::string_view text, system_clock::time_point now) {
  if (isToday(text)) return processTodayDateRange(now);
  if (text.find("_to_") != std::string_view::npos) return processDateRange(text, now);
  if (text.find("last-") != std::string_view::npos) return processLastDays(text, now);
  return Fail(fmt::format("invalid date filter format: {}. Expected format: YYYY-MM-DD_to_YYYY-MM-DD or last-X", text));
}

}  // namespace tavlo::config
