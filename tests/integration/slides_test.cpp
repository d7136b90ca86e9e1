// The road of a slide through the real binary, driven as the page drives it:
// layouts, history steps, blurred backgrounds, the view cache, the "asset.new"
// webhook and the length of the posted history.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "double/immich_double.hpp"
#include "integration/library_edits.hpp"
#include "integration/page_driver.hpp"
#include "integration/tavlo_process.hpp"
#include "integration/webhook_sink.hpp"
#include "utils/crypto.hpp"
#include "utils/image.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// This counts star characters anywhere in the history, not marked entries, so a result of 1 proves
// a single star but not that it opens its entry. The tests therefore also check the first
// character of the entry they expect to be marked.
size_t markers(const Texts& history) {
  size_t n = 0;
  for (const auto& e : history) n += std::count(e.begin(), e.end(), '*');
  return n;
}

// rfind with position 0 can match only at the start, which makes it a prefix test. The first
// marked entry comes back without its star, so "*id:user" gives "id:user". No marked entry gives
// "", for which idsOf returns an empty list, so a caller that takes element 0 needs a marked
// entry.
std::string markedEntry(const Texts& history) {
  for (const auto& e : history) {
    if (e.rfind('*', 0) == 0) return e.substr(1);
  }
  return "";
}

// The asset ids of an entry ("id:user,id:user").
Texts idsOf(const std::string& entry) {
  Texts ids;
  size_t start = 0;
  while (start < entry.size()) {
    size_t comma = entry.find(',', start);
    // For "a:u,b:v" the first comma is at 3, which gives the element "a:u" and the id "a". The
    // next search starts at 4, finds no comma and takes the rest, "b:v", for the id "b". An
    // element without a colon is kept whole.
    std::string element = entry.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    ids.push_back(element.substr(0, element.find(':')));
    // The loop has to end here: npos + 1 wraps round to 0, and the entry would be read from its
    // start again without end.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// The average of each of the three colour bands. Distance adds up the differences per band, so
// (10, 20, 30) and (12, 15, 30) are 2 + 5 + 0 = 7 apart.
struct Mean {
  double r = 0, g = 0, b = 0;
  double Distance(const Mean& o) const { return std::abs(r - o.r) + std::abs(g - o.g) + std::abs(b - o.b); }
};

// Bytes that can't be decoded give the mean 0, 0, 0, the same as a black picture, so a failed
// decode doesn't show by itself. The picture needs at least three bands, because bands 0 to 2 are
// read without a check.
Mean meanOf(const std::string& bytes) {
  auto decoded = utils::BytesToImage(bytes, false);
  if (!decoded) return {};
  const vips::VImage& img = decoded->image.Vips();
  return {img[0].avg(), img[1].avg(), img[2].avg()};
}

// Everything after the first comma is taken as base64, whatever the header before it says. An
// address that isn't a data URL gives "".
std::string dataURLBytes(const std::string& url) {
  auto comma = url.find(',');
  if (url.rfind("data:", 0) != 0 || comma == std::string::npos) return "";
  gsize len = 0;
  guchar* bytes = g_base64_decode(url.substr(comma + 1).c_str(), &len);
  // The length is passed on because picture bytes may contain zeros, at which a plain C string
  // would end. GLib hands over the buffer, so it is freed once the copy is made.
  std::string out(reinterpret_cast<const char*>(bytes), len);
  g_free(bytes);
  return out;
}

// GoogleTest builds a new fixture for each test, so injected faults, call counts, library edits
// and cached colours don't reach the next test. The photo server double is a member and outlives
// the Tavlo processes, which are locals of the test bodies. If it doesn't start, the assertion in
// SetUp keeps the test body from running.
class Slides : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(immich.Start()); }

  std::string Clone(const std::string& handle, int hue = -1) { return CloneAsset(immich, handle, hue); }
  std::string Album(const Texts& assets) { return AddAlbum(immich, assets); }

  // The extra text is appended as it is, so it has to be YAML that begins at the top level and
  // ends its own lines, such as "tavlo:\n  prefetch: false\n".
  std::string Config(const std::string& extra = "") const {
    return "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") + "\"\n" + extra;
  }

  // Which of the assets a shown picture is: the one whose preview has the nearest mean colour.
  std::string Identify(const std::string& src, const Texts& candidates) {
    // The source has to be a data URL. Any other address yields no bytes and so the mean of black,
    // and the search below would still name some candidate.
    Mean shown = meanOf(dataURLBytes(src));
    std::string best;
    // Larger than any real distance, since three 8-bit bands differ by at most 3 * 255 = 765. The
    // first candidate therefore always replaces it, and "" comes back only for an empty list.
    double bestDistance = 1e9;
    for (const auto& id : candidates) {
      // try_emplace reports a new key only on the first call for an id, so each preview is fetched
      // and decoded once per test. A preview changed later in the same test would still be
      // compared by its old colour.
      auto [it, fresh] = means_.try_emplace(id);
      if (fresh) it->second = meanOf(immich.Media(id, "preview").first);
      double d = shown.Distance(it->second);
      // A tie keeps the earlier candidate, so the candidates need clearly different colours for
      // the answer to mean anything.
      if (d < bestDistance) {
        bestDistance = d;
        best = id;
      }
    }
    return best;
  }

  // Both search calls are added up, so a test needn't know which of them the server chooses for
  // its query.
  int Searches() const { return immich.Count("searchRandom") + immich.Count("searchAssets"); }

  doubles::ImmichDouble immich;
  std::map<std::string, Mean> means_;
};

TEST_F(Slides, EveryLayoutGivesItsFramesCellsAndHistoryPairs) {
  const Texts portraits{Clone("portrait"), Clone("portrait"), Clone("portrait")};
  const Texts landscapes{Clone("landscape"), Clone("landscape"), Clone("landscape")};
  const std::string portraitAlbum = Album(portraits);
  const std::string landscapeAlbum = Album(landscapes);
  // One portrait and two landscapes, so the portrait and landscape layouts have to pick by
  // orientation here. The other two albums hold a single orientation each.
  const std::string mixedAlbum = Album({portraits[0], landscapes[0], landscapes[1]});
  TavloProcess tavlo({.config = Config()});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();

  struct Case {
    const char* layout;
    int width, height;
    std::string album;
    const char* cell;         // the frame cells' class; "" for single view
    const char* orientation;  // the main images' orientation class
    size_t pairs;
  };
  // The split view pairs portraits in a wide window and landscapes in a tall one. Landscapes in a
  // wide window fall back to one picture without a split cell, which is why that case expects ""
  // and 1.
  for (const auto& c : std::vector<Case>{
           {"single", 1280, 800, landscapeAlbum, "", "frame--image--landscape", 1},
           {"splitview", 1280, 800, portraitAlbum, "frame--layout-splitview", "frame--image--portrait", 2},
           {"splitview", 800, 1280, landscapeAlbum, "frame--layout-splitview", "frame--image--landscape", 2},
           {"splitview", 1280, 800, landscapeAlbum, "", "frame--image--landscape", 1},
           {"portrait", 1280, 800, mixedAlbum, "", "frame--image--portrait", 1},
           {"landscape", 800, 1280, mixedAlbum, "", "frame--image--landscape", 1},
       }) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // A page URL of its own per case: the same URL in the same browser is one
    // device, which the view cache would serve the slide prepared for the last case.
    const std::string query = "?layout=" + std::string(c.layout) + "&album=" + c.album + "&client=" +
                              std::to_string(c.width) + "x" + std::to_string(c.height);
    PageDriver page(tavlo.BaseURL(), query, c.width, c.height);
    ASSERT_TRUE(page.Open()) << page.Why();
    auto slide = page.Next();
    ASSERT_EQ(slide.status, 200) << slide.body;
    ASSERT_EQ(slide.assets.size(), c.pairs);
    for (const auto& shown : slide.assets) {
      EXPECT_EQ(shown.cell, c.cell);
      // The spaces around both strings make this a match of a whole class name, so a longer class
      // that merely contains the expected one doesn't pass.
      EXPECT_NE((" " + shown.image_class + " ").find(std::string(" ") + c.orientation + " "), std::string::npos)
          << shown.image_class;
    }
    // A slide is one history entry however many pictures it shows. Two pictures are two ids in
    // that entry, separated by a comma.
    ASSERT_EQ(page.History().size(), 1u);
    EXPECT_EQ(idsOf(markedEntry(page.History())).size(), c.pairs);
  }
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

TEST_F(Slides, HistoryStepsBackAndForthWithOneMarker) {
  Texts ids;
  // Six clones with hues 60 degrees apart, from 0 to 300, give Identify colours it can tell apart.
  // They also leave unseen assets for all three new slides.
  for (int hue = 0; hue < 360; hue += 60) ids.push_back(Clone("landscape", hue));
  const std::string album = Album(ids);
  TavloProcess tavlo({.config = Config()});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "?album=" + album, 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();

  struct Step {
    const char* name;
    bool back;
    size_t entries;
    size_t marked;  // the index of the marked entry
    bool searchAllowed;
  };
  Texts seen;  // the entry of each new slide, in order
  // With A, B and C as the new slides, the history goes *A, then A *B, then back to *A B, forward
  // to A *B, and on to A B *C. The forward step and a new slide are the same call to Next: the
  // place of the marker decides which one it becomes.
  for (const auto& s : std::vector<Step>{{"new", false, 1, 0, true},
                                         {"new", false, 2, 1, true},
                                         {"previous", true, 2, 0, false},
                                         {"forward", false, 2, 1, false},
                                         {"new", false, 3, 2, true}}) {
    SCOPED_TRACE(s.name);
    // Read before the request, so that a search made by the step itself shows up as a difference.
    const int searchesBefore = Searches();
    auto slide = s.back ? page.Previous() : page.Next();
    ASSERT_TRUE(slide.sent);
    ASSERT_EQ(slide.status, 200) << slide.body;
    const Texts& history = page.History();
    ASSERT_EQ(history.size(), s.entries) << ::testing::PrintToString(history);
    EXPECT_EQ(markers(history), 1u) << ::testing::PrintToString(history);
    ASSERT_EQ(history[s.marked].rfind('*', 0), 0u) << ::testing::PrintToString(history);
    const std::string entry = markedEntry(history);
    if (std::string(s.name) == "new") {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), entry), seen.end()) << "a new slide shows another asset";
      seen.push_back(entry);
    } else {
      // New entries are appended both here and in the page's history, so the same index names the
      // same slide in both lists.
      EXPECT_EQ(entry, seen[s.marked]);
    }
    if (!s.searchAllowed) {
      EXPECT_EQ(Searches(), searchesBefore) << "a history step asks for no new asset";
    }
    ASSERT_EQ(slide.assets.size(), 1u);
    // The history could be right while the frame shows another picture, so the picture itself is
    // matched by colour against the marked entry.
    EXPECT_EQ(Identify(slide.assets[0].src, ids), idsOf(entry)[0]) << "the frame shows the marked entry's asset";
  }
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

TEST_F(Slides, TheBlurredBackgroundFollowsBlurFitAndLivePhotos) {
  const std::string stills = Album({"landscape"});
  const std::string live = Album({"live-photo"});
  struct Case {
    const char* name;
    std::string config;
    std::string query;
    bool background;
    bool blackFrame = false;
  };
  // Cover leaves no room round a still, so it has no blurred background, but a live photo keeps
  // one. The value of image_fit counts in any case of letters, from the URL and from the
  // configuration. The black frame is expected just where blur is switched off.
  for (const auto& c : std::vector<Case>{
           {"blur on", "", "?album=" + stills, true},
           {"blur off", "", "?album=" + stills + "&background_blur=false", false, true},
           {"cover from the URL", "", "?album=" + stills + "&image_fit=cover", false},
           {"cover from the URL in capitals", "", "?album=" + stills + "&image_fit=COVER", false},
           {"contain from the URL in another case", "", "?album=" + stills + "&image_fit=Contain", true},
           {"cover from the configuration", "image_fit: Cover\n", "?album=" + stills, false},
           {"a live photo under cover", "", "?album=" + live + "&image_fit=COVER&live_photos=true", true},
           {"a live photo without blur", "", "?album=" + live + "&background_blur=false&live_photos=true", false, true},
       }) {
    SCOPED_TRACE(c.name);
    // The configuration differs between cases and is given at the start of the process, so each
    // case runs a server of its own.
    TavloProcess tavlo({.config = Config(c.config)});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    PageDriver page(tavlo.BaseURL(), c.query, 1280, 800);
    ASSERT_TRUE(page.Open()) << page.Why();
    auto slide = page.Next();
    ASSERT_EQ(slide.status, 200) << slide.body;
    ASSERT_EQ(slide.assets.size(), 1u);
    EXPECT_EQ(slide.assets[0].background, c.background);
    EXPECT_EQ(slide.frame_class.find("frame-black-bg") != std::string::npos, c.blackFrame) << slide.frame_class;
    EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  }
}

// With prefetch on, the second slide was prepared while the first was shown:
// it is the prefetched one, and it takes no search of its own.
TEST_F(Slides, TheViewCacheServesTheNextSlideAndWebhooksFollow) {
  // The sink comes first because its addresses go into the configuration. As an earlier local it
  // is also destroyed after the server that posts to it.
  WebhookSink sink;
  const std::string yaml = "tavlo:\n  prefetch: true\n  cache: false\nwebhooks:\n"
                           "  - url: \"" + sink.URL("/new") + "\"\n    event: asset.new\n    secret: \"s3cret\"\n"
                           "  - url: \"" + sink.URL("/prefetch") + "\"\n    event: asset.prefetch\n";
  TavloProcess tavlo({.config = Config(yaml), .env = {{"TAVLO_LOG_LEVEL", "debug"}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "", 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();

  // Polls until at least n deliveries for the path have come, or for 20 seconds. On a timeout it
  // returns what it has, so callers must check the size. The list is rebuilt in each round, as the
  // sink's whole list is read again and a delivery would otherwise count twice.
  auto deliveries = [&](const std::string& path, size_t n) {
    std::vector<WebhookSink::Delivery> out;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      out.clear();
      for (const auto& d : sink.Got()) {
        if (d.path == path) out.push_back(d);
      }
      if (out.size() >= n) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  };

  ASSERT_EQ(page.Next().status, 200);
  const std::string first = markedEntry(page.History());
  // Waiting for this webhook before counting lets the first slide's prefetch finish its search.
  // Counted earlier, that search could be charged to the second slide.
  auto prefetched = deliveries("/prefetch", 1);
  ASSERT_EQ(prefetched.size(), 1u);
  const int searchesAfterFirst = Searches();

  ASSERT_EQ(page.Next().status, 200);
  const std::string second = markedEntry(page.History());
  auto payload = nlohmann::json::parse(prefetched[0].body);
  EXPECT_EQ(payload["event"], "asset.prefetch");
  EXPECT_EQ(idsOf(second)[0], payload["assets"][0]["id"]) << "the second slide is the prefetched one";
  EXPECT_FALSE(prefetched[0].has_signature) << "a webhook without a secret is not signed";
  // The second answer's own prefetch is the only search since.
  ASSERT_EQ(deliveries("/prefetch", 2).size(), 2u);
  EXPECT_EQ(Searches(), searchesAfterFirst + 1);

  auto news = deliveries("/new", 2);
  ASSERT_EQ(news.size(), 2u);
  // The two deliveries may arrive in either order, so they are looked up by asset id and not by
  // position.
  std::map<std::string, nlohmann::json> byAsset;
  for (const auto& d : news) {
    EXPECT_TRUE(WebhookSink::SignedWith(d, "s3cret")) << d.signature;
    EXPECT_EQ(d.content_type, "application/json");
    auto body = nlohmann::json::parse(d.body);
    EXPECT_EQ(body["event"], "asset.new");
    EXPECT_EQ(body["deviceID"], page.Header("tavlo-device-id"));
    EXPECT_EQ(body["assetCount"], 1);
    byAsset[body["assets"][0]["id"].get<std::string>()] = body;
  }
  EXPECT_TRUE(byAsset.count(idsOf(first)[0]));
  EXPECT_TRUE(byAsset.count(idsOf(second)[0]));
  EXPECT_NE(tavlo.Stderr().find("cache hit for new image"), std::string::npos) << tavlo.Stderr();
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

TEST_F(Slides, ASearchThatNeverAnswersGivesTheErrorFrameBeforeThePageGivesUp) {
  // The page waits four times http_timeout (4 s here) for its slide.
  immich.Inject("searchRandom", doubles::Fault::Delay(60s));
  TavloProcess tavlo({.config = Config("tavlo:\n  http_timeout: 1\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "", 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();
  // The steady clock isn't moved by changes of the system time, so the measured duration holds.
  const auto start = std::chrono::steady_clock::now();
  auto slide = page.Next();
  const auto took = std::chrono::steady_clock::now() - start;
  // The failure is shown to the page as a normal answer: status 200 with an error frame in the
  // body.
  ASSERT_EQ(slide.status, 200) << slide.body;
  EXPECT_NE(slide.body.find("frame-error"), std::string::npos) << slide.body;
  // Three tries of one second each still fit into the page's four seconds.
  EXPECT_LE(immich.Count("searchRandom"), 3);
  // Ten tries of a second each, as before, would take more than ten.
  EXPECT_LT(took, 8s);
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

TEST_F(Slides, FilterDateTodayTakesTheWholeLocalDayInEveryZone) {
  // Immich keeps localDateTime as the photo's wall clock labelled Z, and
  // fileCreatedAt as the instant. West of UTC the morning, east of it the
  // evening used to fall outside "today".
  for (const char* tz : {"Etc/GMT+12", "UTC", "Etc/GMT-13"}) {
    SCOPED_TRACE(tz);
    // The signs of the Etc zones are reversed: Etc/GMT+12 is 12 hours behind UTC and Etc/GMT-13 is
    // 13 hours ahead. Neither has daylight saving time, so each day has 24 hours.
    const date::time_zone* zone = date::locate_zone(tz);
    auto localNow = [&] { return date::make_zoned(zone, std::chrono::system_clock::now()).get_local_time(); };
    // A day that turns over during the case would move "today" under it.
    if (date::floor<date::days>(localNow()) + 24h - localNow() < 3min) std::this_thread::sleep_for(4min);
    // Taken after the possible sleep, so a case that began at 23:58 uses the new day.
    const auto today = date::floor<date::days>(localNow());
    std::map<std::string, std::string> albumOf;
    // At 12 hours behind UTC, 23:30 is 11:30 UTC on the next day; at 13 hours ahead, 00:30 is
    // 11:30 UTC on the day before. The late photo usually lies in the future as well, so a filter
    // that stopped at the present moment would lose it.
    for (auto [name, at] : std::vector<std::pair<std::string, std::chrono::minutes>>{{"early", 30min},
                                                                                     {"late", 23h + 30min}}) {
      const std::string id = Clone("landscape", name == "early" ? 40 : 220);
      // A structured binding can't be captured by reference in C++17, so the time is copied into a
      // variable of the lambda's own.
      immich.Mutate([&, at = at](doubles::Library& lib) {
        doubles::Asset* a = lib.FindAsset(id);
        a->file_created_at = std::chrono::time_point_cast<std::chrono::milliseconds>(zone->to_sys(today + at));
        // The local day is relabelled as a UTC day without any shift, which keeps the wall clock's
        // digits. The line above converts through the zone instead.
        a->local_date_time = doubles::Millis(date::sys_days(today.time_since_epoch()) + at);
      });
      // Each photo is alone in its album, so if the filter drops it there is no other to show in
      // its place.
      albumOf[id] = Album({id});
    }
    // The zone is set for the server process alone; the test computes its times with the zone
    // object.
    TavloProcess tavlo({.config = Config(), .env = {{"TZ", tz}}});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    for (const auto& [id, album] : albumOf) {
      PageDriver page(tavlo.BaseURL(), "?filter_date=today&album=" + album, 1280, 800);
      ASSERT_TRUE(page.Open()) << page.Why();
      auto slide = page.Next();
      ASSERT_EQ(slide.status, 200);
      EXPECT_EQ(slide.body.find("frame-error"), std::string::npos) << slide.body.substr(0, 2000);
      EXPECT_EQ(idsOf(markedEntry(page.History())), Texts{id});
    }
    EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  }
}

TEST_F(Slides, ABrowserThatGoesAwayEndsItsHistoryStep) {
  // Without prefetch no background work fetches pictures, so the count of viewAsset calls below
  // belongs to the history step.
  TavloProcess tavlo({.config = Config("tavlo:\n  prefetch: false\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "?album=" + Album({Clone("landscape", 10), Clone("landscape", 200)}), 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();
  // Two slides are needed before there is an older one to step back to.
  ASSERT_EQ(page.Next().status, 200);
  ASSERT_EQ(page.Next().status, 200);
  // The step back fetches the older slide's picture anew, which hangs; the
  // page gives up after a second and closes its connection.
  immich.Inject("viewAsset", doubles::Fault::Delay(20s));
  const int previews = immich.Count("viewAsset");
  page.GiveUpAfter(1s);
  const auto start = std::chrono::steady_clock::now();
  // Status 0 means that the page got no answer before it gave up.
  EXPECT_EQ(page.Previous().status, 0);
  // The call has to have reached the photo server, or its cancellation would prove nothing.
  ASSERT_TRUE(immich.WaitForCount("viewAsset", previews + 1, 10s));
  // The step's call ends with its request, long before the photo server
  // would have answered.
  bool ended = false;
  // The limit of 15 seconds lies below the injected delay of 20, so the message can't be a result
  // of the photo server's late answer.
  while (!ended && std::chrono::steady_clock::now() - start < 15s) {
    ended = tavlo.Stderr().find("context canceled") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(ended) << tavlo.Stderr();
  // The count has grown by one, so the cancelled fetch wasn't tried again.
  EXPECT_EQ(immich.Count("viewAsset"), previews + 1);
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

TEST_F(Slides, APostedHistoryOf22ComesBackAs20) {
  Texts history;
  // The kinds alternate, so neighbouring entries differ and a cut that is off by one shows in the
  // first entry. The marked entry goes last, which makes Next ask for a new slide and not for a
  // step forward.
  for (int i = 0; i < 21; ++i) history.push_back(immich.AssetId(i % 2 ? "portrait" : "square") + ":");
  history.push_back("*" + immich.AssetId("landscape") + ":");
  for (const char* prefetch : {"false", "true"}) {
    SCOPED_TRACE(std::string("prefetch ") + prefetch);
    TavloProcess tavlo({.config = Config(std::string("tavlo:\n  prefetch: ") + prefetch + "\n")});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    PageDriver page(tavlo.BaseURL(), "", 1280, 800);
    ASSERT_TRUE(page.Open()) << page.Why();
    for (int round = 0; round < 3; ++round) {
      Texts posted = history;
      // Each answer replaces the page's history, so the full 22 entries are set again for every
      // round.
      page.SetHistory(posted);
      ASSERT_EQ(page.Next().status, 200);
      ASSERT_EQ(page.History().size(), 20u);
      EXPECT_EQ(markers(page.History()), 1u);
      EXPECT_EQ(page.History().back().rfind('*', 0), 0u);
      // The new slide makes 23 entries, and cutting to 20 drops the posted entries 0, 1 and 2,
      // which leaves number 3 in front.
      EXPECT_EQ(page.History().front(), posted[3]) << "the oldest entries go";
    }
    EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  }
}

TEST_F(Slides, AGifSlideLoadsItsOriginalAsThePageAsks) {
  // A GIF of anna's in an album of hers: only her key reads it.
  const std::string annas = utils::GenerateUUID(), annasAlbum = utils::GenerateUUID();
  immich.Mutate([&](doubles::Library& lib) {
    // This is a copy of the asset, not a reference into the library, so it stays valid while the
    // list of assets grows. It takes an id, a checksum and an owner of its own.
    doubles::Asset copy = lib.AssetNamed("gif-static");
    copy.handle.clear();
    copy.id = annas;
    copy.checksum = "copy-" + annas;
    copy.owner_id = lib.UserNamed("anna").id;
    lib.assets.push_back(copy);
    doubles::Album album;
    album.id = annasAlbum;
    album.owner_id = copy.owner_id;
    album.name = "anna's gifs";
    album.asset_ids = {annas};
    lib.albums.push_back(album);
  });
  const std::string gif = immich.AssetId("gif-static");
  struct Case {
    const char* name;
    std::string config, query, src;
    std::string refused;  // the same address without what makes it load
    int refusal;
  };
  // In the query a space becomes "+" and "&" becomes "%26", since a bare "&" would end the
  // password early. The image address has to carry the same encoding. Without the password the
  // server answers 401; without the user it can't read anna's picture and answers 500.
  for (const auto& c : std::vector<Case>{
           // The browser loads it as a plain image, without the page's headers.
           {"the access password", "tavlo:\n  password: \"pw 1&2\"\n", "?password=pw+1%262&album=" + Album({gif}),
            "/image/" + gif + "?use_original_image=true&password=pw+1%262",
            "/image/" + gif + "?use_original_image=true", 401},
           {"another user's key", "immich_users_api_keys:\n  anna: \"" + immich.Key("anna") + "\"\n",
            "?album=" + annasAlbum + "@anna", "/image/" + annas + "?use_original_image=true&user=anna",
            "/image/" + annas + "?use_original_image=true", 500},
       }) {
    SCOPED_TRACE(c.name);
    TavloProcess tavlo({.config = Config(c.config)});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    PageDriver page(tavlo.BaseURL(), c.query, 1280, 800);
    ASSERT_TRUE(page.Open()) << page.Why();
    auto slide = page.Next();
    ASSERT_EQ(slide.status, 200) << slide.body;
    ASSERT_EQ(slide.assets.size(), 1u) << slide.body.substr(0, 2000);
    EXPECT_EQ(slide.assets[0].src, c.src);
    auto cli = tavlo.Client();
    // The address is already encoded, so the client must send it exactly as the page would and not
    // encode it a second time.
    cli.set_url_encode(false);
    auto loaded = cli.Get(slide.assets[0].src);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->status, 200) << loaded->body;
    EXPECT_EQ(loaded->get_header_value("Content-Type"), "image/gif");
    // "private" keeps the picture out of shared caches, and 86400 seconds let the browser keep it
    // for a day.
    EXPECT_EQ(loaded->get_header_value("Cache-Control"), "private, max-age=86400, no-transform");
    auto refused = cli.Get(c.refused);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, c.refusal) << refused->body;
    EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  }
}

}  // namespace
}  // namespace tavlo::testing
