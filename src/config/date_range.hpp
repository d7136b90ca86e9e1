#pragma once
// Date-range texts ("today", "2024-03-01_to_2024-03-10", "last-7") read as a
// span of local days, for the date-range sources and the date filter.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "utils/error.hpp"

namespace tavlo::config {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct DateRange {
  TimePoint start;  // 00:00:00 of the first day, local time
  TimePoint end;    // 23:59:59.999999999 of the last day, local time
};

Result<DateRange> determineDateRange(std::string_view text,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
DateRange processTodayDateRange(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
Result<DateRange> processDateRange(std::string_view text,
                                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
Result<DateRange> processLastDays(std::string_view text,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The first run of decimal digits in the text.
Result<int64_t> extractDays(std::string_view text);

}  // namespace tavlo::config
