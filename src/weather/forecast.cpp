/*
 * Folds the forecast list into what the card shows: one summary for each coming day, plus the high
 * and low of the next 24 hours. processForecast groups the entries by the location's local day and
 * then calls computeNext24hTempRange on the same unfiltered list.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "weather/weather.hpp"

namespace tavlo::weather {
namespace {

// A day without any condition counts as a clear sky.
constexpr int64_t kClearSky = 800;

// Adds the offset before cutting to days: 1700000000 is 22:13:20 UTC on 2023-11-14, and with an
// offset of 7200 it falls on 2023-11-15. Flooring keeps times before 1970 on the right day as
// well.
date::local_days dayOf(int64_t unix_seconds, int64_t offset) {
  return date::floor<date::days>(date::local_seconds(std::chrono::seconds(unix_seconds + offset)));
}

struct Day {
  DailySummary summary;
  // Condition id -> entries; ordered, so that a tie goes to the lowest id
  // and the card reads the same on every run.
  std::map<int64_t, int> counts;
};

}  // namespace

ForecastRange computeNext24hTempRange(const std::vector<Weather>& list, std::chrono::system_clock::time_point now) {
  const int64_t from = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const int64_t to = from + 24 * 3600;
  ForecastRange range;
  bool first = true;
  for (const Weather& entry : list) {
    // Both ends count. Entries may come in any order, as each is tested by itself.
    if (entry.DT < from || entry.DT > to) continue;
    // The first match sets both values; starting from 0 would give a wrong high when all
    // temperatures are below zero.
    if (first) {
      range.high = entry.Main.TempMax;
      range.low = entry.Main.TempMin;
      first = false;
      continue;
    }
    range.high = std::max(range.high, entry.Main.TempMax);
    range.low = std::min(range.low, entry.Main.TempMin);
  }
  return range;
}

ForecastData processForecast(const std::vector<Weather>& list, int64_t offset,
                             std::chrono::system_clock::time_point now) {
  const int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const date::local_days today = dayOf(now_seconds, offset);
  std::map<date::local_days, Day> days;
  for (const Weather& entry : list) {
    date::local_days day = dayOf(entry.DT, offset);
    // Today is left out even if hours of it remain; those entries still count for the 24-hour
    // range.
    if (day <= today) continue;
    auto [it, opened] = days.try_emplace(day);
    DailySummary& s = it->second.summary;
    if (opened) {
      s.Date = day;
      date::year_month_day ymd(day);
      s.DateStr = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day()));
      s.MaxTemp = entry.Main.TempMax;
      s.WeatherIcon = entry.Data.empty() ? kClearSky : entry.Data.front().ID;
    }
    s.MaxTemp = std::max(s.MaxTemp, entry.Main.TempMax);
    // An entry without a condition votes for the day's leading one so far, or for clear sky when
    // it opens the day.
    int64_t id = entry.Data.empty() ? s.WeatherIcon : entry.Data.front().ID;
    auto& counts = it->second.counts;
    ++counts[id];
    int best = 0;
    for (const auto& [candidate, n] : counts) {
      // Strictly greater, with ids in rising order: one entry each of 500 and 800 gives 500.
      if (n > best) {
        best = n;
        s.WeatherIcon = candidate;
      }
    }
  }
  ForecastData out;
  for (auto& [day, d] : days) {
    // The map is sorted by date, so the nearest days are kept.
    if (out.Daily.size() == kForecastDays) break;
    out.Daily.push_back(std::move(d.summary));
  }
  ForecastRange range = computeNext24hTempRange(list, now);
  out.Next24hHigh = range.high;
  out.Next24hLow = range.low;
  return out;
}

}  // namespace tavlo::weather
