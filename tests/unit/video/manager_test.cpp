// The video manager against the Immich double: downloads into a private
// directory, their failures, the queue, the clean-up task and shutdown.
#include "video/manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "unit/immich/helpers.hpp"
#include "utils/crypto.hpp"
#include "utils/files.hpp"
#include "video/video_dir.hpp"

namespace tavlo::video {
namespace {

namespace fs = std::filesystem;
using doubles::Fault;
using namespace std::chrono_literals;

// One call of the manager's hand_over callback, kept so that a test can look at it later.
struct Handed {
  common::ViewData slide;
  std::string url, device;
};

// The random name keeps tests that run at the same time out of each other's files, and the rights
// are cut down to the owner.
fs::path scratch() {
  fs::path dir = fs::temp_directory_path() / ("tavlo-video-test-" + utils::GenerateUUID());
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  return dir;
}

// Permission bits including setuid, setgid and sticky. lstat looks at a link itself, so a link in
// place of a file is not mistaken for its target.
unsigned mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted, since a directory is read in no fixed order. A directory that cannot be read gives an
// empty list and no exception, so an empty result alone does not show that it exists.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own server double, scratch directory and, after start(), a manager that
// downloads from the one into the other. Slides the manager hands over collect in handed.
class Videos : public ::testing::Test {
 protected:
  // The double has to be running first, because the configuration is made from it.
  void SetUp() override {
    ASSERT_TRUE(immich.Start());
    cfg = immich::testing::SeedConfig(immich);
  }
  // The manager goes before the fixture's members do: its callback uses mu and handed, which are
  // declared after it and so would be destroyed first. The scratch directory is removed last, when
  // nothing writes there any more.
  void TearDown() override {
    if (manager) manager->DeleteTmpDir();
    manager.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // Sets parent and hand_over itself, over anything the caller put there, and leaves the other
  // options alone. A second call replaces the manager that TearDown cleans up.
  std::shared_ptr<Manager> start(Manager::Options options = {}) {
    options.parent = base / "immich-tavlo";
    options.hand_over = [this](common::ViewData slide, const std::string& url, const std::string& device) {
      std::lock_guard lock(mu);
      handed.push_back({std::move(slide), url, device});
    };
    auto made = Manager::New(ctx, std::move(options));
    EXPECT_TRUE(made) << made.error().message;
    manager = made ? *made : nullptr;
    return manager;
  }

  // Builds a video asset by hand, with the id the double knows under this handle. The .MOV name
  // differs from the served type on purpose of the extension checks.
  immich::Asset asset(const std::string& handle) const {
    immich::Asset a = immich::New(utils::Context(), cfg);
    a.ID = immich.AssetId(handle);
    a.Type = "VIDEO";
    a.OriginalFileName = handle + ".MOV";
    a.Checksum = "c2hhMQ==";
    return a;
  }

  // Returns a copy taken under the lock, so a test can read it while the manager may still add to
  // the list.
  std::vector<Handed> handOvers() {
    std::lock_guard lock(mu);
    return handed;
  }

  doubles::ImmichDouble immich;
  config::Config cfg;
  utils::Context ctx;
  fs::path base = scratch();
  std::shared_ptr<Manager> manager;
  // Guards handed, which the callback fills and the tests read.
  std::mutex mu;
  std::vector<Handed> handed;
};

TEST_F(Videos, ADownloadLandsInAPrivateFileAndItsSlideGoesToThePageThatAsked) {
  auto m = start();
  immich::Asset video = asset("video-5000");
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "device-1", "/asset/new?duration=9"));
  EXPECT_TRUE(m->IsDownloading(video.ID));
  ASSERT_TRUE(m->WaitIdle(30s));
  EXPECT_FALSE(m->IsDownloading(video.ID));

  auto found = m->GetVideo(video.ID);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->FileName, video.ID + ".mp4");
  EXPECT_EQ(fs::path(found->FilePath).parent_path(), m->Dir());
  EXPECT_EQ(found->ContentType, "video/mp4");
  EXPECT_EQ(found->ImmichAsset.ServedMimeType, "video/mp4");
  // A file that cannot be read becomes an empty string and so shows up as a mismatch with the
  // served bytes.
  EXPECT_EQ(utils::ReadFile(found->FilePath).value_or(""), immich.Media(video.ID, "video").first);
  EXPECT_EQ(entries(m->Dir()), std::vector<std::string>{found->FileName}) << "no part file stays behind";

  EXPECT_EQ(m->Dir().parent_path(), base / "immich-tavlo");
  // The shared parent, the manager's own directory and the file are each closed to other users.
  EXPECT_EQ(mode(m->Dir().parent_path()), 0700u);
  EXPECT_EQ(mode(m->Dir()), 0700u);
  EXPECT_EQ(mode(found->FilePath), 0600u);

  auto slides = handOvers();
  ASSERT_EQ(slides.size(), 1u);
  EXPECT_EQ(slides[0].url, "/asset/new?duration=9");
  EXPECT_EQ(slides[0].device, "device-1");
  EXPECT_EQ(slides[0].slide.DeviceID, "device-1");
  ASSERT_EQ(slides[0].slide.Assets.size(), 1u);
  const auto& image = slides[0].slide.Assets[0];
  EXPECT_EQ(image.ImmichAsset.ID, video.ID);
  EXPECT_EQ(image.ImmichAsset.ServedMimeType, "video/mp4");
  // rfind with position 0 can match just at the start, which makes it a prefix test.
  EXPECT_EQ(image.ImageData.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(image.ImageBlurData.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_NE(image.ImageData, image.ImageBlurData);

  // Registered once: a second request neither queues nor downloads it again.
  EXPECT_FALSE(m->DownloadVideo(video, cfg, "device-1", "/asset/new?duration=9"));
  EXPECT_EQ(immich.Count("playAssetVideo"), 1);

  auto opened = m->Open(video.ID);
  ASSERT_TRUE(opened) << opened.error().message;
  // The double knows this video, but this manager never downloaded it.
  EXPECT_FALSE(m->Open(immich.AssetId("video-999"))) << "only registered files are opened";
}

TEST_F(Videos, AMotionClipIsRegisteredButNeverEntersAViewCache) {
  auto m = start();
  immich::Asset clip = asset("live-motion");
  // The empty URL means that no page waits for the clip, so there is no slide to hand over.
  ASSERT_TRUE(m->DownloadVideo(clip, cfg, "device-1", ""));
  ASSERT_TRUE(m->WaitIdle(30s));
  EXPECT_TRUE(m->GetVideo(clip.ID));
  EXPECT_TRUE(handOvers().empty());
}

TEST_F(Videos, AFailedDownloadLeavesNoFileNoRecordAndCanStartAgain) {
  struct Case {
    const char* what;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"connection dropped before the answer", Fault::Drop()},
      {"connection dropped mid-body", Fault::CutBody()},
      {"server silent mid-body past the stall bound", Fault::SlowBody(5s)},
      {"video not found", Fault::Status(404, "Asset not found")},
      {"server error", Fault::Status(500)},
  };
  Manager::Options options;
  // The 5 s of silence in the slow case must exceed this bound, or that download would simply
  // succeed late.
  options.stall = 1s;
  auto m = start(options);
  // The same video serves for all cases: a download mark or record left by one failure would make
  // the next request be refused.
  immich::Asset video = asset("video-5000");
  for (const auto& c : cases) {
    // Clears the previous case's fault so that one alone is in force.
    immich.ClearFaults();
    immich.Inject("playAssetVideo", c.fault);
    ASSERT_TRUE(m->DownloadVideo(video, cfg, "device-1", "/asset/new")) << c.what;
    ASSERT_TRUE(m->WaitIdle(60s)) << c.what;
    EXPECT_FALSE(m->GetVideo(video.ID)) << c.what;
    EXPECT_FALSE(m->IsDownloading(video.ID)) << c.what;
    EXPECT_TRUE(entries(m->Dir()).empty()) << c.what;
  }
  EXPECT_TRUE(handOvers().empty());

  // The same manager must now succeed, which shows that the failures left nothing behind that
  // blocks the id.
  immich.ClearFaults();
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "device-1", "/asset/new"));
  ASSERT_TRUE(m->WaitIdle(30s));
  EXPECT_TRUE(m->GetVideo(video.ID));
}

TEST_F(Videos, ADownloadStillRunningAtItsDeadlineIsGivenUp) {
  // Half of each body, then a pause shorter than the stall bound: a short
  // pause passes, one that carries the download past its deadline does not.
  immich::Asset quick = asset("video-5000");
  immich::Asset late = asset("video-5001");
  // Both videos get a pause, but 500 ms fits into the 4 s deadline and 8 s does not.
  immich.Inject("playAssetVideo", Fault::SlowBody(500ms).ForId(quick.ID));
  immich.Inject("playAssetVideo", Fault::SlowBody(8s).ForId(late.ID));
  Manager::Options options;
  options.deadline = 4s;
  auto m = start(options);
  ASSERT_TRUE(m->DownloadVideo(quick, cfg, "", "/asset/new"));
  ASSERT_TRUE(m->DownloadVideo(late, cfg, "", "/asset/new"));
  ASSERT_TRUE(m->WaitIdle(60s));
  auto passed = m->GetVideo(quick.ID);
  ASSERT_TRUE(passed) << passed.error().message;
  EXPECT_FALSE(m->GetVideo(late.ID));
  // The late video's partial file is gone too, not just its record.
  EXPECT_EQ(entries(m->Dir()), std::vector<std::string>{passed->FileName});
}

TEST_F(Videos, AVideoLargerThanTheBoundIsGivenUp) {
  const size_t size = immich.Media(immich.AssetId("video-5000"), "video").first.size();
  Manager::Options options;
  // One byte less than the video, so the download fails at the tightest bound that must refuse it.
  options.max_bytes = size - 1;
  auto m = start(options);
  immich::Asset video = asset("video-5000");
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "", "/asset/new"));
  ASSERT_TRUE(m->WaitIdle(30s));
  EXPECT_FALSE(m->GetVideo(video.ID));
  EXPECT_TRUE(entries(m->Dir()).empty());
}

TEST_F(Videos, TheServedVideoTypeChoosesTheExtension) {
  struct Case {
    const char* type;
    const char* original;
    const char* file;  // after the id
    const char* served;
  };
  // A known video type decides the extension, its parameters ignored. Otherwise the original
  // name's extension is used, and a dot before a slash, as in "dir.v1/name", does not count as
  // one. Type text with slashes or dots never reaches the file name. A type that does not start
  // with "video/" leaves the served type empty.
  const std::vector<Case> cases = {
      {"video/mp4", "clip.MOV", ".mp4", "video/mp4"},
      {"video/webm;codecs=vp9", "clip.MOV", ".webm", "video/webm;codecs=vp9"},
      {"application/octet-stream", "IMG_0001.MOV", ".MOV", ""},
      {"application/octet-stream", "no-dot", "", ""},
      {"application/octet-stream", "dir.v1/name", "", ""},
      {"video/a/b", "clip.mkv", ".mkv", "video/a/b"},
      {"video/../../x", "clip.mkv", ".mkv", "video/../../x"},
      {"video/mp4 x", "clip.avi", "", "video/mp4 x"},
  };
  auto m = start();
  for (const auto& c : cases) {
    immich::Asset video = asset("video-1000");
    video.OriginalFileName = c.original;
    immich.ClearFaults();
    immich.Inject("playAssetVideo", Fault::Raw(200, "bytes of a video", c.type));
    ASSERT_TRUE(m->DownloadVideo(video, cfg, "", "")) << c.type;
    ASSERT_TRUE(m->WaitIdle(30s));
    auto found = m->GetVideo(video.ID);
    ASSERT_TRUE(found) << c.type;
    EXPECT_EQ(found->FileName, video.ID + c.file) << c.type << " " << c.original;
    // The type is kept exactly as the server sent it, even where it was no use for the extension.
    EXPECT_EQ(found->ContentType, c.type);
    EXPECT_EQ(found->ImmichAsset.ServedMimeType, c.served) << c.type;
    EXPECT_EQ(entries(m->Dir()), std::vector<std::string>{found->FileName});
    // Out of the registry again for the next case.
    m.reset();
    manager->DeleteTmpDir();
    // The new manager starts with an empty registry; the old one would refuse this id as already
    // downloaded.
    m = start();
  }
}

TEST_F(Videos, AMissingPreviewStillRegistersTheVideoWithoutPosters) {
  auto m = start();
  // Fails the preview request while the video itself is served, so just the posters are lost.
  immich.Inject("viewAsset", Fault::Status(500));
  immich::Asset video = asset("video-1000");
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "d", "/asset/new"));
  ASSERT_TRUE(m->WaitIdle(30s));
  EXPECT_TRUE(m->GetVideo(video.ID));
  auto slides = handOvers();
  // The slide is handed over all the same, with empty images.
  ASSERT_EQ(slides.size(), 1u);
  EXPECT_TRUE(slides[0].slide.Assets[0].ImageData.empty());
  EXPECT_TRUE(slides[0].slide.Assets[0].ImageBlurData.empty());
}

TEST_F(Videos, TwoRequestsForOneVideoAtOnceDownloadItOnce) {
  auto m = start();
  // Holds the first download open while the other threads ask. Even one that comes late is
  // refused, by then because the video is registered.
  immich.Inject("playAssetVideo", Fault::Delay(300ms));
  immich::Asset video = asset("video-5000");
  std::atomic<int> accepted{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([&] {
      if (m->DownloadVideo(video, cfg, "device-1", "/asset/new")) ++accepted;
    });
  }
  for (auto& t : askers) t.join();
  ASSERT_TRUE(m->WaitIdle(30s));
  // One caller alone is told that its request was taken; the other seven get false.
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(immich.Count("playAssetVideo"), 1);
  EXPECT_EQ(handOvers().size(), 1u);
}

TEST_F(Videos, DownloadsBeyondTheWorkersAndTheQueueAreRefused) {
  Manager::Options options;
  options.workers = 1;
  options.queue_limit = 1;
  auto m = start(options);
  immich.Inject("playAssetVideo", Fault::Delay(1500ms));
  immich::Asset running = asset("video-999"), waiting = asset("video-1000"), refused = asset("video-5000");
  ASSERT_TRUE(m->DownloadVideo(running, cfg, "", ""));
  // Waits until the single worker has sent its request. Before that the first video could still
  // fill the one place in the queue, and the second would be refused.
  ASSERT_TRUE(immich.WaitForCount("playAssetVideo", 1, 10s));
  ASSERT_TRUE(m->DownloadVideo(waiting, cfg, "", ""));
  // A video that waits in the queue counts as downloading too.
  EXPECT_TRUE(m->IsDownloading(waiting.ID));
  EXPECT_FALSE(m->DownloadVideo(refused, cfg, "", ""));
  EXPECT_FALSE(m->IsDownloading(refused.ID));
  EXPECT_EQ(immich.MaxInFlight("playAssetVideo"), 1);
  ASSERT_TRUE(m->WaitIdle(30s));
  EXPECT_TRUE(m->GetVideo(running.ID));
  EXPECT_TRUE(m->GetVideo(waiting.ID));
  EXPECT_FALSE(m->GetVideo(refused.ID));
  EXPECT_EQ(immich.MaxInFlight("playAssetVideo"), 1) << "one worker, one download at a time";
}

TEST_F(Videos, OnlyIdsOfImmichsFormAreDownloaded) {
  auto m = start();
  // An empty id, a path, a short word and a well-formed id with a tail: the whole text must have
  // the form, not just its beginning.
  for (const char* id : {"", "../../etc/passwd", "abc", "2b7f0537-6920-44ae-8f74-0fa3cee3b6c2/x"}) {
    immich::Asset a = asset("video-5000");
    a.ID = id;
    EXPECT_FALSE(m->DownloadVideo(a, cfg, "", "")) << id;
  }
  // The ids are refused before a request is sent.
  EXPECT_EQ(immich.Count("playAssetVideo"), 0);
}

TEST_F(Videos, TheCleanUpRemovesWhatNobodyAskedForDuringLongerThanMaxAge) {
  // The time the manager sees, as a tick count. It is atomic because the clean-up task may read it
  // while the test moves it on.
  std::atomic<Clock::rep> fake{Clock::duration(std::chrono::hours(1000)).count()};
  Manager::Options options;
  // Short in real time, so that clean-up runs several times within the sleeps below while the fake
  // time stands still.
  options.cleanup_interval = 20ms;
  options.now = [&] { return Clock::time_point(Clock::duration(fake.load())); };
  auto m = start(options);
  auto advance = [&](Clock::duration d) { fake += d.count(); };
  immich::Asset kept = asset("video-999"), dropped = asset("video-1000"), vanished = asset("video-5000");
  for (const auto* a : {&kept, &dropped, &vanished}) ASSERT_TRUE(m->DownloadVideo(*a, cfg, "", ""));
  ASSERT_TRUE(m->WaitIdle(30s));
  // The path is fetched now because GetVideo counts as asking for the video. A later call would
  // renew its age and keep it from expiring.
  const std::string droppedPath = m->GetVideo(dropped.ID)->FilePath;
  // Removes the file behind the manager's back; the record stays until a clean-up finds the file
  // missing.
  fs::remove(m->GetVideo(vanished.ID)->FilePath);
  // All three were asked for now; exactly MaxAge later none has expired yet.
  advance(std::chrono::minutes(10));
  // Renews this one at minute 10. A second later it is 1 s old, while the dropped video is 10 min
  // 1 s old and past the limit.
  ASSERT_TRUE(m->GetVideo(kept.ID));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(droppedPath));

  advance(std::chrono::seconds(1));
  // Measured on the real clock, as the fake one does not move by itself.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(droppedPath) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The test watches the file and not the record, since asking for the record would renew it.
  EXPECT_FALSE(fs::exists(droppedPath));
  EXPECT_FALSE(m->GetVideo(dropped.ID));
  EXPECT_FALSE(m->GetVideo(vanished.ID)) << "a file deleted by hand drops its record";
  EXPECT_TRUE(m->GetVideo(kept.ID));
}

TEST_F(Videos, APlantedLinkIsNeitherWrittenThroughNorServed) {
  auto m = start();
  immich::Asset video = asset("video-5000");
  const fs::path target = base / "precious";
  { std::ofstream(target) << "keep me"; }
  // The link sits under the name the download writes to first, the id with ".part", and points at
  // a file outside the manager's directory.
  fs::create_symlink(target, m->Dir() / (video.ID + ".part"));
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "", ""));
  ASSERT_TRUE(m->WaitIdle(30s));
  // The download fails instead of following the link, and the target keeps its content.
  EXPECT_FALSE(m->GetVideo(video.ID));
  EXPECT_EQ(utils::ReadFile(target.string()).value_or(""), "keep me");

  // A registered file swapped for a link is not opened.
  fs::remove(m->Dir() / (video.ID + ".part"));
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "", ""));
  ASSERT_TRUE(m->WaitIdle(30s));
  auto found = m->GetVideo(video.ID);
  ASSERT_TRUE(found);
  fs::remove(found->FilePath);
  // The link takes the registered name itself, so the record still exists and it is opening the
  // file that has to notice.
  fs::create_symlink(target, found->FilePath);
  EXPECT_FALSE(m->Open(video.ID));
}

TEST_F(Videos, ShutdownStopsRunningDownloadsBeforeTheDirectoryGoes) {
  auto m = start();
  // The pause is twice the bound checked below, so a shutdown that waited for the body would show.
  immich.Inject("playAssetVideo", Fault::SlowBody(60s));
  immich::Asset video = asset("video-5000"), queued = asset("video-1000");
  ASSERT_TRUE(m->DownloadVideo(video, cfg, "", "/asset/new"));
  // Makes sure that the download is running and not just queued when the shutdown comes.
  ASSERT_TRUE(immich.WaitForCount("playAssetVideo", 1, 10s));
  // Copied before the shutdown, to look for the directory afterwards.
  const fs::path dir = m->Dir();
  const auto began = std::chrono::steady_clock::now();
  m->DeleteTmpDir();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "the download is cancelled, not waited for";
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(m->IsDownloading(video.ID));
  // A late request is turned down, which keeps it from writing into a directory that is gone.
  EXPECT_FALSE(m->DownloadVideo(queued, cfg, "", "")) << "nothing starts after shutdown";
  EXPECT_TRUE(handOvers().empty());
}

TEST_F(Videos, TwoProcessesWithOneTmpdirKeepTheirVideosApart) {
  auto first = start();
  // Made directly and not with start(), which would replace the first manager in the fixture. Its
  // videos have no URL here, so it needs no hand_over.
  auto made = Manager::New(ctx, [&] {
    Manager::Options o;
    o.parent = base / "immich-tavlo";
    return o;
  }());
  ASSERT_TRUE(made);
  auto second = *made;
  EXPECT_NE(first->Dir(), second->Dir());
  immich::Asset video = asset("video-999");
  ASSERT_TRUE(first->DownloadVideo(video, cfg, "", ""));
  ASSERT_TRUE(first->WaitIdle(30s));
  const std::string path = first->GetVideo(video.ID)->FilePath;
  // Removes the second manager's own directory; the parent they share and the first one's file
  // must survive.
  second->DeleteTmpDir();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(base / "immich-tavlo"));
}

TEST(VideoDir, AParentThatOthersCouldChangeIsRefused) {
  const fs::path base = scratch();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    bool accepted;
  };
  // Each entry prepares the parent path in its own way. Write access for all is accepted with the
  // sticky bit alone, because there users cannot rename or delete what belongs to others.
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, true},
      {"a symbolic link", [&](const fs::path& p) { fs::create_directory_symlink(base, p); }, false},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
      {"writable by all", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0777); }, false},
      {"writable by all with the sticky bit", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 01777); }, true},
      {"another user's", [](const fs::path& p) {
         fs::create_directory(p);
         // Giving a directory to another user takes root. Without it the case falls back to a
         // link, which is refused as well.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         } else {
           fs::remove(p);
           fs::create_directory_symlink("/", p);  // not ours either way
         }
       }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name for each case, so that what one leaves behind does not affect the next.
    const fs::path parent = base / ("parent-" + std::to_string(n++));
    c.prepare(parent);
    auto dir = MakePrivateDir(parent);
    EXPECT_EQ(dir.has_value(), c.accepted) << c.what;
    if (dir) {
      EXPECT_EQ(dir->parent_path(), parent);
      EXPECT_EQ(dir->filename().string().rfind("videos-", 0), 0u);
      // The new directory is private even where its parent is open to all.
      EXPECT_EQ(mode(*dir), 0700u) << c.what;
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
}

TEST(VideoDir, FollowsTmpdir) {
  const char* before = std::getenv("TMPDIR");
  // Copied because setenv may overwrite or free the text that getenv pointed to. Afterwards before
  // serves just to tell set from unset.
  std::string saved = before ? before : "";
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(DefaultParent(), fs::path("/var/tmp/x/immich-tavlo"));
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR is treated like a missing one and gives /tmp.
  EXPECT_EQ(DefaultParent(), fs::path("/tmp/immich-tavlo"));
  // Puts the variable back as it was, unset included, since the environment is shared with the
  // other tests in this process.
  if (before) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tavlo::video
