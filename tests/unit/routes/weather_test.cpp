// POST /weather over a weather service fed by the weather double.
#include "routes/weather.hpp"

#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "support/manual_clock.hpp"
#include "unit/templates/parts/dom.hpp"
#include "utils/log.hpp"
#include "weather_double/weather_double.hpp"

namespace tavlo::routes {
namespace {

using namespace std::chrono_literals;
using doubles::WeatherFault;

// Each test adds locations to cfg, starts their fetches on the service, which SetUp points at the
// double, and then lets post() call the handler directly, with no HTTP server in between. The
// service runs on the manual clock, so a refresh comes due when a test advances it.
class WeatherRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start leaves SetUp here with service still null; TearDown runs all the same, and
    // resetting a null pointer does nothing.
    ASSERT_TRUE(double_.Start());
    cfg.ImmichURL = "http://immich.invalid";
    cfg.ImmichAPIKey = "key";
    weather::Settings s;
    s.api_url = double_.BaseURL();
    s.timeout = 5s;
    service = std::make_unique<weather::Service>(s, clock);
  }
  void TearDown() override {
    // Cancelled before the service is destroyed, since the fetches were started with this context.
    ctx.Cancel();
    service.reset();
  }

  // Places named after the location, at made-up coordinates.
  config::WeatherLocation add(const std::string& name, double temp, bool is_default = false) {
    config::WeatherLocation loc;
    loc.Name = name;
    // The number of locations so far makes the latitude, so each place gets its own key in the
    // double: the first is "10,5", the second "11,5". Tests that inject faults rely on "10,5"
    // being the first location added.
    loc.Lat = std::to_string(cfg.Weather.Locations.size() + 10);
    loc.Lon = "5";
    loc.API = double_.Key();
    loc.Default = is_default;
    doubles::Place p;
    // The double reports another name than the configured one, so a card that shows "Home" must
    // have taken it from the configuration.
    p.name = name + " (reported)";
    p.temp = temp;
    // The place must be known to the double before the location is started, or the first fetch
    // would not find it.
    double_.SetPlace(loc.Lat + "," + loc.Lon, p);
    cfg.Weather.Locations.push_back(loc);
    // Once a default location was added the flag stays set, whatever is added after it.
    cfg.Weather.HasDefault = cfg.Weather.HasDefault || is_default;
    return loc;
  }

  void startAll() {
    for (const auto& loc : cfg.Weather.Locations) service->Start(ctx, loc);
    // The locations start together, so their order of registration is not settled here; tests that
    // depend on it start them one at a time. A failed assertion only leaves this helper, and the
    // test goes on.
    ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min, static_cast<int>(cfg.Weather.Locations.size())));
  }

  struct Answer {
    int status;
    std::string body;
  };
  Answer post(const utils::Values& form, const std::string& query = "") {
    // Built at the first post, so locations have to be added before it. A test that changes cfg
    // later resets store to have it built anew.
    if (!store) store = std::make_unique<config::ConfigStore>(cfg);
    auto handler = Weather(*store, testing::TestCommon(), service.get());
    server::Request req;
    req.method = "POST";
    req.path = "/weather";
    // No server parses this request, so the raw and the parsed forms are both filled in by hand
    // and must agree: target with query, body with form.
    req.target = "/weather" + (query.empty() ? "" : "?" + query);
    req.query = utils::ParseQuery(query);
    req.form = form;
    req.body = utils::EncodeQuery(form);
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    server::Response res;
    res.SetHeader("X-Request-Id", "0123456789abcdef");
    handler(req, res);
    return {res.status, res.body};
  }

  static utils::Values form(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    utils::Values v;
    for (const auto& [k, val] : pairs) v.Add(k, val);
    return v;
  }

  static std::string field(const std::string& html, const std::string& cls) {
    ::tavlo::testing::Dom dom(html);
    return dom.One("//*[" + ::tavlo::testing::ClassIs(cls) + "]").Text();
  }
  // Reads back the position the card carries, which the rotation tests send as weather_rotation
  // with their next request.
  static std::string position(const std::string& html) {
    return ::tavlo::testing::Dom(html).One("//div[" + ::tavlo::testing::ClassIs("weather") + "]").Attr("data-weather-position");
  }

  config::Config cfg = config::New();
  doubles::WeatherDouble double_;
  ::tavlo::testing::ManualClock clock;
  utils::Context ctx;
  // Declared after the clock and the context it works with, so it would be destroyed before them
  // even without the reset in TearDown.
  std::unique_ptr<weather::Service> service;
  std::unique_ptr<config::ConfigStore> store;
};

TEST_F(WeatherRoute, RotatesOverTheLocationsInRegistrationOrder) {
  // One location: always it, at position 0.
  add("Home", 20);
  startAll();
  // Neither a negative position nor one past the end is an error: with a single location any whole
  // number leads to position 0.
  for (const char* at : {"0", "1", "-4", "9"}) {
    auto a = post(form({{"weather", "rotate"}, {"weather_rotation", at}}));
    ASSERT_EQ(a.status, 200) << at;
    EXPECT_EQ(field(a.body, "weather--location"), "Home");
    EXPECT_EQ(position(a.body), "0");
  }
}

TEST_F(WeatherRoute, RotatesOverThreeLocations) {
  // Registered one after the other, so that the order is known.
  for (const auto& [name, temp] : std::vector<std::pair<std::string, double>>{{"home", 1}, {"cabin", 2}, {"office", 3}}) {
    service->Start(ctx, add(name, temp));
    // Settling with 1, then 2, then 3 locations lets each one register before the next is started.
    ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min, static_cast<int>(cfg.Weather.Locations.size())));
  }
  std::string at = "0";  // no card on screen yet
  // Each answer's position is the next request's input: 0 gives Cabin at 1, 1 gives Office at 2,
  // and 2 wraps round to Home at 0. The names are registered in lower case but shown with a
  // capital.
  for (const auto& [name, pos] : std::vector<std::pair<std::string, std::string>>{
           {"Cabin", "1"}, {"Office", "2"}, {"Home", "0"}, {"Cabin", "1"}}) {
    auto a = post(form({{"weather", "rotate"}, {"weather_rotation", at}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(field(a.body, "weather--location"), name);
    EXPECT_EQ(position(a.body), pos);
    at = position(a.body);
  }
}

TEST_F(WeatherRoute, RotationPassesOverALocationWithoutData) {
  std::vector<std::string> names = {"home", "broken", "office"};
  for (const auto& name : names) {
    config::WeatherLocation loc = add(name, 5);
    // Injected before the start, so that not even the first fetch succeeds and the location never
    // has data.
    if (name == "broken") double_.Inject(loc.Lat + "," + loc.Lon, WeatherFault::Status(500));
    service->Start(ctx, loc);
    ASSERT_TRUE(clock.SettleBefore(clock.Start() + 1min, static_cast<int>(cfg.Weather.Locations.size())));
  }
  std::string at = "0";
  // From 0 the next place would be 1, which is broken, so Office at 2 answers; from 2 it wraps to
  // Home at 0, and then 1 is passed over again. The broken location keeps its number, so Office
  // stays at 2 and does not move up to 1.
  for (const auto& [name, pos] : std::vector<std::pair<std::string, std::string>>{
           {"Office", "2"}, {"Home", "0"}, {"Office", "2"}}) {
    auto a = post(form({{"weather", "rotate"}, {"weather_rotation", at}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(field(a.body, "weather--location"), name);
    EXPECT_EQ(position(a.body), pos);
    at = position(a.body);
  }
  // Asked by name it has nothing to show.
  EXPECT_EQ(post(form({{"weather", "broken"}})).status, 204);
}

TEST_F(WeatherRoute, AnswersNoCardAtOnceWhenThereIsNothingToShow) {
  add("Home", 20);
  startAll();
  struct Case {
    const char* name;
    utils::Values form;
    const char* warning;
  };
  // "2a" shows that the whole value must be a number, not just its start, and the twenty digits do
  // not fit in 64 bits. Both must end in a warning and a 204, not in an exception.
  for (const auto& c : std::vector<Case>{
           {"unknown location", form({{"weather", "Atlantis"}}), "weather data fetch attempt failed"},
           {"no location, no default", form({}), "No weather location provided and no default set"},
           {"rotation without position", form({{"weather", "rotate"}}), "Could not parse weather location position"},
           {"rotation at a word", form({{"weather", "rotate"}, {"weather_rotation", "2a"}}),
            "Could not parse weather location position"},
           {"rotation beyond any number", form({{"weather", "rotate"}, {"weather_rotation", "99999999999999999999"}}),
            "Could not parse weather location position"},
       }) {
    // A new capture for each case, so that the count below sees only this request's entries.
    log::Capture logs;
    auto a = post(c.form);
    EXPECT_EQ(a.status, 204) << c.name;
    EXPECT_TRUE(a.body.empty()) << c.name;
    EXPECT_TRUE(logs.Has(log::Level::Warn, c.warning)) << c.name;
    // Nothing was waited for: one read, not three.
    int reads = 0;
    // The comparison adds 1 for a match and 0 otherwise. A handler that retried an unknown
    // location would log this message several times.
    for (const auto& e : logs.Entries()) reads += e.message == "weather data fetch attempt failed";
    EXPECT_LE(reads, 1) << c.name;
  }
}

TEST_F(WeatherRoute, ShowsTheDefaultLocationAndThePagesDisplaySwitches) {
  add("Home", 20);
  add("Cabin", 12.5, true);
  startAll();
  // With no location named the default answers, although Home was registered first.
  auto a = post(form({}));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(field(a.body, "weather--location"), "Cabin");
  EXPECT_EQ(field(a.body, "weather--temp--value"), "12.5°");
  EXPECT_EQ(::tavlo::testing::Dom(a.body).WithClass("weather--humidity").size(), 0u);

  // Form values come before the URL's, and the names compare without case.
  auto b = post(form({{"weather", "HOME"}, {"weather_show_humidity", "true"}}), "weather=Cabin&weather_round_temperature=1");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(field(b.body, "weather--location"), "Home");
  // add() sets only the name and the temperature, so the 71 is the double's own value.
  EXPECT_EQ(field(b.body, "weather--humidity--value"), "71%");

  cfg.Tavlo.DisableURLQueries = true;
  // The next post must build a new store, or the handler would go on with the one made before the
  // switch was changed.
  store.reset();
  auto c = post(form({{"weather", "Home"}, {"weather_show_humidity", "true"}}));
  ASSERT_EQ(c.status, 200);
  EXPECT_EQ(::tavlo::testing::Dom(c.body).WithClass("weather--humidity").size(), 0u);
}

TEST_F(WeatherRoute, FaultsOfTheServiceLeaveTheLastGoodCard) {
  add("Home", 18.5);
  startAll();
  auto elapsed = 0min;
  for (auto fault : {WeatherFault::Status(401), WeatherFault::Status(500), WeatherFault::Malformed()}) {
    // Drops the previous round's fault, so that each round tests one kind alone.
    double_.ClearFaults();
    double_.Inject("10,5", fault);
    int asked = double_.Count("10,5", "weather");
    elapsed += 10min;
    clock.Advance(10min);
    // The clock already stands at elapsed, so the limit lies one minute past it: 11 minutes after
    // the start in the first round, 21 in the second.
    ASSERT_TRUE(clock.SettleBefore(clock.Start() + elapsed + 1min));
    // Proves that a refresh was tried and met the fault. Without this the old temperature below
    // could simply mean that nothing was fetched.
    EXPECT_EQ(double_.Count("10,5", "weather"), asked + 1);
    auto a = post(form({{"weather", "Home"}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(field(a.body, "weather--temp--value"), "18.5°");
  }
}

TEST_F(WeatherRoute, WaitsForAFirstFetchThatIsStillRunning) {
  add("Home", 16);
  // The first answer takes a moment; the page asks meanwhile and gets the card when it comes.
  double_.Inject("10,5", WeatherFault::Slow(1500ms).On("weather").Times(1));
  // Started directly and not through startAll(), which would settle the first fetch before the
  // page could ask.
  service->Start(ctx, cfg.Weather.Locations[0]);
  // The post must come while the fetch is under way, so the test first waits until the double has
  // counted its request.
  ASSERT_TRUE(double_.WaitForCount("10,5", "weather", 1, 20s));
  auto a = post(form({{"weather", "Home"}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(field(a.body, "weather--temp--value"), "16°");
}

}  // namespace
}  // namespace tavlo::routes
