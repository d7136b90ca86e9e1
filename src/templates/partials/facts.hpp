#pragma once
// The short texts in which the information overlays show an asset's facts, so
// that a fact reads the same on the slide and in the more-information panel.
// An empty result means the fact is missing and its row is left out.
//
// The place, the exposure values and the people come as markup: every data
// text in them is escaped, and only the separators, the f-number sign, the
// seconds unit, the responsive break and the age brackets are markup. The
// other texts are plain and escaped where they are written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/view_data.hpp"
#include "immich/records.hpp"
#include "templates/html/html.hpp"

namespace tavlo::partials {

// City, state and country joined by ", ", the country after a responsive
// break when something stands before it. A country is hidden when its
// lower-case form is in the (lower-case) list.
html::Markup AssetLocation(bool hide_city, bool hide_state, bool hide_country,
                           const std::vector<std::string>& hidden_countries, const immich::ExifInfo& exif);

// f-number, exposure time, focal length and ISO, each present one after a
// separator.
html::Markup AssetExif(const immich::ExifInfo& exif);
// Two decimals, then trailing zeros and a trailing point dropped: 35.0 gives 35.
std::string trimFloatToString(double value);

// Make and model; the model alone when it names the make as a whole word.
std::string AssetCameraData(const immich::ExifInfo& exif);

// The asset's date and time in lower case: the date as image_date_format
// says (day/month/year when empty) with names in the system language, and
// the time in 24 hours or, with image_time_format "12", as 9:30pm. Both with
// date_and_time, else what show_image_date and show_image_time choose. Shown
// in the EXIF time zone when it names a known one.
std::string AssetDateTime(const common::ViewData& view, size_t index, bool date_and_time);

// The age at the moment of the photo: "2y 3m" below the years of
// switch_after, "11m" under a year, "5 days" under a month, else the years
// ("3", or "3y" with the unit); empty for a photo before the birth.
std::string calculateAge(const immich::Time& moment, std::chrono::sys_days birth, bool year_unit,
                         int64_t switch_after);
// "1 day", "0 days", "12 days".
std::string pluralize(int64_t count, std::string_view word);
// The person's age, or empty when the birth date is missing or unreadable.
std::string getPersonAge(bool year_unit, int64_t switch_after, const immich::Time& moment,
                         const immich::Person& person);
// The escaped name with the age in bracket spans; empty when the name is not
// shown and there is no age to show.
html::Markup formatPersonName(bool show_name, bool show_age, bool year_unit, int64_t switch_after,
                              const immich::Time& moment, const immich::Person& person);
// The named people, sorted by their texts, joined by ", ".
html::Markup peopleNames(const immich::List<immich::Person>& people, bool show_name, bool show_age, bool year_unit,
                         int64_t switch_after, const immich::Time& moment);

// The album names in the photo server's order, joined by ", ".
std::string joinAlbumNames(const immich::Albums& albums);

// A byte count in SI units with two significant digits: "9 B", "1.2 kB", "12 kB", "2.5 MB".
std::string byteSize(int64_t bytes);

}  // namespace tavlo::partials
