/*
 * Turns an asset's metadata into short texts and markup: place, exposure, camera, date and time,
 * people with ages, albums and file size. Functions that return Markup pass data through
 * Markup::Text and their own tags through Markup::Fixed; those that return a string give unescaped
 * text. Ages run from peopleNames through personEntry and getPersonAge to calculateAge, where an
 * empty string means there is no age to show.
 */
#include "templates/partials/facts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "utils/dates.hpp"
#include "utils/text.hpp"

namespace tavlo::partials {

namespace {

using html::Markup;

Markup separator() { return Markup::Fixed("<span class=\"asset--metadata--exif--seperator\">&#124;</span>"); }

// The calendar date of a time in its own zone (the offset it was written with).
date::year_month_day calendarDay(const immich::Time& t) {
  // The offset is added before cutting to days: 23:30 UTC written with +02:00 is 01:30 of the next
  // day.
  return date::year_month_day{date::floor<date::days>(t.Seconds() + t.Offset())};
}

}  // namespace

Markup AssetLocation(bool hide_city, bool hide_state, bool hide_country, const std::vector<std::string>& hidden_countries,
                     const immich::ExifInfo& exif) {
  std::vector<Markup> parts;
  if (!exif.City.empty() && !hide_city) parts.push_back(Markup::Text(exif.City));
  if (!exif.State.empty() && !hide_state) parts.push_back(Markup::Text(exif.State));
  if (!exif.Country.empty() && !hide_country) {
    // Only the asset's country is lowered here, so hidden_countries must already hold lower-case
    // names or they will not match.
    const std::string lower = utils::ToLowerUnicode(exif.Country);
    if (std::find(hidden_countries.begin(), hidden_countries.end(), lower) == hidden_countries.end()) {
      Markup country = Markup::Text(exif.Country);
      // The break belongs to the country's own part, so it lands after the comma that Join
      // inserts. It is left out when neither city nor state comes before it.
      parts.push_back(parts.empty() ? country : Markup::Fixed("<br class=\"responsive-break\"/>") + country);
    }
  }
  return Markup::Join(parts, Markup::Fixed(", "));
}

// Two fixed decimals guarantee a point that stops the removal of zeros, so 100 stays "100" while
// 4.50 becomes "4.5" and 50.00 becomes "50".
std::string trimFloatToString(double value) {
  std::string s = fmt::format("{:.2f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

Markup AssetExif(const immich::ExifInfo& exif) {
  std::vector<Markup> values;
  // Zero numbers and empty strings count as missing values and leave no separator behind.
  if (exif.FNumber != 0) {
    values.push_back(Markup::Fixed("<span class=\"asset--metadata--exif--fnumber\">&#402;</span>/") +
                     Markup::Text(fmt::format("{:.1f}", exif.FNumber)));
  }
  if (!exif.ExposureTime.empty()) {
    values.push_back(Markup::Text(exif.ExposureTime) + Markup::Fixed("<small>s</small>"));
  }
  if (exif.FocalLength != 0) values.push_back(Markup::Text(trimFloatToString(exif.FocalLength) + "mm"));
  if (exif.Iso != 0) values.push_back(Markup::Text(fmt::format("ISO {}", exif.Iso)));
  return Markup::Join(values, separator());
}

std::string AssetCameraData(const immich::ExifInfo& exif) {
  const std::string_view make = utils::TrimSpace(exif.Make);
  const std::string_view model = utils::TrimSpace(exif.Model);
  if (!make.empty() && !model.empty() && utils::ContainsWholeWord(make, model)) return std::string(model);
  // Trimming the joined text covers an empty part: without a make the leading space goes, without
  // a model the trailing one.
  return std::string(utils::TrimSpace(std::string(make) + " " + std::string(model)));
}

// An index out of range or an asset without a local time gives an empty string. The index is
// checked first because Assets is read with it.
std::string AssetDateTime(const common::ViewData& view, size_t index, bool date_and_time) {
  if (index >= view.Assets.size()) return "";
  const config::Config& cfg = view;
  const immich::Asset& asset = view.Assets[index].ImmichAsset;
  if (asset.LocalDateTime.IsZero()) return "";

  // Seconds plus offset is the wall-clock time where the picture was taken; it stands unless the
  // named zone below gives a better one.
  date::local_seconds moment{(asset.LocalDateTime.Seconds() + asset.LocalDateTime.Offset()).time_since_epoch()};
  if (!asset.ExifInfo.TimeZone.empty() && !asset.ExifInfo.DateTimeOriginal.IsZero()) {
    try {
      const date::time_zone* zone = date::locate_zone(asset.ExifInfo.TimeZone);
      // The original instant is converted with the zone's own rules for that date, summer time
      // included. An unknown zone name throws before the assignment, so moment keeps its earlier
      // value.
      moment = date::zoned_seconds(zone, asset.ExifInfo.DateTimeOriginal.Seconds()).get_local_time();
    } catch (const std::exception&) {
      // Not a zone of the database (Immich also writes offsets such as
      // UTC+2): the local date-time stands.
    }
  }

  const std::string layout = cfg.ImageDateFormat.empty() ? "%d/%m/%Y" : utils::DateToLayout(cfg.ImageDateFormat);
  const std::string date = utils::FormatDate(layout, moment, cfg.SystemLang);
  const auto day = date::floor<date::days>(moment);
  const date::hh_mm_ss<std::chrono::seconds> tod{moment - day};
  const int hour = static_cast<int>(tod.hours().count());
  const int minute = static_cast<int>(tod.minutes().count());
  std::string time;
  if (cfg.ImageTimeFormat == "12") {
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    time = fmt::format("{}:{:02}{}", h12, minute, hour < 12 ? "AM" : "PM");
  } else {
    time = fmt::format("{:02}:{:02}", hour, minute);
  }

  std::string text;
  // date_and_time overrides both display settings. Without it, and with both settings off, the
  // text stays empty.
  if (date_and_time || (cfg.ShowImageDate && cfg.ShowImageTime)) {
    text = date + " " + time;
  } else if (cfg.ShowImageDate) {
    text = date;
  } else if (cfg.ShowImageTime) {
    text = time;
  }
  // Lower-cases the whole text, so "AM" comes out as "am" and month or day names lose their
  // capitals too.
  return utils::ToLowerUnicode(text);
}

std::string pluralize(int64_t count, std::string_view word) {
  return count == 1 ? fmt::format("{} {}", count, word) : fmt::format("{} {}s", count, word);
}

// Gives the age in the largest fitting unit: years, with months while below switch_after, then
// months, then days. A moment before the birth date gives an empty string.
std::string calculateAge(const immich::Time& moment, std::chrono::sys_days birth, bool year_unit,
                         int64_t switch_after) {
  if (moment.Seconds() < birth) return "";
  const date::year_month_day at = calendarDay(moment);
  const date::year_month_day born{birth};
  int64_t years = static_cast<int>(at.year()) - static_cast<int>(born.year());
  int64_t months = static_cast<int64_t>(static_cast<unsigned>(at.month())) -
                   static_cast<int64_t>(static_cast<unsigned>(born.month()));
  // A month counts only once its day is reached. Born 2020-05-20, seen 2022-03-10: 2 years and -2
  // months, then -3 for the day, then the borrowed year makes 1 year and 9 months.
  if (at.day() < born.day()) --months;
  if (months < 0) {
    --years;
    months += 12;
  }
  if (years >= 1) {
    // With switch_after 2 that example reads "1y 9m"; with 1 it reads "1y", or "1" without
    // year_unit. Zero months are left out even below the limit.
    if (years < switch_after && months != 0) return fmt::format("{}y {}m", years, months);
    return year_unit ? fmt::format("{}y", years) : fmt::format("{}", years);
  }
  if (months != 0) return fmt::format("{}m", months);
  // Less than a month old: whole spans of 24 hours since the start of the birth date in UTC, so
  // the first day reads "0 days".
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(moment.Seconds() - birth).count();
  return pluralize(hours / 24, "day");
}

std::string getPersonAge(bool year_unit, int64_t switch_after, const immich::Time& moment,
                         const immich::Person& person) {
  if (person.BirthDate.empty()) return "";
  auto birth = person.BirthDate.Time();
  // A birth date that yields no time is treated like a missing one.
  if (!birth) return "";
  return calculateAge(moment, *birth, year_unit, switch_after);
}

namespace {

// One person's entry with the text it sorts by (the entry before escaping).
struct PersonEntry {
  // Sorting uses this text because the markup's tags and escapes would disturb the order.
  std::string plain;
  Markup markup;
};

PersonEntry personEntry(bool show_name, bool show_age, bool year_unit, int64_t switch_after,
                        const immich::Time& moment, const immich::Person& person) {
  std::string age;
  if (show_age && !person.BirthDate.empty()) age = getPersonAge(year_unit, switch_after, moment, person);
  // The empty entry tells peopleNames to leave this person out.
  if (!show_name && age.empty()) return {};
  if (age.empty()) return {person.Name, Markup::Text(person.Name)};
  return {person.Name + " (" + age + ")",
          Markup::Text(person.Name) + Markup::Fixed(" <span class=\"metadata-age-bracket\">(</span>") +
              Markup::Text(age) + Markup::Fixed("<span class=\"metadata-age-bracket\">)</span>")};
}

}  // namespace

Markup formatPersonName(bool show_name, bool show_age, bool year_unit, int64_t switch_after,
                        const immich::Time& moment, const immich::Person& person) {
  return personEntry(show_name, show_age, year_unit, switch_after, moment, person).markup;
}

Markup peopleNames(const immich::List<immich::Person>& people, bool show_name, bool show_age, bool year_unit,
                   int64_t switch_after, const immich::Time& moment) {
  std::vector<PersonEntry> entries;
  for (const immich::Person& p : people) {
    if (p.Name.empty()) continue;
    PersonEntry e = personEntry(show_name, show_age, year_unit, switch_after, moment, p);
    if (!e.markup.empty()) entries.push_back(std::move(e));
  }
  // Compares bytes, so upper-case letters come before lower-case ones. The age is part of the text
  // and orders people of the same name; equal entries keep their order in the list.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PersonEntry& a, const PersonEntry& b) { return a.plain < b.plain; });
  std::vector<Markup> names;
  for (auto& e : entries) names.push_back(std::move(e.markup));
  return Markup::Join(names, Markup::Fixed(", "));
}

std::string joinAlbumNames(const immich::Albums& albums) {
  std::string out;
  for (size_t i = 0; i < albums.size(); ++i) {
    if (i > 0) out += ", ";
    out += albums[i].AlbumName;
  }
  return out;
}

std::string byteSize(int64_t bytes) {
  // Small counts are printed whole; the general path would give 5 a decimal, "5.0 B". Zero and
  // negative numbers also end here.
  if (bytes < 10) return fmt::format("{} B", bytes);
  static constexpr std::string_view kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  size_t unit = 0;
  double power = 1;
  // The first condition stops at the last unit, so the table is never read past its end.
  while (unit + 1 < std::size(kUnits) && static_cast<double>(bytes) / power >= 1000) {
    power *= 1000;
    ++unit;
  }
  const double value = static_cast<double>(bytes) / power;
  // Two significant digits: one decimal below 10, none from 10 on; when the
  // rounding reaches the next power of ten, one decimal fewer.
  const int decimals = value < 10 ? 1 : 0;
  const double scale = std::pow(10.0, decimals);
  // Adding 0.5 before floor rounds halves up. 1234567 bytes are 1.234567 MB and give "1.2 MB";
  // 12345 bytes give "12 kB".
  double rounded = std::floor(value * scale + 0.5) / scale;
  int shown = decimals;
  // 9960 bytes are 9.96 kB, which rounds to 10.0 and is therefore shown as "10 kB".
  if (rounded >= 10 && value < 10) shown = 0;
  if (shown == 0) rounded = std::floor(value + 0.5);
  return fmt::format("{:.{}f} {}", rounded, shown, kUnits[unit]);
}

}  // namespace tavlo::partials
