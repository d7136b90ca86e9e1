// The slide routes in-process, against the Immich double.
#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "handler_fixture.hpp"
#include "cache/cache.hpp"
#include "routes/view_cache.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using testing::FakeVideos;
using testing::HandlerTest;

// Counts matches that do not overlap: the search resumes behind each match, so "aa" occurs twice
// in "aaaa". The text looked for must not be empty, because an empty one would match at the same
// position forever.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(HandlerTest, AVideoSlidePlaysTheDownloadedFileWithThePassword) {
  SetVideoService(std::make_shared<FakeVideos>(true));
  cfg.ShowVideos = true;
  // The space and the ampersand are there to test the escaping: "a b&c" must arrive as "a+b%26c".
  // A bare ampersand would end the password early and start another query parameter.
  cfg.Tavlo.Password = "a b&c";
  const std::string video = Clone("video-5000");
  // An album of one asset leaves the pick no choice, so the expected URL can name the id.
  cfg.Albums = {Album({video})};
  Serve();
  auto got = Send("POST", "/asset/new", PageForm({}));
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_NE(got.body.find("<source src=\"/video/" + video + "?password=a+b%26c\" type=\"video/mp4\">"),
            std::string::npos)
      << got.body;
  EXPECT_EQ(count(got.body, "class=\"frame--video\""), 1u);
}

// An entry is a comma-separated list of elements, an id and a colon with an optional user behind
// it; a leading star marks the slide being shown. Each case puts the broken entry just before the
// marked one, which is where a step back lands.
TEST_F(HandlerTest, HistoryStepsCheckEveryElementBeforeFetchingAny) {
  const std::string a = immich.AssetId("landscape");
  const std::string b = immich.AssetId("portrait");
  Serve();
  struct Case {
    const char* name;
    std::vector<std::string> history;
    std::string error;
  };
  // In the first case the entry splits into a good element and one without a colon, and the error
  // names the second. The last case has three well-formed elements and fails on their number
  // alone.
  for (const auto& c : std::vector<Case>{
           {"an element without its user part", {a + ":," + b, "*" + a + ":"}, "invalid history entry format: " + b},
           {"an identifier that is no Immich id", {a + ":,../../api/users/me:", "*" + a + ":"},
            "invalid history entry format: ../../api/users/me:"},
           {"an empty entry", {"", "*" + a + ":"}, "no valid assets found in history entry: "},
           {"more assets than a slide shows", {a + ":," + b + ":," + a + ":", "*" + a + ":"},
            "too many assets in history entry: 3 (a slide shows at most 2)"},
       }) {
    SCOPED_TRACE(c.name);
    immich.ClearRecord();
    auto got = Send("POST", "/asset/previous", PageForm(c.history));
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(got.body, c.error);
    // This proves the order of the work: in the first case the landscape element is valid, and
    // checking and fetching element by element would already have asked for it.
    EXPECT_TRUE(immich.NothingSent()) << "no asset of the entry was asked for";
  }
}

TEST_F(HandlerTest, AStepWithoutNeighbourUsesTheEntryWithoutItsMarker) {
  const std::string a = immich.AssetId("landscape");
  const std::string b = immich.AssetId("portrait");
  Serve();
  // A step back with the marker on the oldest entry: the page never sends it,
  // but a request that does still shows a slide with one marker.
  auto got = Send("POST", "/asset/previous", PageForm({"*" + a + ":", b + ":"}));
  ASSERT_EQ(got.status, 200) << got.body;
  // The star was taken off before the entry was used and put back once, so it is neither doubled
  // nor lost, and the other entry keeps its place.
  EXPECT_EQ(HistoryOf(got.body), (std::vector<std::string>{"*" + a + ":", b + ":"}));
  EXPECT_EQ(immich.Count("viewAsset"), 1);
  // The picture asked for is that of the marked entry, not of its neighbour on the newer side.
  EXPECT_NE(immich.Requests("viewAsset")[0].path.find(a), std::string::npos);
}

TEST_F(HandlerTest, AShortHistoryOrSleepGivesNothingToSwap) {
  const std::string a = immich.AssetId("landscape");
  // The window spans nearly the whole day, so the test need not set a clock.
  cfg.SleepStart = "0000";
  cfg.SleepEnd = "2359";
  Serve();
  // A single entry has nothing before it to step back to. The request for a new slide below needs
  // no history and gets its 204 from the sleep window.
  EXPECT_EQ(Send("POST", "/asset/previous", PageForm({"*" + a + ":"})).status, 204);
  EXPECT_EQ(Send("POST", "/asset/new", PageForm({})).status, 204);
  EXPECT_TRUE(immich.NothingSent());
}

TEST_F(HandlerTest, ALongHistoryComesBackAsItsLast20) {
  std::vector<std::string> history;
  // Twenty-one plain entries and the marked one make 22, already more than the 20 that may come
  // back, before the new slide is counted.
  for (int i = 0; i < 21; ++i) history.push_back(immich.AssetId(i % 2 ? "portrait" : "square") + ":");
  history.push_back("*" + immich.AssetId("landscape") + ":");
  for (bool prefetch : {false, true}) {
    SCOPED_TRACE(prefetch ? "prefetch on" : "prefetch off");
    cfg.Tavlo.PreFetch = prefetch;
    // View cache entries are kept per device, so a fresh one keeps the slides of the first pass
    // out of the second.
    device = immich::testing::FreshDevice();
    Serve();
    for (int round = 0; round < 2; ++round) {  // with prefetch on, the second comes from the view cache
      auto got = Send("POST", "/asset/new", PageForm(history));
      ASSERT_EQ(got.status, 200) << got.body;
      auto entries = HistoryOf(got.body);
      ASSERT_EQ(entries.size(), 20u);
      // The posted history already carries a star. A second one would show that the old marker
      // stayed when the new slide got its own.
      EXPECT_EQ(count(got.body, "value=\"*"), 1u);
      EXPECT_EQ(entries.back().front(), '*');
      // The prefetched slide has to be stored before the next round asks, or that round would
      // build its own slide and leave the cached path untested.
      WaitForPrefetches(std::chrono::seconds(30));
    }
  }
}

TEST_F(HandlerTest, ImageWithIDServesOnlyImmichIDs) {
  Serve();
  struct Case {
    std::string path;
    int status;
    std::string body;  // empty: the picture
  };
  // The escaped slashes keep the third path in one segment, so what is refused is the id itself.
  // The last id has the right shape, passes the check and fails at retrieval, hence its different
  // message.
  for (const auto& c : std::vector<Case>{
           {"/image/" + immich.AssetId("landscape"), 200, ""},
           {"/image/" + immich.AssetId("png") + "?use_original_image=true", 200, ""},
           {"/image/..%2F..%2Fapi%2Fusers%2Fme", 400, "Invalid image ID"},
           {"/image/not-an-id", 400, "Invalid image ID"},
           {"/image/00000000-0000-4000-8000-000000000000", 400, "unable to retrieve image"},
       }) {
    SCOPED_TRACE(c.path);
    immich.ClearRecord();
    server::Request req;
    req.method = "GET";
    req.target = c.path;
    auto q = c.path.find('?');
    // Without a question mark q is npos and substr returns the whole string. The one query in the
    // table is added by hand below, since nothing here parses the target.
    req.path = c.path.substr(0, q);
    if (q != std::string::npos) req.query.Add("use_original_image", "true");
    server::Response res;
    srv->Handle(req, res);
    EXPECT_EQ(res.status, c.status);
    if (c.body.empty()) {
      // Searching backwards from position 0 can match at the start alone, so this tests for a
      // prefix and accepts any picture type.
      EXPECT_EQ(res.Header("Content-Type").rfind("image/", 0), 0u) << res.Header("Content-Type");
    } else {
      EXPECT_EQ(res.body, c.body);
    }
    if (c.body == "Invalid image ID") {
      EXPECT_TRUE(immich.NothingSent());
    }
  }
}

TEST_F(HandlerTest, APageOfAnotherVersionIsToldToReloadBeforeAnythingIsFetched) {
  Serve();
  const std::string entry = immich.AssetId("landscape") + ":";
  struct Case {
    const char* method;
    std::string target;
    utils::Values form;
  };
  // The history given for the step back has a neighbour, so its 204 cannot be the one for a
  // history that is too short.
  for (const auto& c : std::vector<Case>{{"POST", "/asset/new", PageForm({})},
                                         {"POST", "/asset/previous", PageForm({entry, "*" + entry})},
                                         {"GET", "/image/" + immich.AssetId("landscape"), {}},
                                         {"GET", "/image", {}},
                                         {"GET", "/image/reload", {}}}) {
    immich.ClearRecord();
    auto got = Send(c.method, c.target, c.form, "0.0.1");
    EXPECT_EQ(got.status, 204) << c.target;
    // This header makes htmx reload the whole page, and the 204 leaves the current slide in place
    // until then.
    EXPECT_EQ(got.headers.Get("HX-Refresh"), "true") << c.target;
    EXPECT_TRUE(got.body.empty()) << c.target;
    EXPECT_TRUE(immich.NothingSent()) << c.target;
  }
}

TEST_F(HandlerTest, ARandomImageFollowsTheLayoutInAnyCase) {
  cfg.Albums = {Album({"landscape", "square", "portrait", "two-people"})};
  Serve();
  // Two of the four assets fit the layout. If the parameter were ignored and the draws were even,
  // one request would still pass half the time, four in a row once in 16.
  for (int i = 0; i < 4; ++i) {
    auto got = Send("GET", "/image?layout= PORTRAIT ", {}, "");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.headers.Get("Content-Type"), "image/jpeg");
    std::string id = got.headers.Get("X-Immich-Asset-ID");
    EXPECT_TRUE(id == immich.AssetId("portrait") || id == immich.AssetId("two-people")) << id;
  }
}

// A next-slide request and a history step of one device at once, with the
// prefetches they start running beside them: every request is answered, the
// device never has two prefetches under way, and no slides pile up for it.
TEST_F(HandlerTest, OverlappingRequestsOfOneDeviceShareOnePrefetch) {
  cfg.Tavlo.PreFetch = true;
  Serve();
  log::Capture logs;
  auto first = Send("POST", "/asset/new", PageForm({}));
  ASSERT_EQ(first.status, 200) << first.body;
  // The latest entry with its star. Sent below once without and once with it, it forms a two-entry
  // history, so the step back has a neighbour.
  const std::string shown = HistoryOf(first.body).back();
  auto history = HistoryOf(first.body);
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::thread watcher([&] {
    while (!done) {
      // Reading and then storing is enough without a compare-and-swap, because the watcher is the
      // sole writer; the test reads the value after the join.
      most = std::max(most.load(), RunningPrefetches());
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 6; ++round) {
    // Both requests take their own copy of the history: the loop below assigns it as soon as the
    // first answer is in, while the second request may still be running.
    auto next = std::async(std::launch::async, [&, h = history] { return Send("POST", "/asset/new", PageForm(h)); });
    auto next2 = std::async(std::launch::async, [&, h = history] { return Send("POST", "/asset/new", PageForm(h)); });
    auto back = std::async(std::launch::async,
                           [&] { return Send("POST", "/asset/previous", PageForm({shown.substr(1), shown})); });
    for (auto* f : {&next, &next2}) {
      auto got = f->get();
      ASSERT_EQ(got.status, 200) << got.body;
      // The status alone is not enough here, so the page is also searched for an error frame.
      EXPECT_EQ(got.body.find("frame-error"), std::string::npos) << got.body;
      history = HistoryOf(got.body);
    }
    EXPECT_EQ(back.get().status, 200);
  }
  // The watcher runs on until the last prefetch has ended, so those started by the final round are
  // counted too.
  ASSERT_TRUE(WaitForPrefetches(std::chrono::seconds(60)));
  done = true;
  watcher.join();
  size_t hits = 0;
  for (const auto& e : logs.Entries()) {
    for (const auto& kv : e.kv) hits += kv.key == "cache hit for new image";
  }
  EXPECT_GT(hits, 0u);
  // Exactly one, not at most one: a zero would mean the watcher never saw a prefetch and had
  // proved nothing.
  EXPECT_EQ(most.load(), 1u);
  EXPECT_LE(ViewCache::Shared().Size("/asset/new", device), 1u);
}

// Reads the kernel's count from the Linux proc file system. The label is 8 characters long and
// stoul skips the blanks behind it, so "Threads: 12" gives 12. Gives 0 where the file or the line
// is missing.
size_t threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Many displays asking at once: slides are built by the fixed set of
// builders, so the threads grow by the askers alone, not by a prefetch (or
// more) for each of them.
TEST_F(HandlerTest, ThreadsDoNotGrowWithTheNumberOfDisplays) {
  cfg.Tavlo.PreFetch = true;
  Serve();
  (void)Send("POST", "/asset/new", PageForm({}));  // the builders and the double's workers are up
  ASSERT_TRUE(WaitForPrefetches(std::chrono::seconds(60)));
  const size_t before = threadsOfThisProcess();
  constexpr size_t kDisplays = 60;
  std::atomic<bool> done{false};
  std::atomic<size_t> most{before};
  std::thread watcher([&] {
    while (!done) {
      most = std::max(most.load(), threadsOfThisProcess());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> displays;
  std::atomic<int> answered{0};
  for (size_t d = 0; d < kDisplays; ++d) {
    // The display number is captured by value because the loop changes it while the threads start.
    displays.emplace_back([&, d] {
      for (int i = 0; i < 3; ++i) {
        // The request is built here rather than with Send, which goes by the fixture's one device;
        // these threads need a device id each at the same time.
        server::Request req;
        req.method = "POST";
        req.target = req.path = "/asset/new";
        req.form = PageForm({});
        req.body = "form";
        req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
        req.headers.Set("tavlo-device-id", "display-" + std::to_string(d));
        req.headers.Set("tavlo-version", TAVLO_VERSION);
        server::Response res;
        srv->Handle(req, res);
        answered += res.status == 200;
      }
    });
  }
  for (auto& t : displays) t.join();
  ASSERT_TRUE(WaitForPrefetches(std::chrono::seconds(60)));
  done = true;
  watcher.join();
  EXPECT_EQ(answered.load(), static_cast<int>(kDisplays * 3));
  // The askers themselves, one sampler, and a margin for the double's and the
  // HTTP client's own helpers.
  EXPECT_LE(most.load(), before + kDisplays + 1 + 16) << "threads before: " << before;
}

// Displays that each send a fresh device id and a slide duration of decades:
// the cache keeps to its budgets, losing its oldest entries first.
TEST_F(HandlerTest, FreshDevicesWithAHugeDurationStayWithinTheCacheBudgets) {
  cfg.Tavlo.PreFetch = true;
  cache::Settings small = cache::Settings::Normal();
  // Budgets of 256 and 512 KiB, small so that 60 devices put pressure on them.
  small.view_bytes = 256 << 10;
  small.api_bytes = 512 << 10;
  cache::Shared().Reset(small);
  Serve();
  const std::string first = device;
  for (int d = 0; d < 60; ++d) {
    device = "fresh-" + std::to_string(d);
    auto form = PageForm({});
    // In seconds this is more than 31 years, so no entry expires during the test and the budgets
    // have to do the evicting.
    form.Add("duration", "1000000000");
    auto got = Send("POST", "/asset/new", form);
    ASSERT_EQ(got.status, 200) << got.body;
    // The prefetched slide must be in the cache before its size is measured.
    ASSERT_TRUE(WaitForPrefetches(std::chrono::seconds(60)));
    EXPECT_LE(cache::Shared().Bytes(cache::Family::View), small.view_bytes) << d;
    EXPECT_LE(cache::Shared().Bytes(cache::Family::API), small.api_bytes) << d;
  }
  EXPECT_EQ(ViewCache::Shared().Size("/asset/new", "fresh-59"), 1u) << "the latest display's slide waits";
  EXPECT_EQ(ViewCache::Shared().Size("/asset/new", "fresh-0"), 0u) << "the first display's went first";
  // The cache is shared by the whole process, so the small budgets would otherwise stay in force
  // for later tests.
  cache::Shared().Reset(cache::Settings::Normal());
}

}  // namespace
}  // namespace tavlo::routes
