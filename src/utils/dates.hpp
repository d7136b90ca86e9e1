#pragma once
// Dates and times of day: the date-format tokens of the configuration, the
// sleep window, and local time in the system's time zone.
#include <date/tz.h>

#include <chrono>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tavlo::utils {

using ZonedTime = date::zoned_time<std::chrono::seconds>;

// The server's local time zone: TZ when it names a known zone ("" or "UTC"
// give UTC), else the system's zone, else UTC.
const date::time_zone* LocalZone();
// The current time in the local zone, to the second.
ZonedTime Now();
// A time in the local zone; tests build their "now" with it.
ZonedTime LocalTime(int year, unsigned month, unsigned day, int hour, int minute, int second = 0,
                    const date::time_zone* zone = nullptr);

// Date-format tokens (YYYY YY MMMM MMM MM M DDDD DDD DD D, first match wins at
// each position) to the server's layout, which FormatDate reads:
//   %Y four-digit year  %y two-digit year  %B month name  %b short month name
//   %m two-digit month  %n month number    %A weekday     %a short weekday
//   %d two-digit day    %e day number      %% a literal "%"
std::string DateToLayout(std::string_view format);
// The same tokens to the browser date library's pattern (YYYY→yyyy, YY→yy,
// DDDD→eeee, DDD→eee, DD→dd, D→d, months unchanged). Other latin letters are
// quoted so that the library prints them as text, as the server does.
std::string DateToJavascriptLayout(std::string_view format);
// Formats a local date with a layout from DateToLayout; month and weekday names
// in the language (for example "de_DE").
std::string FormatDate(std::string_view layout, date::local_seconds t, std::string_view lang);
std::string FormatDate(std::string_view layout, const ZonedTime& t, std::string_view lang);

// Month (1-12) and weekday (0 = Sunday) names in the language; abbreviated
// names lose a trailing full stop.
std::string MonthName(unsigned month, std::string_view lang, bool abbreviated = false, bool standalone = false);
std::string WeekdayName(unsigned weekday, std::string_view lang, bool abbreviated = false);

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};

// The digits of the text as H, HH, HMM or HHMM; every other character is ignored.
Result<TimeOfDay> parseTimeString(std::string_view text);

// Whether now lies in the window from start (included) to end (excluded); an
// end before the start runs over midnight. A text that does not parse is logged
// and returned as the error (callers treat it as not sleeping).
Result<bool> IsSleepTime(std::string_view start, std::string_view end, const ZonedTime& now);

// Both ends included.
template <class TimePoint>
bool IsTimeBetween(TimePoint t, TimePoint start, TimePoint end) {
  return !(t < start) && !(end < t);
}

unsigned DaysInMonth(date::year_month ym);
unsigned DaysInMonth(const ZonedTime& t);

}  // namespace tavlo::utils
