/*
 * Reads a filter text in two stages: it first settles on a pair of calendar days, then turns them
 * into the first and last instant of those days in a given zone. The two one-argument functions
 * take today from the local clock and pass it to the three-argument one, differing only in the
 * zone they hand over. Text that fits no form, or holds a bad date or number, comes back as an
 * error in the Result.
 */
#include "immich/date_ranges.hpp"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "utils/dates.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

using namespace std::chrono;

constexpr auto kEndOfDay = hours(23) + minutes(59) + seconds(59) + nanoseconds(999999999);

Time startOf(date::local_days day, const date::time_zone* zone) {
  return Time::FromLocal(date::local_time<nanoseconds>(day), zone);
}

// The offset is added to the local time before the zone is applied, so a day with a clock change
// still ends at 23:59:59.999999999 on the wall clock, not a fixed 24 hours after its start.
Time endOf(date::local_days day, const date::time_zone* zone) {
  return Time::FromLocal(date::local_time<nanoseconds>(day) + kEndOfDay, zone);
}

bool isToday(std::string_view part) { return utils::ToLower(part) == "today"; }

}  // namespace

Result<date::year_month_day> parseDate(std::string_view text) {
  auto bad = [&](std::string_view why) { return Fail(fmt::format("parsing time \"{}\": {}", text, why)); };
  // The length test comes first: it keeps the fixed positions here and in the digit loop inside
  // the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad("expected YYYY-MM-DD");
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (size_t j = starts[i]; j < starts[i] + lengths[i]; ++j) {
      if (text[j] < '0' || text[j] > '9') return bad("expected YYYY-MM-DD");
      parts[i] = parts[i] * 10 + (text[j] - '0');
    }
  }
  if (parts[1] < 1 || parts[1] > 12) return bad("month out of range");
  date::year_month_day ymd{date::year{parts[0]}, date::month{static_cast<unsigned>(parts[1])},
                           date::day{static_cast<unsigned>(parts[2])}};
  // The month is known to be 1 to 12 by now, so what fails here is the day: 2023-02-29 is refused,
  // 2024-02-29 passes.
  if (!ymd.ok()) return bad("day out of range");
  return ymd;
}

Result<int64_t> extractDays(std::string_view text) {
  size_t start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return Fail("no number found");
  size_t end = text.find_first_not_of("0123456789", start);
  std::string_view number = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  int64_t days = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), days);
  // The slice holds digits only, so this fails just when the number does not fit in 64 bits.
  if (ec != std::errc() || ptr != number.data() + number.size()) {
    return Fail(fmt::format("reading the number \"{}\": value out of range", number));
  }
  return days;
}

Result<DateRange> determineDateRange(std::string_view text, date::local_days today, const date::time_zone* zone) {
  if (isToday(text)) return DateRange{startOf(today, zone), endOf(today, zone)};

  if (size_t sep = text.find("_to_"); sep != std::string_view::npos) {
    date::local_days from = today;
    date::local_days to = today;
    std::string_view left = text.substr(0, sep);
    std::string_view right = text.substr(sep + 4);
    if (!isToday(left)) {
      auto d = parseDate(left);
      if (!d) return tl::unexpected(d.error());
      from = date::local_days(*d);
    }
    if (!isToday(right)) {
      auto d = parseDate(right);
      if (!d) return tl::unexpected(d.error());
      to = date::local_days(*d);
    }
    // Days given in reverse are accepted: 2024-05-10_to_2024-05-01 runs from the start of 1 May to
    // the end of 10 May.
    if (to < from) std::swap(from, to);
    return DateRange{startOf(from, zone), endOf(to, zone)};
  }

  if (text.find("last-") != std::string_view::npos) {
    auto days = extractDays(text);
    if (!days) return tl::unexpected(days.error());
    // Far beyond any photo library; keeps the day arithmetic in range.
    if (*days > 1000000) return Fail(fmt::format("too many days in \"{}\"", text));
    // Today is counted on top of the N days: last-7 on 10 May starts on 3 May and spans eight
    // calendar days, and last-0 is today alone.
    return DateRange{startOf(today - date::days(*days), zone), endOf(today, zone)};
  }

  return Fail(fmt::format("invalid date filter format: {}. Expected format: YYYY-MM-DD_to_YYYY-MM-DD or last-X", text));
}

Result<DateRange> determineDateRange(std::string_view text) {
  auto now = utils::Now();
  auto today = date::floor<date::days>(now.get_local_time());
  return determineDateRange(text, today, now.get_time_zone());
}

Result<DateRange> determineWallClockRange(std::string_view text) {
  auto now = utils::Now();
  auto today = date::floor<date::days>(now.get_local_time());
  // Looked up on the first call and kept for later ones.
  static const date::time_zone* utc = date::locate_zone("UTC");
  return determineDateRange(text, today, utc);
}

}  // namespace tavlo::immich
