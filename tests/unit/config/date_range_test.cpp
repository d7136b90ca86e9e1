/*
 * Feeds filter texts to determineDateRange with a fixed "now" and compares both ends of the range,
 * printed as local wall-clock text down to the nanosecond, or the start of the error message. The
 * fixture pins the time zone of the whole process and puts it back, because noon and local both go
 * through the C library's local time conversion.
 */
#include "config/date_range.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

namespace tavlo::config {
namespace {

using namespace std::chrono;

// Splits the time into whole seconds, which strftime can print, and the remainder, which it
// cannot. The nine-digit padding relies on that remainder being a count of nanoseconds.
std::string local(TimePoint t) {
  auto secs = time_point_cast<seconds>(t);
  auto ns = (t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:09}", buf, ns);
}

// Noon of a local day.
system_clock::time_point noon(int y, int m, int d) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0, so 2024 and 3 become 124 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  // A negative value lets mktime work out whether daylight saving applies; with 0, noon on a
  // summer day would come out as 13:00.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

class DateRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv runs, which may invalidate the pointer. An unset variable leaves saved_
    // empty, so TearDown can tell it from one set to an empty text.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(DateRanges, ReadsEveryForm) {
  // This day has only 23 hours in Berlin, so an end computed as start plus 24 hours less a
  // nanosecond would print as 00:59:59.999999999 on April 1.
  auto now = noon(2024, 3, 31);  // the day daylight saving starts
  struct Case {
    const char* text;
    const char* start;
    const char* end;
  };
  // Dates given in reverse are swapped, and last-7 counts back from the 31st to the 24th, which
  // makes eight calendar days with today included.
  for (const auto& c : std::vector<Case>{
           {"TODAY", "2024-03-31 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
           {"today_to_today", "2024-03-31 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
           {"2024-03-10_to_2024-03-01", "2024-03-01 00:00:00.000000000", "2024-03-10 23:59:59.999999999"},
           {"2024-03-01_to_today", "2024-03-01 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
           {"today_to_2024-03-01", "2024-03-01 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
           {"last-0", "2024-03-31 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
           {"last-7", "2024-03-24 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
           {"photos last-3 days", "2024-03-28 00:00:00.000000000", "2024-03-31 23:59:59.999999999"},
       }) {
    auto r = determineDateRange(c.text, now);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(local(r->start), c.start) << c.text;
    EXPECT_EQ(local(r->end), c.end) << c.text;
  }
}

TEST_F(DateRanges, Errors) {
  auto now = noon(2024, 3, 31);
  struct Case {
    const char* text;
    const char* error;  // start of the message
  };
  // The text "last-5_to_today" fails as a date, which shows that the "_to_" form is recognised
  // before "last-".
  for (const auto& c : std::vector<Case>{
           {"last-x", "no number found"},
           {"2024-3-1_to_2024-03-05", "parsing time \"2024-3-1\""},
           {"2024-02-30_to_today", "parsing time \"2024-02-30\""},
           {"yesterday", "invalid date filter format: yesterday. Expected format: YYYY-MM-DD_to_YYYY-MM-DD or last-X"},
           {"last-5_to_today", "parsing time \"last-5\""},
       }) {
    auto r = determineDateRange(c.text, now);
    ASSERT_FALSE(r) << c.text;
    // rfind from position 0 matches only at the start, so this is a prefix test and the rest of
    // the message may vary.
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.text << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace tavlo::config
