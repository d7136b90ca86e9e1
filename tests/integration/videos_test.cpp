// Videos and live photos through the real binary: a picked video is
// downloaded once, shown from the front of the page's view cache and served;
// a live photo's clip reaches its poller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "double/immich_double.hpp"
#include "integration/library_edits.hpp"
#include "integration/page_driver.hpp"
#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

class VideoSlides : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(immich.Start()); }
  std::string Config(const std::string& extra) const {
    return "immich_url: \"" + immich.BaseURL() + "\"\nimmich_api_key: \"" + immich.Key("default") + "\"\n" + extra;
  }
  // Asks until the answer has the status; the last answer either way.
  static httplib::Result await(TavloProcess& tavlo, const std::string& target, int status) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto r = tavlo.Client().Get(target);
      if ((r && r->status == status) || std::chrono::steady_clock::now() > deadline) return r;
      std::this_thread::sleep_for(50ms);
    }
  }
  doubles::ImmichDouble immich;
};

TEST_F(VideoSlides, APickedVideoIsDownloadedOnceThenShownFirstAndServed) {
  const std::string video = CloneAsset(immich, "video-5000");
  const std::string album = AddAlbum(immich, {video});
  // The download takes longer than the first slide's tries, however busy the machine.
  immich.Inject("playAssetVideo", doubles::Fault::Delay(3s).Times(1));
  TavloProcess tavlo({.config = Config("show_videos: true\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "?album=" + album, 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();

  // Every try of the first slide finds the video still downloading.
  auto first = page.Next();
  ASSERT_EQ(first.status, 200);
  EXPECT_TRUE(first.video_source.empty()) << first.body;
  auto served = await(tavlo, "/video/" + video, 200);
  ASSERT_TRUE(served && served->status == 200) << tavlo.Stderr();
  EXPECT_EQ(served->body, immich.Media(video, "video").first);
  EXPECT_EQ(served->get_header_value("Content-Type"), "video/mp4");

  auto shown = page.Next();
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.video_source, "/video/" + video) << shown.body;
  EXPECT_NE(shown.body.find("type=\"video/mp4\""), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find("poster=\"data:image/jpeg;base64,"), std::string::npos);
  EXPECT_EQ(immich.Count("playAssetVideo"), 1) << "ten tries and a prefetch started one download";

  // The process's own directory holds the video while it runs and goes with it.
  const std::filesystem::path parent = tavlo.TempDir() / "immich-tavlo";
  std::vector<std::filesystem::path> dirs;
  for (const auto& e : std::filesystem::directory_iterator(parent)) dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(std::filesystem::status(dirs[0]).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  EXPECT_FALSE(std::filesystem::exists(dirs[0]));
  EXPECT_TRUE(std::filesystem::is_directory(parent)) << "the shared parent stays for other processes";
}

TEST_F(VideoSlides, ALivePhotosPollerGetsThePairOnceItsClipIsDownloaded) {
  const std::string album = AddAlbum(immich, {"live-photo"});
  const std::string clip = immich.AssetId("live-motion");
  TavloProcess tavlo({.config = Config("live_photos: true\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  PageDriver page(tavlo.BaseURL(), "?album=" + album, 1280, 800);
  ASSERT_TRUE(page.Open()) << page.Why();
  auto slide = page.Next();
  ASSERT_EQ(slide.status, 200);
  EXPECT_NE(slide.body.find("hx-get=\"/live/" + clip + "\""), std::string::npos) << slide.body;

  auto pair = await(tavlo, "/live/" + clip + "?poll_count=0", 286);
  ASSERT_TRUE(pair && pair->status == 286) << tavlo.Stderr();
  EXPECT_NE(pair->body.find("data-live-photo-role=\"top\""), std::string::npos) << pair->body;
  EXPECT_NE(pair->body.find("src=\"/video/" + clip + "\""), std::string::npos) << pair->body;
  auto served = tavlo.Client().Get("/video/" + clip);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(immich.Count("playAssetVideo"), 1);
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
}

}  // namespace
}  // namespace tavlo::testing
