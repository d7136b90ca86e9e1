// The weather seen through the real binary: one refresh task per configured
// location from start-up on, the default location on the slideshow page, and
// a weather service that is dead or slow never holding up a page or the exit.
#include <gtest/gtest.h>

#include <chrono>

#include "integration/page_reader.hpp"
#include "integration/tavlo_process.hpp"
#include "support/loopback.hpp"
#include "weather_double/weather_double.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
using doubles::WeatherDouble;
using doubles::WeatherFault;
using Texts = std::vector<std::string>;

std::string locations(const std::string& key) {
  return "weather:\n"
         "  locations:\n"
         "    - {name: ' Home ', lat: '59.91', lon: '10.75', api: '" + key + "', unit: metric, forecast: true}\n"
         "    - {name: Cabin, lat: '61.1', lon: '8.2', api: '" + key + "', default: true}\n";
}

httplib::Result postWeather(httplib::Client& cli, const std::string& form) {
  return cli.Post("/weather", {{"tavlo-version", TAVLO_VERSION}}, form, "application/x-www-form-urlencoded");
}

TEST(Weather, StartUpFetchesEveryLocationAndThePageGetsTheDefault) {
  WeatherDouble weather;
  ASSERT_TRUE(weather.Start());
  doubles::Place cabin;
  cabin.name = "Lom";
  cabin.temp = -4.5;
  weather.SetPlace("61.1,8.2", cabin);
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig(locations(weather.Key())),
                      .env = {{"TAVLO_WEATHER_API_URL", weather.BaseURL()}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  for (const char* place : {"59.91,10.75", "61.1,8.2"}) {
    EXPECT_TRUE(weather.WaitForCount(place, "weather", 1, 20s)) << place;
    EXPECT_TRUE(weather.WaitForCount(place, "forecast", 1, 20s)) << place;
  }
  auto cli = tavlo.Client();

  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  PageReader reader(page->body);
  EXPECT_EQ(reader.Values("//input[@class='tavlo-param'][@name='weather']/@value"), (Texts{"Cabin"}));
  EXPECT_EQ(reader.Count("//section[@id='clock-weather-container']//div[@id='weather-container']"), 1);

  // The page's own choice stays, with its name as the URL builder offers it.
  auto home = postWeather(cli, "weather=Home");
  ASSERT_TRUE(home);
  ASSERT_EQ(home->status, 200) << tavlo.Stderr();
  PageReader card(home->body);
  EXPECT_EQ(card.Values("//div[@class='weather--location']"), (Texts{"Home"}));
  EXPECT_EQ(card.Count("//div[@class='weather--forecast--item']"), 3);

  auto by_default = postWeather(cli, "");
  ASSERT_TRUE(by_default);
  ASSERT_EQ(by_default->status, 200);
  EXPECT_EQ(PageReader(by_default->body).Values("//div[@class='weather--temp--value']"), (Texts{"-4.5°"}));
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Weather, ADeadOrSlowServiceNeverHoldsUpThePageOrTheExit) {
  WeatherDouble slow;
  ASSERT_TRUE(slow.Start());
  slow.Inject("*", WeatherFault::Slow(120s));
  struct Case {
    const char* name;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{{"nothing listens", "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())},
                                         {"answers after two minutes", slow.BaseURL()}}) {
    SCOPED_TRACE(c.name);
    TavloProcess tavlo({.config = TavloProcess::MinimalConfig(locations("key") + "tavlo:\n  http_timeout: 2\n"),
                        .env = {{"TAVLO_WEATHER_API_URL", c.url}}});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    auto cli = tavlo.Client();
    auto page = cli.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // No card to show: nothing to swap, and the box keeps what it had.
    auto card = postWeather(cli, "weather=Home");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, 204);
    auto unknown = postWeather(cli, "weather=Atlantis");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 204);
    // The refresh tasks end with the process, in the middle of a fetch too.
    EXPECT_EQ(tavlo.Stop(std::chrono::seconds(15)), 0) << tavlo.Stderr();
  }
}

}  // namespace
}  // namespace tavlo::testing
