// The weather card: its numbers, names, extra values, forecast days and glyphs.
#include <gtest/gtest.h>

#include "dom.hpp"
#include "templates/partials/weather.hpp"

namespace tavlo::partials {
namespace {

using testing::ClassIs;
using testing::Dom;

// The shared fixture: a metric location with one condition, three forecast days and every display
// switch left alone. Several numbers sit next to an edge: 21.46 shows one decimal as 21.5 but
// rounds to 21, and a visibility of 9999 is one below the value where the text changes form.
weather::Location oslo() {
  weather::Location loc;
  loc.Name = "home";
  loc.Unit = "metric";
  // Location has a Name of its own that hides the one in its Weather base. The cast reaches the
  // reported name; without it this line would overwrite the configured "home".
  static_cast<weather::Weather&>(loc).Name = "Oslo";
  loc.Data.push_back({"Rain", "light rain", "10d", 500});
  loc.Main.Temp = 21.46;
  loc.Main.Humidity = 71;
  loc.Wind.Speed = 3.6;
  loc.Wind.Deg = 225;
  loc.Visibility = 9999;
  // Friday 2, Saturday 3 and Sunday 4 January 2026.
  for (int d : {2, 3, 4}) {
    weather::DailySummary day;
    // A local day carries no time zone, so the weekday is the same on whatever machine the test
    // runs.
    day.Date = date::local_days(date::year(2026) / 1 / d);
    // Gives 12, 13 and 14 degrees, which the forecast test expects again as 12 + i.
    day.MaxTemp = 10.0 + d;
    // Only the middle day has a snow code. That lets the forecast test look for the snow glyph,
    // which neither the current rain nor the other two days would draw.
    day.WeatherIcon = d == 3 ? 601 : 800;
    loc.Forecast.Daily.push_back(day);
  }
  loc.Forecast.Next24hHigh = 23.04;
  loc.Forecast.Next24hLow = -0.04;
  return loc;
}

std::string card(const weather::Location& loc, int64_t position = 0, std::string_view lang = "en_GB") {
  html::Writer w;
  EXPECT_TRUE(WeatherLocation(w, position, lang, loc));
  return w.take();
}

std::string text(const Dom& dom, const std::string& cls) { return dom.One("//*[" + ClassIs(cls) + "]").Text(); }

TEST(WeatherFormat, TemperaturesAndWindSpeeds) {
  struct Case {
    bool round;
    double value;
    const char* want;
  };
  // Without rounding, one decimal is kept and a final .0 is dropped: 21.04 becomes 21.0 and then
  // 21. The minus sign survives, so -0.04 reads -0, and -3.25, which a double holds exactly, goes
  // to the even digit as -3.2. With rounding, halves go away from zero (-2.5 gives -3) and -0.4
  // loses its sign.
  for (const auto& c : std::vector<Case>{{false, 21.46, "21.5"},
                                         {false, 21.04, "21"},
                                         {false, 20, "20"},
                                         {false, 21.0, "21"},
                                         {false, -0.04, "-0"},
                                         {false, -3.25, "-3.2"},
                                         {true, 21.5, "22"},
                                         {true, -2.5, "-3"},
                                         {true, 21.4, "21"},
                                         {true, -0.4, "0"}}) {
    EXPECT_EQ(formatTemp(c.round, c.value), c.want) << c.value << (c.round ? " rounded" : "");
  }
  // Wind speeds keep up to two decimals and lose trailing zeros: 3.456 gives 3.46, 3.10 gives 3.1
  // and 4 stays without a point.
  for (const auto& [value, want] : std::vector<std::pair<double, const char*>>{
           {3.10, "3.1"}, {3.456, "3.46"}, {4, "4"}, {0, "0"}, {12.5, "12.5"}}) {
    EXPECT_EQ(formatWind(value), want) << value;
  }
}

TEST(WeatherCard, ShowsTheConfiguredNameInTitleCaseOrTheReportedOne) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // Title case also lowers the rest of each word and handles letters outside ASCII, as in ÉCOLE. A
  // configured name ending in -api selects the reported name instead. That ending is matched in
  // lower case only, so home-API counts as an ordinary name and comes out as Home-Api.
  for (const auto& c : std::vector<Case>{{"new york", "New York"},
                                         {"NEW YORK", "New York"},
                                         {"tromsø hamn", "Tromsø Hamn"},
                                         {"ÉCOLE", "École"},
                                         {"home-api", "Oslo"},
                                         {"home-API", "Home-Api"}}) {
    weather::Location loc = oslo();
    loc.Name = c.name;
    Dom dom(card(loc));
    EXPECT_EQ(text(dom, "weather--location"), c.shown) << c.name;
  }
}

TEST(WeatherCard, CarriesItsPositionTemperatureAndCondition) {
  std::string html = card(oslo(), 2);
  Dom dom(html);
  // The card is only a fragment. Parsing it puts html and body around it, hence the full path to
  // its outer div.
  auto root = dom.One("/html/body/div");
  EXPECT_TRUE(root.HasClass("weather"));
  EXPECT_EQ(root.Attr("data-weather-position"), "2");
  EXPECT_EQ(text(dom, "weather--temp--value"), "21.5°");
  EXPECT_EQ(text(dom, "weather--description--value"), "light rain");
  EXPECT_NE(html.find("<!-- rain --> <svg"), std::string::npos);
  // Without switches: no extra values and no forecast.
  for (const char* cls : {"weather--humidity", "weather--wind", "weather--visibility", "weather--temperature-range",
                          "weather--forecast"}) {
    EXPECT_EQ(dom.WithClass(cls).size(), 0u) << cls;
  }
  // Markup in a reported name or description stays text.
  weather::Location hostile = oslo();
  // The -api ending is what brings the reported name onto the card. With an ordinary configured
  // name the markup below would not be printed and the checks would prove nothing about it.
  hostile.Name = "x-api";
  static_cast<weather::Weather&>(hostile).Name = "<b>Oslo</b>";
  hostile.Data[0].Description = "<script>alert(1)</script>";
  std::string escaped = card(hostile);
  EXPECT_EQ(escaped.find("<script>"), std::string::npos);
  EXPECT_EQ(escaped.find("<b>"), std::string::npos);
  // Reading the tags back as text shows that they were escaped and not simply removed.
  EXPECT_EQ(text(Dom(escaped), "weather--location"), "<b>Oslo</b>");
}

TEST(WeatherCard, ExtraValuesFollowTheSwitches) {
  weather::Location loc = oslo();
  // With the direction switch off only the degrees are missing; the compass point stays, and 225
  // degrees is SW.
  loc.Show = {.Humidity = true, .Wind = true, .WindDirection = false, .Visibility = true, .TemperatureRange = true};
  Dom dom(card(loc));
  EXPECT_EQ(text(dom, "weather--humidity--value"), "71%");
  EXPECT_EQ(text(dom, "weather--wind--value"), "SW|3.6m/s");
  EXPECT_EQ(text(dom, "weather--visibility--value"), "9999m");
  EXPECT_EQ(text(dom, "weather--temperature-range--value"), "23° | -0°");
  EXPECT_EQ(dom.Count("//*[" + ClassIs("weather--stats") + "]/div"), 5u);

  loc.Show.WindDirection = true;
  // The capital letter shows that the unit is compared without regard to case. Only the unit's
  // label changes: the speed remains 3.6 and isn't converted.
  loc.Unit = "Imperial";
  // The first value shown as 10km+; the 9999 used before is still written out in metres.
  loc.Visibility = 10000;
  Dom more(card(loc));
  EXPECT_EQ(text(more, "weather--wind--value"), "225°| SW|3.6mph");
  EXPECT_EQ(text(more, "weather--visibility--value"), "10km+");
  std::string html = card(loc);
  EXPECT_NE(html.find("<!-- wind --> <svg"), std::string::npos);

  // The range needs the forecast's days.
  loc.Forecast.Daily.clear();
  // The switch and both range temperatures are still set at this point, so the empty day list
  // alone removes the element.
  EXPECT_EQ(Dom(card(loc)).WithClass("weather--temperature-range").size(), 0u);
}

TEST(WeatherCard, ForecastDaysWithLocalWeekdayNames) {
  weather::Location loc = oslo();
  loc.ShowForecast = true;
  loc.RoundTemp = true;
  struct Case {
    const char* lang;
    std::vector<std::string> days;
  };
  // The same three dates are drawn in two languages, so only the weekday names may differ between
  // the rows.
  for (const auto& c : std::vector<Case>{{"en_GB", {"Fri", "Sat", "Sun"}}, {"de_DE", {"Fr", "Sa", "So"}}}) {
    Dom dom(card(loc, 0, c.lang));
    auto items = dom.All("//*[" + ClassIs("weather--forecast") + "]/div");
    ASSERT_EQ(items.size(), 3u) << c.lang;
    for (size_t i = 0; i < items.size(); ++i) {
      auto parts = items[i].Children();
      // The weekday is read from the first part and the day's maximum from the last. This must
      // stop the test on a wrong count, since the lines below index into the list.
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(parts[0].Text(), c.days[i]) << c.lang;
      EXPECT_EQ(parts[2].Text(), std::to_string(12 + i) + "°") << c.lang;
    }
  }
  std::string html = card(loc);
  EXPECT_NE(html.find("<!-- snow --> <svg"), std::string::npos);
  // The rounding switch also applies to the current temperature: 21.46 is 21 here, where the card
  // without it shows 21.5.
  EXPECT_EQ(text(Dom(html), "weather--temp--value"), "21°");
}

TEST(WeatherIcon, NamesTheConditionGroup) {
  struct Case {
    int64_t id;
    const char* comment;
    const char* view_box;
  };
  // Most groups are probed at two of their codes, and neighbours show where one ends: 761 is fog
  // but 762 is volcano. Sun is the fallback for 0 and other unmatched codes. 203 lies between two
  // thunderstorm codes and still gives sun, so that group is not one plain range from 200 to 232.
  for (const auto& c : std::vector<Case>{{200, "thunder storm", "0 0 512 512"}, {232, "thunder storm", "0 0 512 512"},
                                         {300, "rain", "0 0 512 512"},          {531, "rain", "0 0 512 512"},
                                         {600, "snow", "0 0 448 512"},          {622, "snow", "0 0 448 512"},
                                         {701, "fog", "0 0 640 512"},           {761, "fog", "0 0 640 512"},
                                         {762, "volcano", "0 0 512 512"},       {771, "wind", "0 0 512 512"},
                                         {781, "tornado", "0 0 448 512"},       {801, "cloud", "0 0 640 512"},
                                         {804, "cloud", "0 0 640 512"},         {800, "sun", "0 0 512 512"},
                                         {203, "sun", "0 0 512 512"},           {0, "sun", "0 0 512 512"}}) {
    html::Writer w;
    weatherIcon(w, c.id);
    std::string html = w.take();
    // The comment is checked on the raw markup and has to open it; the parsed page is then used
    // for the drawing itself.
    EXPECT_EQ(html.rfind(std::string("<!-- ") + c.comment + " --> <svg", 0), 0u) << c.id << ": " << html.substr(0, 40);
    // Names are looked up in lower case in the parsed page, here viewbox and further down
    // clippath, however the markup spells them.
    EXPECT_EQ(Dom(html).One("//svg").Attr("viewbox"), c.view_box) << c.id;
  }
  html::Writer w;
  weatherIcon(w, 800);
  Dom sun(w.take());
  EXPECT_EQ(sun.One("//clippath").Attr("id"), "a");
  EXPECT_EQ(sun.One("//g").Attr("fill"), "#fff");
}

}  // namespace
}  // namespace tavlo::partials
