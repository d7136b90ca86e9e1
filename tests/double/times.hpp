#pragma once
// Dates and times as the double writes and reads them: RFC 3339 in UTC with
// milliseconds, local days of this machine's zone (the zone Tavlo runs in
// when a test starts both), and calendar arithmetic on those days.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "library.hpp"

namespace tavlo::doubles {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Day {
  int year = 1970, month = 1, day = 1;
  std::string Text() const;  // YYYY-MM-DD
  Day AddDays(int n) const;
  // The same calendar day n years earlier; 29 February becomes the 28th.
  Day YearsBack(int n) const;
  bool operator==(const Day&) const = default;
};

// "2024-03-05T12:00:00.000Z".
std::string FormatTime(Millis t);
// RFC 3339 as Immich's request pattern allows it: seconds and fraction
// optional (any number of digits), "Z" or an offset of ±hh:mm.
std::optional<Nanos> ParseTime(std::string_view text);
// YYYY-MM-DD, a day that exists.
std::optional<Day> ParseDay(std::string_view text);

// The local day of an instant, in this machine's zone.
Day LocalDay(std::chrono::system_clock::time_point t);
// The instant of a local wall-clock time, in this machine's zone.
Millis LocalInstant(const Day& d, int hour, int minute = 0, int second = 0);
// The same wall-clock time written as if it were UTC.
Millis Nominal(const Day& d, int hour, int minute = 0, int second = 0);

}  // namespace tavlo::doubles
