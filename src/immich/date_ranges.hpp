#pragma once
// Date-range texts: "today", "<day>_to_<day>" (a day is YYYY-MM-DD or "today")
// and "last-N", read into local days from 00:00:00 to 23:59:59.999999999.
// They serve the date-range sources and the filter_date setting.
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "immich/json.hpp"
#include "utils/error.hpp"

namespace tavlo::immich {

struct DateRange {
  Time start;
  Time end;
};

// In the server's local zone, today being the current local date.
Result<DateRange> determineDateRange(std::string_view text);
// The same local days as wall-clock times labelled UTC, which is how Immich
// writes an asset's localDateTime: compared with that field, "today" is the
// local day whatever the zone (as instants, a photo of 10:00 today in UTC-12
// would fall before the day's start at 12:00 UTC).
Result<DateRange> determineWallClockRange(std::string_view text);
Result<DateRange> determineDateRange(std::string_view text, date::local_days today, const date::time_zone* zone);
// The first run of decimal digits in the text; "no number found" when there is none.
Result<int64_t> extractDays(std::string_view text);
// A date strictly as four-digit year, two-digit month and two-digit day.
Result<date::year_month_day> parseDate(std::string_view text);

}  // namespace tavlo::immich
