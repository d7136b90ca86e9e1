// Folding the forecast into days, the documents' decoding, the compass, the
// display switches of a page and the rotation over the locations.
#include <gtest/gtest.h>

#include "weather/weather.hpp"

namespace tavlo::weather {
namespace {

using Wall = std::chrono::system_clock::time_point;

// 2026-01-01 12:00 UTC.
constexpr int64_t kNoon = 1767268800;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

Wall at(int64_t seconds) { return Wall(std::chrono::seconds(seconds)); }

struct Entry {
  int64_t dt;
  double max;
  std::optional<int64_t> id = 800;
  double min = -50;
};

std::vector<Weather> list(const std::vector<Entry>& entries) {
  std::vector<Weather> out;
  for (const auto& e : entries) {
    Weather w;
    w.DT = e.dt;
    w.Main.TempMax = e.max;
    w.Main.TempMin = e.min;
    if (e.id) w.Data.push_back({"", "", "", *e.id});
    out.push_back(w);
  }
  return out;
}

struct Day {
  std::string date;
  double max;
  int64_t icon;
  bool operator==(const Day&) const = default;
};

std::vector<Day> days(const ForecastData& f) {
  std::vector<Day> out;
  for (const auto& d : f.Daily) out.push_back({d.DateStr, d.MaxTemp, d.WeatherIcon});
  return out;
}

void PrintTo(const Day& d, std::ostream* os) { *os << d.date << " " << d.max << " " << d.icon; }

TEST(ProcessForecast, FoldsEntriesIntoTheDaysAfterToday) {
  const int64_t tomorrow = kNoon + kDay;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    int64_t offset;
    std::vector<Day> want;
  };
  std::vector<Entry> five_days;
  for (int d = 5; d >= 1; --d) five_days.push_back({kNoon + d * kDay, 10.0 + d, 500 + d});
  for (const auto& c : std::vector<Case>{
           {"every entry today", {{kNoon - 3 * kHour, 9}, {kNoon + 3 * kHour, 11}, {kNoon + 9 * kHour, 12}}, 0, {}},
           {"five days keep the first three, by date",
            five_days,
            0,
            {{"2026-01-02", 11, 501}, {"2026-01-03", 12, 502}, {"2026-01-04", 13, 503}}},
           {"most frequent id and highest maximum",
            {{tomorrow, 4, 500}, {tomorrow + 3 * kHour, 7, 500}, {tomorrow + 6 * kHour, 5, 800}},
            0,
            {{"2026-01-02", 7, 500}}},
           {"a tie takes the lowest id",
            {{tomorrow, 4, 803}, {tomorrow + 3 * kHour, 4, 500}, {tomorrow + 6 * kHour, 4, 801},
             {tomorrow + 9 * kHour, 4, 500}, {tomorrow + 9 * kHour, 4, 801}},
            0,
            {{"2026-01-02", 4, 500}}},
           {"an entry without weather opens a day as clear sky", {{tomorrow, 3, std::nullopt}}, 0,
            {{"2026-01-02", 3, 800}}},
           {"an entry without weather counts as the day's icon so far",
            {{tomorrow, 3, 600}, {tomorrow + kHour, 3, std::nullopt}, {tomorrow + 2 * kHour, 3, 500}}, 0,
            {{"2026-01-02", 3, 600}}},
           // 23:00 UTC on the 1st is already the 2nd at UTC+2, and today is
           // the 1st there as well: it makes a day of its own.
           {"days follow the location's zone", {{kNoon + 11 * kHour, 8, 801}}, 2 * kHour, {{"2026-01-02", 8, 801}}},
       }) {
    ForecastData f = processForecast(list(c.entries), c.offset, at(kNoon));
    EXPECT_EQ(days(f), c.want) << c.name;
  }
}

TEST(ProcessForecast, TakesTheRangeOfTheNext24HoursBothEndsIncluded) {
  auto entries = list({{kNoon - 1, 40, 800, -40},
                       {kNoon, 10, 800, 5},
                       {kNoon + 12 * kHour, 14, 800, 2},
                       {kNoon + kDay, 12, 800, 1},
                       {kNoon + kDay + 1, 50, 800, -50}});
  ForecastData f = processForecast(entries, 0, at(kNoon));
  EXPECT_DOUBLE_EQ(f.Next24hHigh, 14);
  EXPECT_DOUBLE_EQ(f.Next24hLow, 1);

  // Everything today still gives the range, and nothing ahead gives 0 and 0.
  ForecastData today = processForecast(list({{kNoon + kHour, 9, 800, 3}}), 0, at(kNoon));
  EXPECT_TRUE(today.Daily.empty());
  EXPECT_DOUBLE_EQ(today.Next24hHigh, 9);
  EXPECT_DOUBLE_EQ(today.Next24hLow, 3);
  ForecastData none = processForecast(list({{kNoon - kHour, 9, 800, 3}}), 0, at(kNoon));
  EXPECT_DOUBLE_EQ(none.Next24hHigh, 0);
  EXPECT_DOUBLE_EQ(none.Next24hLow, 0);
}

TEST(Decode, ReadsTheDocumentsLikeAnOrdinaryJSONDecoder) {
  auto w = DecodeWeather(R"({"NAME":"Oslo","Weather":[{"id":500,"description":"light rain"}],
      "main":{"temp":21.5,"humidity":71},"wind":{"speed":3.6,"deg":225},"visibility":1e4,
      "timezone":3600,"dt":1767268800,"extra":{"ignored":[1,2]},"base":null})");
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->Name, "Oslo");
  ASSERT_EQ(w->Data.size(), 1u);
  EXPECT_EQ(w->Data[0].ID, 500);
  EXPECT_EQ(w->Data[0].Description, "light rain");
  EXPECT_DOUBLE_EQ(w->Main.Temp, 21.5);
  EXPECT_EQ(w->Main.Humidity, 71);
  EXPECT_EQ(w->Wind.Deg, 225);
  EXPECT_EQ(w->Visibility, 10000);
  EXPECT_EQ(w->Timezone, 3600);
  EXPECT_EQ(w->Base, "");

  auto f = DecodeForecast(R"({"cod":"200","list":[{"dt":1,"main":{"temp_max":3}},{"dt":2}]})");
  ASSERT_TRUE(f) << f.error().message;
  ASSERT_EQ(f->List.size(), 2u);
  EXPECT_DOUBLE_EQ(f->List[0].Main.TempMax, 3);

  for (const char* bad : {R"({"main":{"temp":"warm"}})", R"({"visibility":10.5})", R"({"weather":{}})", "[]",
                          R"({"weather":[{"id":800)", "<html>busy</html>", ""}) {
    EXPECT_FALSE(DecodeWeather(bad)) << bad;
  }
  EXPECT_FALSE(DecodeForecast(R"({"list":[{"dt":"soon"}]})"));
}

TEST(CompassDirection, NamesTheNearestEighthAndVariableOutsideTheCircle) {
  struct Case {
    int64_t deg;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{0, "N"},    {22, "N"},   {23, "NE"},  {67, "NE"}, {68, "E"},
                                         {135, "SE"}, {180, "S"},  {225, "SW"}, {270, "W"}, {337, "NW"},
                                         {338, "N"},  {360, "N"},  {-1, "Var"}, {361, "Var"}}) {
    Wind w;
    w.Deg = c.deg;
    EXPECT_EQ(w.CompassDirection(), c.want) << c.deg;
  }
}

TEST(ApplyURLOverrides, TakesOnlyBooleanValues) {
  Location base;
  base.Show.Wind = true;
  base.Show.Humidity = false;
  base.RoundTemp = false;
  struct Case {
    const char* key;
    const char* value;
    bool wind, humidity, round, forecast;
  };
  for (const auto& c : std::vector<Case>{
           {"weather_show_wind", "0", false, false, false, false},
           {"weather_show_wind", "False", false, false, false, false},
           {"weather_show_wind", "yes", true, false, false, false},
           {"weather_show_wind", "", true, false, false, false},
           {"weather_show_humidity", "true", true, true, false, false},
           {"weather_show_humidity", "T", true, true, false, false},
           {"weather_round_temperature", "1", true, false, true, false},
           {"weather_show_forecast", "TRUE", true, false, false, true},
           {"weather_show_forecast", "tRuE", true, false, false, false},
       }) {
    utils::Values v;
    v.Add(c.key, c.value);
    v.Add(c.key, "false");  // only the first value counts
    Location got = ApplyURLOverrides(v, base);
    EXPECT_EQ(got.Show.Wind, c.wind) << c.key << "=" << c.value;
    EXPECT_EQ(got.Show.Humidity, c.humidity) << c.key << "=" << c.value;
    EXPECT_EQ(got.RoundTemp, c.round) << c.key << "=" << c.value;
    EXPECT_EQ(got.ShowForecast, c.forecast) << c.key << "=" << c.value;
  }
  utils::Values all;
  for (const char* key : {"weather_show_wind_direction", "weather_show_visibility", "weather_show_temperature_range"})
    all.Add(key, "1");
  Location on = ApplyURLOverrides(all, base);
  EXPECT_TRUE(on.Show.WindDirection && on.Show.Visibility && on.Show.TemperatureRange);
}

TEST(LocationRotate, StepsThroughTheNamesAndStartsOverOutsideThem) {
  LocationRotate empty;
  EXPECT_EQ(empty.Next(0), (std::pair<int64_t, std::string>{0, ""}));

  LocationRotate one;
  one.Append("Home");
  one.Append("Home");
  for (int64_t p : {0, 1, -1, 5}) EXPECT_EQ(one.Next(p), (std::pair<int64_t, std::string>{0, "Home"})) << p;

  LocationRotate three;
  for (const char* n : {"Home", "Cabin", "home", "Cabin", "Office"}) three.Append(n);
  EXPECT_EQ(three.Names(), (std::vector<std::string>{"Home", "Cabin", "home", "Office"}));
  struct Case {
    int64_t from;
    int64_t to;
    const char* name;
  };
  for (const auto& c : std::vector<Case>{{0, 1, "Cabin"}, {1, 2, "home"}, {2, 3, "Office"}, {3, 0, "Home"},
                                         {-1, 0, "Home"}, {7, 0, "Home"}, {INT64_MAX, 0, "Home"}}) {
    EXPECT_EQ(three.Next(c.from), (std::pair<int64_t, std::string>{c.to, c.name})) << c.from;
  }
}

TEST(Redactor, HidesQueryValuesPasswordsAndTheKeyInEveryText) {
  Redactor r("https://user:pa55word@weather.example/v1/now?key=abcd1234&units=si#frag", "owm-key-1");
  EXPECT_EQ(r.URL(), "https://user:REDACTED@weather.example/v1/now?key=REDACTED&units=REDACTED#REDACTED");
  EXPECT_EQ(r("Get \"https://user:pa55word@weather.example/v1/now...\": refused abcd1234 owm-key-1 si"),
            "Get \"https://user:REDACTED@weather.example/v1/now...\": refused REDACTED REDACTED si");
  // Percent-encoded values are found in their decoded form too.
  Redactor enc("http://h/x?token=a%2Fb%2Fc");
  EXPECT_EQ(enc("echo a/b/c"), "echo REDACTED");
}

}  // namespace
}  // namespace tavlo::weather
