/*
 * Checks how ConfigWithOverrides lays the values of a request over a loaded configuration. The
 * tests start from base(), fill a RequestInput by hand, pass the merged values as the first
 * argument and the input itself as the second, and then compare fields of the changed Config.
 * Query and form texts go through parseQuery, while JSON bodies are parsed by nlohmann and reach
 * the call only through the input. The table tests flatten the fields they look at into one
 * string, so that a row can state its whole result as text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

// Splits at '&' and then at the first '=', so "a=b=c" gives the value "b=c". Nothing is
// percent-decoded, which is why the row with tag=a%2Fb expects the same text back. Repeated keys
// are added one by one in their order.
utils::Values parseQuery(const std::string& q) {
  utils::Values v;
  size_t start = 0;
  // The <= lets a trailing '&' through: start then equals q.size(), substr gives "", and a pair of
  // empty key and empty value is added. An empty query never enters the loop and yields no values.
  while (start <= q.size() && !q.empty()) {
    size_t amp = q.find('&', start);
    std::string part = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = part.find('=');
    // Without a '=', eq is npos, so substr takes the whole part as the key and the value is empty.
    v.Add(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return v;
}

// Puts something into each list that a request may clear, replace or filter, so that a change
// shows. Fields not set here, such as the Duration of 60 that later tests expect, come from New().
Config base() {
  Config c = New();
  c.ImmichURL = "http://immich";
  c.ImmichAPIKey = "k";
  c.ImmichUsersAPIKeys = {{"default", "k"}, {"alice", "ka"}};
  c.Albums = {"a", "b"};
  c.Tags = {"t"};
  c.Dates = {"today"};
  c.ExcludedPeople = {"ex1"};
  c.ExcludedAlbums = {"exa"};
  // Two filters share a name and the third differs only in case. The row raw_filter=Holiday
  // expects id1|id3, so a name selects each filter that carries it, and case counts.
  c.RawFilters = {{"id1", "Holiday", "", true, "{}"}, {"id2", "holiday", "", true, "{}"},
                  {"id3", "Holiday", "", true, "{}"}};
  return c;
}

// The separator is written only once s holds text, so a leading empty element leaves no trace:
// {"", "x"} gives "x", and {} and {""} both give "".
std::string join(const Texts& l) {
  std::string s;
  for (const auto& e : l) s += (s.empty() ? "" : "|") + e;
  return s;
}

// Keeps the order of the filters and marks those with QueryOnly, so a row can tell a filter that
// was kept but flagged, id1(q), from one the request selected, id1.
std::string rawFilterIDs(const Config& c) {
  std::string s;
  for (const auto& f : c.RawFilters) s += (s.empty() ? "" : "|") + f.ID + (f.QueryOnly ? "(q)" : "");
  return s;
}

// The rows show two kinds of keys. Those that choose pictures, such as person, rating, memories
// and raw_filter, drop the configured albums, dates, tags and filters, even with an empty value as
// in "person=". A display key such as show_time leaves the sources in place but marks the raw
// filters as query-only.
TEST(ConfigWithOverrides, QueryOverrides) {
  struct Case {
    std::string query;
    std::function<std::string(const Config&)> get;
    std::string want;
  };
  // Prints all the sources together, so that a row checks what was cleared as well as what was
  // set. A rating of -1 is what the rows expect when the request gives none.
  auto sources = [](const Config& c) {
    return fmt::format("people={} albums={} dates={} tags={} timelines={} rating={} memories={} raw={}", join(c.People),
                       join(c.Albums), join(c.Dates), join(c.Tags), join(c.Timelines), c.Rating, c.Memories,
                       rawFilterIDs(c));
  };
  // Some rows depend on base(): exclude_person=Y replaces the configured ex1 instead of joining
  // it, and exclude_album=b takes b out of a|b without clearing the rest. An out-of-range
  // filter_newest of 5000 is lowered to 1000, not refused.
  std::vector<Case> cases = {
      {"person=X", sources, "people=X albums= dates= tags= timelines= rating=-1 memories=false raw="},
      {"rating=4", sources, "people= albums= dates= tags= timelines= rating=4 memories=false raw="},
      {"memories=true", sources, "people= albums= dates= tags= timelines= rating=-1 memories=true raw="},
      {"person=", sources, "people= albums= dates= tags= timelines= rating=-1 memories=false raw="},
      {"person=X&person=Y", [](const Config& c) { return join(c.People); }, "X|Y"},
      {"raw_filter=Holiday", rawFilterIDs, "id1|id3"},
      {"raw_filter=Holiday&raw_filter=Holiday", rawFilterIDs, "id1|id3|id1|id3"},
      {"raw_filter=none&person=X", sources, "people=X albums= dates= tags= timelines= rating=-1 memories=false raw="},
      {"raw_filter=unknown", sources, "people= albums= dates= tags= timelines= rating=-1 memories=false raw="},
      {"show_time=true", sources, "people= albums=a|b dates=today tags=t timelines= rating=-1 memories=false raw=id1(q)|id2(q)|id3(q)"},
      {"excluded_people=none", [](const Config& c) { return join(c.ExcludedPeople); }, ""},
      {"excluded_people=none&exclude_person=Y", [](const Config& c) { return join(c.ExcludedPeople); }, "Y"},
      {"exclude_person=Y", [](const Config& c) { return join(c.ExcludedPeople); }, "Y"},
      {"excluded_album=none", [](const Config& c) { return join(c.ExcludedAlbums); }, ""},
      {"exclude_album=b", [](const Config& c) { return join(c.Albums); }, "a"},
      {"theme=Bubble&tag=a%2Fb", [](const Config& c) { return c.Theme + " " + join(c.Tags); }, "Bubble a%2Fb"},
      {"filter_newest=5000", [](const Config& c) { return std::to_string(c.FilterNewest); }, "1000"},
      {"timeline=alice&timeline=bob", [](const Config& c) { return join(c.Timelines); }, "alice"},
      {"more_info_show_qr_code=false&image_location_hide_city=1&rotation_interval=30",
       [](const Config& c) {
         // fmt prints a bool as true or false, so the expected "true" proves that the text "1" is
         // accepted for a switch.
         return fmt::format("{} {} {}", c.MoreInfo.Show.QRCode, c.ImageLocation.HideCity, c.Weather.RotationInterval);
       },
       "false true 30"},
      {"client_width=1920&client_height=1080&client_time=2024-01-01T10:00:00Z",
       [](const Config& c) { return fmt::format("{}x{} {}", c.ClientData.Width, c.ClientData.Height, c.ClientData.ClientTime); },
       "1920x1080 2024-01-01T10:00:00Z"},
      {"user=bob", [](const Config& c) { return join(c.URLParamUsers); }, "bob"},
      {"duration=", [](const Config& c) { return std::to_string(c.Duration); }, "0"},
      {"history=a:1", [](const Config& c) { return join(c.History); }, ""},  // form only
      {"frame_padding=1&frame_padding=2", [](const Config& c) { return fmt::format("{}", fmt::join(c.FramePadding, ",")); },
       "1,2"},
      {"fade_transition_duration=0.5", [](const Config& c) { return fmt::format("{}", c.FadeTransitionDuration); }, "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Config cfg = base();
    RequestInput in;
    in.query = parseQuery(c.query);
    auto st = cfg.ConfigWithOverrides(in.query, in);
    // ASSERT leaves the whole test at the first refused query, since the fields would mean nothing
    // then. A wrong value below only fails its own row, and the trace names the query.
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(c.get(cfg), c.want);
  }
}

TEST(ConfigWithOverrides, UnknownRawFilterWarns) {
  Config cfg = base();
  // The capture must exist before the call, so that it is in place when the warning is logged. The
  // request itself still succeeds.
  log::Capture cap;
  RequestInput in;
  in.query = parseQuery("raw_filter=unknown");
  ASSERT_TRUE(cfg.ConfigWithOverrides(in.query, in));
  EXPECT_TRUE(cap.Has(log::Level::Warn, "No Raw filters found with"));
}

// Covers words that are no number or switch, and also well-formed numbers too large for their
// setting: -1e39 lies beyond the float range of about 3.4e38. One bad element, the x after 1,
// fails the whole list.
TEST(ConfigWithOverrides, ValuesThatDoNotParseFailTheRequest) {
  for (const char* q : {"duration=abc", "show_time=maybe", "rating=four", "frame_padding=1&frame_padding=x",
                        "rating=1e300", "fade_transition_duration=-1e39"}) {
    SCOPED_TRACE(q);
    Config cfg = base();
    RequestInput in;
    in.query = parseQuery(q);
    EXPECT_FALSE(cfg.ConfigWithOverrides(in.query, in));
  }
}

// Readable numbers outside their range are accepted and corrected, not refused. Most settings move
// to the nearest bound, as -7 becomes 0 and 1000 becomes 100, but a client size that is out of
// range becomes 0.
TEST(ConfigWithOverrides, NumbersFromClientsAreKeptInRange) {
  struct Case {
    const char* name;
    RequestInput::Body body;
    const char* values;  // a query text, or a JSON body
    std::function<std::string(const Config&)> get;
    std::string want;
  };
  auto size = [](const Config& c) { return fmt::format("{}x{}", c.ClientData.Width, c.ClientData.Height); };
  const std::vector<Case> cases = {
      // Narrowed to int, 4294967297 became 1: pictures of one pixel.
      {"a size beyond every screen is none", RequestInput::Body::Form, "client_width=4294967297&client_height=4294967297",
       size, "0x0"},
      {"the largest size", RequestInput::Body::Form, "client_width=16384&client_height=1", size, "16384x1"},
      {"one past it", RequestInput::Body::Form, "client_width=16385&client_height=-1", size, "0x0"},
      {"a size in a JSON body", RequestInput::Body::JSON, R"({"ClientData":{"client_width":99999,"client_height":720}})",
       size, "0x720"},
      {"the loop delay", RequestInput::Body::Form, "live_photo_loop_delay=9223372036854775807",
       [](const Config& c) { return std::to_string(c.LivePhotoLoopDelay); }, "3600"},
      {"the burn-in interval", RequestInput::Body::Form, "burn_in_interval=-7",
       [](const Config& c) { return std::to_string(c.BurnInInterval); }, "0"},
      {"the font size", RequestInput::Body::Form, "font_size=9223372036854775807",
       [](const Config& c) { return std::to_string(c.FontSize); }, "1000"},
      {"the blur", RequestInput::Body::Form, "background_blur_amount=1000",
       [](const Config& c) { return std::to_string(c.BackgroundBlurAmount); }, "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = base();
    RequestInput in;
    in.method = "POST";
    in.body = c.body;
    // Only the field that belongs to the body kind is filled. In the JSON row in.form stays empty,
    // so the call gets no merged values and the 720 can only come from in.json.
    if (c.body == RequestInput::Body::JSON) {
      in.json = nlohmann::json::parse(c.values);
    } else {
      in.form = parseQuery(c.values);
    }
    ASSERT_TRUE(cfg.ConfigWithOverrides(in.form, in));
    EXPECT_EQ(c.get(cfg), c.want);
  }
  // With the URL queries off, the client data is still bounded.
  Config locked = base();
  locked.Tavlo.DisableURLQueries = true;
  RequestInput in;
  in.method = "POST";
  in.body = RequestInput::Body::Form;
  in.form = parseQuery("client_width=4294967297&client_height=800");
  ASSERT_TRUE(locked.ConfigWithOverrides(in.form, in));
  // Each side is judged by itself: the oversized width becomes 0 while the height of 800 is kept.
  EXPECT_EQ(size(locked), "0x800");
}

// 9223372036854775808 is one more than an int64_t can hold, so it marks the first refused value.
// The framePadding body shows that numbers inside a list are checked too.
TEST(ConfigWithOverrides, AJSONNumberBeyondTheSignedRangeIsRefused) {
  // nlohmann keeps it unsigned; read as int64_t it became -1.
  for (const char* body : {R"({"duration":18446744073709551615})", R"({"duration":9223372036854775808})",
                           R"({"framePadding":[1,18446744073709551615]})"}) {
    SCOPED_TRACE(body);
    Config cfg = base();
    RequestInput in;
    in.method = "POST";
    in.body = RequestInput::Body::JSON;
    in.json = nlohmann::json::parse(body);
    auto st = cfg.ConfigWithOverrides({}, in);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().status, 400);
    // A refused body must leave the duration at its old value.
    EXPECT_EQ(cfg.Duration, 60);
  }
  Config cfg = base();
  RequestInput in;
  in.method = "POST";
  in.body = RequestInput::Body::JSON;
  // The largest int64_t must still be accepted, which fixes the limit from the other side.
  in.json = nlohmann::json::parse(R"({"duration":9223372036854775807})");
  EXPECT_TRUE(cfg.ConfigWithOverrides({}, in));
}

TEST(ConfigWithOverrides, FormBodyBindsFormAndQueryValues) {
  Config cfg = base();
  RequestInput in;
  in.method = "POST";
  in.query = parseQuery("person=Q&duration=5");
  in.form = parseQuery("history=a:u&history=*b:u&person=F&client_width=800");
  in.body = RequestInput::Body::Form;
  // Starts from the query and appends the form values, so a key present in both, such as person,
  // holds Q and then F.
  utils::Values merged = in.query;
  for (const auto& [k, vs] : in.form.items) {
    for (const auto& v : vs) merged.Add(k, v);
  }
  ASSERT_TRUE(cfg.ConfigWithOverrides(merged, in));
  EXPECT_EQ(cfg.History, (Texts{"a:u", "*b:u"}));
  // The expected order is F before Q although merged holds them the other way round, so People
  // does not simply follow the order of adding.
  EXPECT_EQ(cfg.People, (Texts{"F", "Q"}));
  EXPECT_EQ(cfg.Duration, 5);
  EXPECT_EQ(cfg.ClientData.Width, 800);
}

// The same query value duration=5 is bound in the form test above, but here the input names no
// body. A POST then succeeds and leaves the duration at 60.
TEST(ConfigWithOverrides, PostWithoutBodyBindsNothing) {
  Config cfg = base();
  RequestInput in;
  in.method = "POST";
  in.query = parseQuery("duration=5");
  ASSERT_TRUE(cfg.ConfigWithOverrides(in.query, in));
  EXPECT_EQ(cfg.Duration, 60);
}

// Keys match whatever their case, as DURATION shows. Settings that a URL cannot name are ignored
// without an error, so the call succeeds and they keep their old values.
TEST(ConfigWithOverrides, JSONBodyReachesOnlyKeysWithAURLName) {
  Config cfg = base();
  // Gives the webhooks a known entry, so that a replacement by the body would show in the URL
  // below.
  cfg.Webhooks = {{"http://hooks.local", "asset.new", ""}};
  RequestInput in;
  in.method = "POST";
  in.body = RequestInput::Body::JSON;
  in.json = nlohmann::json::parse(R"({
    "showTime": true, "DURATION": 7, "moreInfo": {"Display": false, "likeButtonAction": ["album"]},
    "webhooks": [{"url": "http://attacker", "event": "asset.new"}],
    "rawFilters": [{"name": "x", "filter": "{}"}], "tavlo": {"port": 1, "debug": true},
    "blacklist": ["x"], "memoryWeight": 9, "ClientData": {"client_width": 640}
  })");
  ASSERT_TRUE(cfg.ConfigWithOverrides({}, in));
  EXPECT_TRUE(cfg.ShowTime);
  EXPECT_EQ(cfg.Duration, 7);
  EXPECT_FALSE(cfg.MoreInfo.Display);
  EXPECT_EQ(cfg.MoreInfo.LikeButtonAction, Texts{"album"});
  EXPECT_EQ(cfg.ClientData.Width, 640);
  ASSERT_EQ(cfg.Webhooks.size(), 1u);
  EXPECT_EQ(cfg.Webhooks[0].URL, "http://hooks.local");
  EXPECT_EQ(cfg.RawFilters.size(), 3u);
  EXPECT_EQ(cfg.Tavlo.Port, 3000);
  EXPECT_FALSE(cfg.Tavlo.Debug);
  EXPECT_TRUE(cfg.Blacklist.empty());
  EXPECT_DOUBLE_EQ(cfg.MemoryWeight, 1.0);
}

// A body that is neither form nor JSON ends with 415, Unsupported Media Type, unlike the 400 for a
// JSON number out of range.
TEST(ConfigWithOverrides, OtherBodiesAreRefused) {
  Config cfg = base();
  RequestInput in;
  in.method = "POST";
  in.body = RequestInput::Body::Other;
  auto st = cfg.ConfigWithOverrides({}, in);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().status, 415);
}

// The ignored keys must have no side effects either: person=X neither sets People nor clears the
// albums, and excluded_people=none leaves ex1 in place.
TEST(ConfigWithOverrides, DisabledURLQueriesKeepOnlyHistoryAndClientData) {
  Config cfg = base();
  cfg.Tavlo.DisableURLQueries = true;
  RequestInput in;
  in.method = "POST";
  in.body = RequestInput::Body::Form;
  in.form = parseQuery("person=X&history=h1&history=h2&client_width=1024&duration=5&excluded_people=none");
  ASSERT_TRUE(cfg.ConfigWithOverrides(in.form, in));
  EXPECT_EQ(cfg.History, (Texts{"h1", "h2"}));
  EXPECT_EQ(cfg.ClientData.Width, 1024);
  EXPECT_TRUE(cfg.People.empty());
  EXPECT_EQ(cfg.Albums, (Texts{"a", "b"}));
  EXPECT_EQ(cfg.Duration, 60);
  EXPECT_EQ(cfg.ExcludedPeople, Texts{"ex1"});
}

// The values argument is empty here, so the client size has to be read from the JSON body itself,
// while the duration beside it is dropped.
TEST(ConfigWithOverrides, DisabledURLQueriesStillTakeClientDataFromAJSONBody) {
  Config cfg = base();
  cfg.Tavlo.DisableURLQueries = true;
  RequestInput in;
  in.method = "POST";
  in.body = RequestInput::Body::JSON;
  in.json = nlohmann::json::parse(R"({"duration": 5, "ClientData": {"client_width": 1280, "client_height": 720}})");
  ASSERT_TRUE(cfg.ConfigWithOverrides({}, in));
  EXPECT_EQ(cfg.ClientData.Width, 1280);
  EXPECT_EQ(cfg.ClientData.Height, 720);
  EXPECT_EQ(cfg.Duration, 60);
}

// The request turns on four switches at once, and demo mode must hold them all at false without
// failing the request.
TEST(ConfigWithOverrides, DemoModeLimits) {
  Config cfg = base();
  cfg.Tavlo.DemoMode = true;
  RequestInput in;
  in.query = parseQuery("use_original_image=true&show_videos=true&optimize_images=true&memories=true");
  ASSERT_TRUE(cfg.ConfigWithOverrides(in.query, in));
  EXPECT_FALSE(cfg.UseOriginalImage);
  EXPECT_FALSE(cfg.ShowVideos);
  EXPECT_FALSE(cfg.OptimizeImages);
  EXPECT_FALSE(cfg.Memories);
  EXPECT_EQ(cfg.Tavlo.FetchedAssetsSize, 100);
}

}  // namespace
}  // namespace tavlo::config
