/*
 * Checks the path from a user's date format to displayed text, the reading of clock times, and the
 * sleep window built on them. A format is translated twice, into a server layout that FormatDate
 * fills in and into a pattern for the browser, and both must show the same date. Sleep checks
 * parse start and end first and then compare them with the given local time. All but the last test
 * pass fixed times in named zones, so they don't depend on the machine's clock.
 */
#include "utils/dates.hpp"

#include <gtest/gtest.h>

#include "utils/log.hpp"

namespace {

using namespace tavlo::utils;

// The lookup throws when the time zone database doesn't have the name, so that database has to be
// available to these tests.
const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

TEST(DateLayout, TokensBecomeServerAndBrowserPatterns) {
  struct Case { const char* format; const char* server; const char* browser; };
  // Runs of a letter are cut from the left into the longest token: DDDDD is DDDD and then D, and
  // YYY is YY plus a literal Y. In the browser pattern literal letters must be quoted, and a quote
  // is doubled inside the quotes, hence '''x'''. The server layout doubles a percent sign instead,
  // as it starts a token there.
  for (const auto& c : std::vector<Case>{
         {"DD/MM/YYYY", "%d/%m/%Y", "dd/MM/yyyy"},
         {"YYY", "%yY", "yy'Y'"},
         {"MMMM D, YYYY", "%B %e, %Y", "MMMM d, yyyy"},
         {"DDDD DDD MMM M", "%A %a %b %n", "eeee eee MMM M"},
         {"DDDDD", "%A%e", "eeeed"},
         {"D de MMMM", "%e de %B", "d 'de' MMMM"},
         {"100% D", "100%% %e", "100% d"},
         {"D 'x'", "%e 'x'", "d '''x'''"},
         {"", "", ""},
       }) {
    EXPECT_EQ(DateToLayout(c.format), c.server) << c.format;
    EXPECT_EQ(DateToJavascriptLayout(c.format), c.browser) << c.format;
  }
}

TEST(DateLayout, FormatsWithNamesInTheLanguage) {
  auto t = LocalTime(2025, 3, 7, 14, 3, 22, zone("Europe/Berlin"));  // a Friday
  struct Case { const char* format; const char* lang; const char* text; };
  // Here %n is the month without a leading zero and %e the day without padding. In strftime they
  // mean a line break and a blank-padded day, so these layouts have to go through FormatDate.
  for (const auto& c : std::vector<Case>{
         {"DD/MM/YYYY", "en_GB", "07/03/2025"},
         {"D/M/YY", "en_GB", "7/3/25"},
         {"DDDD, MMMM D, YYYY", "en_GB", "Friday, March 7, 2025"},
         {"DDD MMM", "en_GB", "Fri Mar"},
         {"DDDD D. MMMM YYYY", "de_DE", "Freitag 7. März 2025"},
         {"YYY%", "en_GB", "25Y%"},
       }) {
    EXPECT_EQ(FormatDate(DateToLayout(c.format), t, c.lang), c.text) << c.format << " " << c.lang;
  }
}

TEST(TimeOfDayText, ReadsDigitsAndRejectsOutOfRange) {
  struct Case { const char* text; int hour; int minute; const char* error; };
  // Only the digits count. One or two are the hour; of three the first is the hour, so 960 is 9
  // and a bad minute 60; four split two and two. Later digits are ignored, which drops the seconds
  // of 22:15:59, and so is "pm", which leaves 7.30 in the morning.
  for (const auto& c : std::vector<Case>{
         {"7", 7, 0, ""},
         {"07", 7, 0, ""},
         {"730", 7, 30, ""},
         {"07:30", 7, 30, ""},
         {"0730", 7, 30, ""},
         {"7.30 pm", 7, 30, ""},
         {" 22:15:59 ", 22, 15, ""},
         {"24", 0, 0, "invalid hours: 24"},
         {"1260", 0, 0, "invalid minutes: 60"},
         {"960", 0, 0, "invalid minutes: 60"},
         {"  ", 0, 0, "invalid time format: empty or whitespace-only input"},
         {" noon ", 0, 0, "invalid time format: no digits found in noon"},
       }) {
    auto got = parseTimeString(c.text);
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    } else {
      // Stops the test before the value is read, since a failed result has none.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, (TimeOfDay{c.hour, c.minute})) << c.text;
    }
  }
}

TEST(SleepWindow, CoversTheWindowAndRunsOverMidnight) {
  const auto* berlin = zone("Europe/Berlin");
  struct Case { const char* start; const char* end; int h, m, s; bool sleeping; };
  // The start belongs to the window and the end doesn't: 22:00:00 sleeps, 07:00:00 is awake. When
  // the start is later than the end the window runs over midnight, so 03:00 lies inside 22:00 to
  // 07:00. Equal times make an empty window, not a whole day.
  for (const auto& c : std::vector<Case>{
         {"22:00", "07:00", 23, 30, 0, true},
         {"22:00", "07:00", 3, 0, 0, true},
         {"22:00", "07:00", 6, 59, 59, true},
         {"22:00", "07:00", 7, 0, 0, false},
         {"22:00", "07:00", 21, 59, 59, false},
         {"22:00", "07:00", 22, 0, 0, true},
         {"08:00", "17:00", 8, 0, 0, true},
         {"08:00", "17:00", 16, 59, 59, true},
         {"08:00", "17:00", 17, 0, 0, false},
         {"08:00", "17:00", 3, 0, 0, false},
         {"00:00", "00:00", 0, 0, 0, false},
         {"00:00", "00:00", 12, 0, 0, false},
         {"1200", "1200", 12, 0, 0, false},
       }) {
    auto got = IsSleepTime(c.start, c.end, LocalTime(2025, 3, 7, c.h, c.m, c.s, berlin));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.sleeping) << c.start << "-" << c.end << " at " << c.h << ":" << c.m << ":" << c.s;
  }
}

TEST(SleepWindow, HoldsOnTheNightClocksGoForward) {
  // 30 March 2025: Berlin skips from 02:00 to 03:00.
  const auto* berlin = zone("Europe/Berlin");
  // Wall-clock times must be compared, not hours since midnight. At 07:00 on this day only six
  // hours have passed, so an end computed as midnight plus seven hours would fall at 08:00 and the
  // second check would still find the sleeper asleep.
  EXPECT_TRUE(*IsSleepTime("22:00", "07:00", LocalTime(2025, 3, 30, 3, 30, 0, berlin)));
  EXPECT_FALSE(*IsSleepTime("22:00", "07:00", LocalTime(2025, 3, 30, 7, 0, 0, berlin)));
  EXPECT_TRUE(*IsSleepTime("22:00", "07:00", LocalTime(2025, 3, 29, 23, 0, 0, berlin)));
}

TEST(SleepWindow, BadTextIsLoggedAndNotSleeping) {
  // Has to exist before the calls, so that the messages they log are caught.
  tavlo::log::Capture capture;
  auto now = LocalTime(2025, 3, 7, 23, 0, 0, zone("UTC"));
  auto bad_start = IsSleepTime("25", "07", now);
  ASSERT_FALSE(bad_start.has_value());
  EXPECT_EQ(bad_start.error().message, "parsing sleep start time: invalid hours: 25");
  // The start is valid here, so parsing gets as far as the end time and the second message is
  // logged.
  auto bad_end = IsSleepTime("22", "", now);
  ASSERT_FALSE(bad_end.has_value());
  EXPECT_TRUE(capture.Has(tavlo::log::Level::Error, "parsing sleep start time:"));
  EXPECT_TRUE(capture.Has(tavlo::log::Level::Error, "parsing sleep end time:"));
}

TEST(Calendar, DaysInMonthAndInclusiveBetween) {
  using namespace date;
  EXPECT_EQ(DaysInMonth(2024_y / February), 29u);
  EXPECT_EQ(DaysInMonth(2025_y / February), 28u);
  // A century year is a leap year only when 400 divides it, so 2100 has 28 days although 4 divides
  // it.
  EXPECT_EQ(DaysInMonth(2100_y / February), 28u);
  EXPECT_EQ(DaysInMonth(2025_y / April), 30u);
  EXPECT_EQ(DaysInMonth(LocalTime(2025, 12, 31, 23, 59, 0, zone("UTC"))), 31u);
  auto t = [](int d) { return sys_days(2025_y / March / d); };
  EXPECT_TRUE(IsTimeBetween(t(1), t(1), t(3)));
  EXPECT_TRUE(IsTimeBetween(t(3), t(1), t(3)));
  EXPECT_FALSE(IsTimeBetween(t(4), t(1), t(3)));
}

TEST(LocalZoneTest, NowIsInTheLocalZone) {
  ASSERT_NE(LocalZone(), nullptr);
  // Compares pointers: both must refer to the same entry of the time zone database, not merely to
  // zones with equal rules.
  EXPECT_EQ(Now().get_time_zone(), LocalZone());
}

}  // namespace
