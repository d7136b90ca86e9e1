// GET /video/:videoID and /live/:liveID over a socket, with a real video
// manager downloading from the double.
#include "routes/video.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "server/middleware.hpp"
#include "unit/immich/helpers.hpp"
#include "utils/crypto.hpp"

namespace tavlo::routes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture that joins a double of the Immich server, a real video manager and a server on a local
// port. A test calls serve() once with the settings it wants, brings videos in with download() and
// fetches them with get().
class VideoRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(immich.Start());
    cfg = immich::testing::SeedConfig(immich);
    video::Manager::Options options;
    // The manager's files stay below base, so TearDown can remove them all together.
    options.parent = base / "immich-tavlo";
    auto made = video::Manager::New(ctx, options);
    ASSERT_TRUE(made) << made.error().message;
    videos = *made;
  }
  void TearDown() override {
    // When an ASSERT in SetUp fails, the test body is skipped but TearDown still runs, hence the
    // checks for null. The server stops first, so no request is still reading a file when the
    // directory goes.
    if (srv) srv->Shutdown(5s);
    if (videos) videos->DeleteTmpDir();
    std::error_code ec;
    // With an error code the removal can't throw out of TearDown.
    fs::remove_all(base, ec);
  }

  // The manager may be null, as on a server without videos. The settings given here are the
  // routes' own and may differ from cfg, which download() uses.
  void serve(std::shared_ptr<video::Manager> manager, const config::Config& at_start) {
    server::Options o;
    o.host = "127.0.0.1";
    // Port 0 lets the system choose a free port; get() asks the server which one it became.
    o.port = 0;
    srv = std::make_unique<server::Server>(o);
    srv->Use(server::RequestID());
    AddVideoRoutes(*srv, std::move(manager), at_start);
    ASSERT_TRUE(srv->Start());
  }

  // The result is empty when no answer arrived, so it should be checked before it is read.
  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", srv->Port());
    c.set_read_timeout(10, 0);
    return c.Get(target, headers);
  }

  // Downloads the asset into the manager; the stored record keeps `portrait`.
  std::string download(const std::string& handle, bool portrait = false) {
    immich::Asset a = immich::New(utils::Context(), cfg);
    a.ID = immich.AssetId(handle);
    a.Type = "VIDEO";
    a.Checksum = "LQz+7aB/9w==";
    a.IsPortrait = portrait;
    EXPECT_TRUE(videos->DownloadVideo(a, cfg, "", ""));
    // The download runs in the background, so this wait is what makes the video available to the
    // caller. EXPECT is used because ASSERT can't stand in a function that returns a value.
    EXPECT_TRUE(videos->WaitIdle(30s));
    return a.ID;
  }

  doubles::ImmichDouble immich;
  config::Config cfg;
  utils::Context ctx;
  fs::path base = fs::temp_directory_path() / ("tavlo-video-routes-" + utils::GenerateUUID());
  std::shared_ptr<video::Manager> videos;
  // Destroyed before the manager and the double, which are declared above it.
  std::unique_ptr<server::Server> srv;
};

TEST_F(VideoRoutes, ARegisteredVideoIsServedWithItsTypeQuotedTagAndCaching) {
  serve(videos, cfg);
  const std::string id = download("video-5000");
  // The expected bytes come from the double itself, so the comparison covers the way through the
  // manager and its file.
  const std::string bytes = immich.Media(id, "video").first;

  auto whole = get("/video/" + id);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Cache-Control"), "private, max-age=86400, immutable");
  // The tag is the asset's checksum inside the double quotes that HTTP requires.
  EXPECT_EQ(whole->get_header_value("ETag"), "\"LQz+7aB/9w==\"");
  EXPECT_EQ(whole->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(whole->has_header("Last-Modified"));

  // Both ends of a range are included, so 0-1 asks for two bytes.
  auto part = get("/video/" + id, {{"Range", "bytes=0-1"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, bytes.substr(0, 2));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-1/" + std::to_string(bytes.size()));

  // A browser that kept the tag from an answer of an older version sends it bare.
  for (const char* tag : {"\"LQz+7aB/9w==\"", "LQz+7aB/9w=="}) {
    auto again = get("/video/" + id, {{"If-None-Match", tag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304) << tag;
    // The 304 repeats the caching header, so the browser's kept copy stays valid under the same
    // terms.
    EXPECT_EQ(again->get_header_value("Cache-Control"), "private, max-age=86400, immutable");
  }
}

TEST_F(VideoRoutes, FailuresAreAnsweredWithoutCaching) {
  serve(videos, cfg);
  const std::string id = download("video-5000");
  const std::string gone = download("video-1000");
  // Only the file is deleted while the manager keeps its record. That separates a known video that
  // can't be opened, a 500, from an unknown one, a 404.
  fs::remove(videos->GetVideo(gone)->FilePath);
  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  // An unknown id and a malformed one get the same answer. The open range starts beyond the end of
  // the video, and the If-Match tag differs from the video's own.
  const std::vector<Case> cases = {
      {"/video/" + immich.AssetId("video-999"), {}, 404, "Video not found"},
      {"/video/not-an-id", {}, 404, "Video not found"},
      {"/video/" + gone, {}, 500, "Failed to open video file"},
      {"/video/" + id, {{"Range", "bytes=999999-"}}, 416, "Range Not Satisfiable"},
      {"/video/" + id, {{"If-Match", "\"other\""}}, 412, "Precondition Failed"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.headers);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->body, c.body) << c.target;
    // Success is cached for a day as immutable. A failure kept that long would hide a video that
    // arrives a moment later.
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.target;
  }
}

TEST_F(VideoRoutes, TheLivePollerGetsThePairOnceTheClipIsThere) {
  // The password goes into a copy, so cfg, which the download uses, stays without one.
  config::Config at_start = cfg;
  at_start.Tavlo.Password = "a b&c";
  serve(videos, at_start);
  const std::string clip = immich.AssetId("live-motion");
  const std::string live = "/live/" + clip;

  // The clip has not been downloaded yet. A 204 changes nothing on the page and lets the poller
  // ask again.
  auto waiting = get(live + "?poll_count=0");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, 204);
  download("live-motion");

  struct Case {
    std::string query;
    int status;
    bool pair;
  };
  // 286 is the status at which htmx stops polling, so it ends the wait with or without a body. A
  // missing or blank count is treated like 0, and 0 to 4 bring the pair. From 5 on the answer is
  // empty even though the clip is there, and so it is for a negative count, a word or a number
  // with trailing letters.
  const std::vector<Case> cases = {
      {"", 286, true},  {"?poll_count=", 286, true},    {"?poll_count=0", 286, true}, {"?poll_count=4", 286, true},
      {"?poll_count=5", 286, false}, {"?poll_count=70", 286, false}, {"?poll_count=-1", 286, false},
      {"?poll_count=abc", 286, false}, {"?poll_count=1x", 286, false},
  };
  for (const auto& c : cases) {
    auto r = get(live + c.query);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status, c.status) << c.query;
    if (c.pair) {
      EXPECT_NE(r->body.find("live-photo-top"), std::string::npos) << c.query;
      // The browser fetches the video by itself, so the URL in the markup has to carry the
      // password, escaped as a query value.
      EXPECT_NE(r->body.find("src=\"/video/" + clip + "?password=a+b%26c\""), std::string::npos) << r->body;
      EXPECT_NE(r->body.find("type=\"video/mp4\""), std::string::npos) << r->body;
      EXPECT_NE(r->body.find("frame--video--landscape"), std::string::npos) << r->body;
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    } else {
      EXPECT_TRUE(r->body.empty()) << c.query << ": " << r->body;
    }
  }

  // This asset was stored with its portrait mark, and the class in the answer follows that record.
  const std::string portrait = download("video-999", true);
  auto upright = get("/live/" + portrait + "?poll_count=1");
  ASSERT_TRUE(upright);
  EXPECT_NE(upright->body.find("frame--video--portrait"), std::string::npos) << upright->body;
}

TEST_F(VideoRoutes, WithoutAVideoManagerNothingIsFoundAndThePollerGivesUp) {
  serve(nullptr, cfg);
  // The double does know this id, so the 404 comes from the missing manager alone.
  const std::string id = immich.AssetId("video-5000");
  EXPECT_EQ(get("/video/" + id)->status, 404);
  // Counts 4 and 5 are the two sides of the limit: keep waiting, then give up.
  EXPECT_EQ(get("/live/" + id + "?poll_count=4")->status, 204);
  EXPECT_EQ(get("/live/" + id + "?poll_count=5")->status, 286);
}

TEST_F(VideoRoutes, DemoModeAnswersFixedReplies) {
  config::Config at_start = cfg;
  at_start.Tavlo.DemoMode = true;
  serve(videos, at_start);
  // The video is really downloaded, so the fixed replies can't be put down to a missing one.
  const std::string id = download("video-5000");
  auto video = get("/video/" + id);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->status, 200);
  EXPECT_EQ(video->body, "Demo mode enabled");
  // Even with the clip in the manager the poller gets no pair.
  EXPECT_EQ(get("/live/" + id + "?poll_count=0")->status, 204);
}

}  // namespace
}  // namespace tavlo::routes
