// How the overlays word an asset's facts: place, exposure, camera, date and
// time, ages, people, sizes.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "templates/partials/facts.hpp"

namespace tavlo::partials {
namespace {

using testing::Picture;
using testing::View;

// Hands small EXIF records, people, albums and photo times to the functions that word the
// overlays, and compares the whole result. Places, exposures and names come back as markup, where
// library text must be escaped while the fixed tags stay as they are; camera, dates, ages, album
// names and sizes are plain strings. The parsed time is dereferenced unchecked here, so pass only
// valid RFC 3339 text.
immich::Time At(const char* rfc3339) { return *immich::Time::Parse(rfc3339); }

// The birth date stays unparsed text, so a person can be given an empty or unreadable one.
immich::Person Born(const std::string& name, const std::string& birth) {
  immich::Person p;
  p.Name = name;
  p.BirthDate = birth;
  return p;
}

TEST(AssetFacts, PlaceJoinsTheShownPartsAndBreaksBeforeTheCountry) {
  struct Case {
    const char* city;
    const char* state;
    const char* country;
    bool hide_city, hide_state, hide_country;
    std::vector<std::string> hidden;
    std::string want;
  };
  const std::string br = "<br class=\"responsive-break\"/>";
  // The break stands only between the country and something before it, so "Norway" alone has none.
  // A hidden country must match the whole name without regard to case: "norway" hides "NORWAY",
  // but "norwa" leaves "Norway" shown.
  for (const Case& c : std::vector<Case>{
           {"Oslo", "Oslo", "Norway", false, false, false, {}, "Oslo, Oslo, " + br + "Norway"},
           {"Oslo", "Oslo", "Norway", false, true, false, {}, "Oslo, " + br + "Norway"},
           {"", "", "Norway", false, false, false, {}, "Norway"},
           {"Oslo", "", "NORWAY", false, false, false, {"norway"}, "Oslo"},
           {"Oslo", "", "Norway", false, false, false, {"norwa"}, "Oslo, " + br + "Norway"},
           {"Oslo", "Viken", "Norway", true, true, true, {}, ""},
           {"", "", "", false, false, false, {}, ""},
           {"<b>Bergen</b>", "", "A&B", false, false, false, {}, "&lt;b&gt;Bergen&lt;/b&gt;, " + br + "A&amp;B"},
       }) {
    immich::ExifInfo exif;
    exif.City = c.city;
    exif.State = c.state;
    exif.Country = c.country;
    EXPECT_EQ(AssetLocation(c.hide_city, c.hide_state, c.hide_country, c.hidden, exif).str(), c.want)
        << c.city << "/" << c.state << "/" << c.country;
  }
}

TEST(AssetFacts, ExposureWritesThePresentValuesWithSeparators) {
  const std::string sep = "<span class=\"asset--metadata--exif--seperator\">&#124;</span>";
  const std::string f = "<span class=\"asset--metadata--exif--fnumber\">&#402;</span>/";
  struct Case {
    double fnumber;
    const char* exposure;
    double focal;
    int64_t iso;
    std::string want;
  };
  // Zero and empty text mean that a value is absent, and separators stand only between values that
  // are present. The aperture keeps one decimal, so 11 gives "11.0", while a focal length of 50.0
  // gives "50mm".
  for (const Case& c : std::vector<Case>{
           {0, "", 0, 0, ""},
           {0, "1/125", 0, 0, "1/125<small>s</small>"},
           {2.8, "1/125", 50.0, 200, f + "2.8" + sep + "1/125<small>s</small>" + sep + "50mm" + sep + "ISO 200"},
           {11, "", 4.25, 0, f + "11.0" + sep + "4.25mm"},
           {0, "<1/8>", 0, 0, "&lt;1/8&gt;<small>s</small>"},
       }) {
    immich::ExifInfo exif;
    exif.FNumber = c.fnumber;
    exif.ExposureTime = c.exposure;
    exif.FocalLength = c.focal;
    exif.Iso = c.iso;
    EXPECT_EQ(AssetExif(exif).str(), c.want) << c.fnumber << " " << c.exposure << " " << c.focal;
  }
  // Rounds to two decimals and then drops trailing zeros: 6.256 becomes "6.26", and 35.0 becomes
  // "35" without its point.
  for (auto [value, want] : std::vector<std::pair<double, std::string>>{
           {4.5, "4.5"}, {35.0, "35"}, {6.25, "6.25"}, {6.256, "6.26"}, {0.0, "0"}}) {
    EXPECT_EQ(trimFloatToString(value), want) << value;
  }
}

TEST(AssetFacts, CameraDropsAMakeThatTheModelNamesAsAWord) {
  struct Case {
    const char* make;
    const char* model;
    const char* want;
  };
  // The make is dropped only when the model holds it as a whole word, in either case: "CANON" goes
  // before "Canon EOS R5", but "SonyA7" is one word and keeps "Sony". Blank makes count as empty,
  // and the spaces around a model are trimmed.
  for (const Case& c : std::vector<Case>{
           {"CANON", "Canon EOS R5", "Canon EOS R5"},
           {"Canon", "EOS R5", "Canon EOS R5"},
           {"Sony", "SonyA7", "Sony SonyA7"},
           {"  ", " Pixel 8 ", "Pixel 8"},
           {"Apple", "", "Apple"},
           {"", "", ""},
       }) {
    immich::ExifInfo exif;
    exif.Make = c.make;
    exif.Model = c.model;
    EXPECT_EQ(AssetCameraData(exif), c.want) << c.make << "/" << c.model;
  }
}

TEST(AssetFacts, DateAndTimeFollowTheSwitchesAndFormats) {
  struct Case {
    bool date, time, both;
    const char* time_format;
    const char* date_format;
    const char* want;
  };
  // The last switch asks for date and time together, even with both view switches off. An empty
  // time format gives the 24-hour clock, and an empty date format gives day/month/year here.
  for (const Case& c : std::vector<Case>{
           {true, false, false, "", "", "10/03/2024"},
           {false, true, false, "24", "", "14:05"},
           {false, true, false, "12", "", "2:05pm"},
           {true, true, false, "", "YYYY-MM-DD", "2024-03-10 14:05"},
           {false, false, true, "", "D MMMM", "10 march 14:05"},
           {false, false, false, "", "", ""},
       }) {
    common::ViewData view = View({Picture("a")});
    view.SystemLang = "en_GB";
    view.Assets[0].ImmichAsset.LocalDateTime = At("2024-03-10T14:05:00.000Z");
    view.ShowImageDate = c.date;
    view.ShowImageTime = c.time;
    view.ImageTimeFormat = c.time_format;
    view.ImageDateFormat = c.date_format;
    EXPECT_EQ(AssetDateTime(view, 0, c.both), c.want) << c.date << c.time << c.both << c.time_format;
  }

  common::ViewData view = View({Picture("a")});
  view.ShowImageTime = true;
  immich::Asset& asset = view.Assets[0].ImmichAsset;
  EXPECT_EQ(AssetDateTime(view, 0, false), "") << "no local date-time";
  EXPECT_EQ(AssetDateTime(view, 3, true), "") << "an index outside the list";
  asset.LocalDateTime = At("2024-03-10T14:05:00.000Z");
  asset.ExifInfo.DateTimeOriginal = At("2024-03-10T13:05:00.000Z");
  // 13:05 UTC on 10 March 2024 is 09:05 in New York, because summer time began there that morning
  // and the offset is four hours, not five. The expected text therefore also depends on the time
  // zone rules for that date.
  asset.ExifInfo.TimeZone = "America/New_York";
  EXPECT_EQ(AssetDateTime(view, 0, false), "09:05") << "the EXIF zone wins";
  asset.ExifInfo.TimeZone = "UTC+1";
  EXPECT_EQ(AssetDateTime(view, 0, false), "14:05") << "a zone that does not load is ignored";
}

TEST(AssetFacts, AgesAroundABirthday) {
  const auto birth = std::chrono::sys_days(date::sys_days(date::year{2020} / 3 / 10));
  struct Case {
    const char* photo;
    bool unit;
    int64_t switch_after;
    const char* want;
  };
  // Below one month the age is in whole days, below one year in months. From then on years and
  // months are shown until the switch-over year: with 3, two years and two months give "2y 2m",
  // but with 1 the first birthday gives just "1". Without leftover months the bare number stands
  // unless the unit is asked for, and a photo taken before the birth gives no age.
  for (const Case& c : std::vector<Case>{
           {"2021-03-09T12:00:00Z", false, 1, "11m"},
           {"2021-03-10T12:00:00Z", false, 1, "1"},
           {"2021-03-10T12:00:00Z", true, 1, "1y"},
           {"2022-05-10T12:00:00Z", false, 3, "2y 2m"},
           {"2022-03-10T12:00:00Z", false, 3, "2"},
           {"2020-03-11T00:00:00Z", false, 1, "1 day"},
           {"2020-03-10T08:00:00Z", false, 1, "0 days"},
           {"2020-04-02T00:00:00Z", false, 1, "23 days"},
           {"2020-03-09T23:00:00Z", false, 1, ""},
       }) {
    EXPECT_EQ(calculateAge(At(c.photo), birth, c.unit, c.switch_after), c.want) << c.photo;
  }
  EXPECT_EQ(pluralize(1, "day"), "1 day");
  EXPECT_EQ(pluralize(12, "day"), "12 days");
}

TEST(AssetFacts, PeopleAreSortedNamedAndAgedWhenAsked) {
  const immich::Time photo = At("2024-06-01T10:00:00Z");
  // The list is out of order on purpose. "<i>Ben</i>" sorts first because "<" comes before
  // letters, and the person without a name is left out of each result below.
  immich::List<immich::Person> people{Born("Zoe", "2020-03-10"), Born("", "2019-01-01"), Born("Anna", ""),
                                      Born("Anna", "not a date"), Born("<i>Ben</i>", "2023-06-01")};
  const std::string open = " <span class=\"metadata-age-bracket\">(</span>";
  const std::string close = "<span class=\"metadata-age-bracket\">)</span>";
  EXPECT_EQ(peopleNames(people, true, false, false, 1, photo).str(), "&lt;i&gt;Ben&lt;/i&gt;, Anna, Anna, Zoe");
  // On 1 June 2024 Ben is exactly one year old and Zoe, born in March 2020, is four. The two Annas
  // have no readable birth date, so they keep their names without brackets.
  EXPECT_EQ(peopleNames(people, true, true, true, 1, photo).str(),
            "&lt;i&gt;Ben&lt;/i&gt;" + open + "1y" + close + ", Anna, Anna, Zoe" + open + "4y" + close);
  // Ages only: people without a readable birth date are left out.
  EXPECT_EQ(peopleNames(people, false, true, false, 1, photo).str(),
            "&lt;i&gt;Ben&lt;/i&gt;" + open + "1" + close + ", Zoe" + open + "4" + close);
  // Photographed before the birth: the name alone.
  EXPECT_EQ(formatPersonName(true, true, false, 1, At("2019-01-01T00:00:00Z"), people[0]).str(), "Zoe");
}

TEST(AssetFacts, AlbumNamesAndSizes) {
  immich::Albums albums;
  for (const char* name : {"Trips", "Family & friends"}) {
    immich::Album a;
    a.AlbumName = name;
    albums.push_back(a);
  }
  // This is plain text, so the ampersand isn't escaped here, unlike in the people's names.
  EXPECT_EQ(joinAlbumNames(albums), "Trips, Family & friends");
  // Units step by 1000. Values are rounded to one decimal before the decimal is kept or dropped:
  // 1250 gives "1.3 kB", but 9960 rounds to 10.0 and so prints "10 kB". The unit is picked before
  // rounding, which is why 999999 reads "1000 kB" and not "1.0 MB".
  for (auto [bytes, want] : std::vector<std::pair<int64_t, std::string>>{
           {0, "0 B"}, {9, "9 B"}, {10, "10 B"}, {999, "999 B"}, {1000, "1.0 kB"}, {1234, "1.2 kB"},
           {1250, "1.3 kB"}, {9960, "10 kB"}, {12345, "12 kB"}, {123456, "123 kB"}, {999999, "1000 kB"},
           {2500000, "2.5 MB"}, {4200000000, "4.2 GB"}}) {
    EXPECT_EQ(byteSize(bytes), want) << bytes;
  }
}

}  // namespace
}  // namespace tavlo::partials
