#pragma once
// A test of the slide pipeline: an Immich double with its seed library, a
// request configuration pointed at it, a device of the test's own, albums
// made of chosen assets, and a stand-in for the video manager.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/context_copy.hpp"
#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "integration/library_edits.hpp"
#include "routes/asset.hpp"
#include "routes/video_service.hpp"
#include "unit/immich/helpers.hpp"
#include "utils/crypto.hpp"
#include "utils/random.hpp"

namespace tavlo::routes::testing {

// Every video and motion clip counts as downloaded (or none does); downloads are only recorded.
class FakeVideos : public VideoService {
 public:
  explicit FakeVideos(bool ready) : ready_(ready) {}
  std::optional<std::string> Downloaded(std::string_view) const override {
    return ready_ ? std::optional<std::string>("video/mp4") : std::nullopt;
  }
  bool IsDownloading(std::string_view id) const override {
    std::lock_guard lock(mu_);
    return started_.count(std::string(id)) > 0;
  }
  void StartDownload(const immich::Asset& asset, const config::Config&, const std::string&,
                     const std::string& requestURL) override {
    std::lock_guard lock(mu_);
    started_.insert(asset.ID);
    urls_.push_back(requestURL);
  }
  std::set<std::string> Started() const {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  bool ready_;
  mutable std::mutex mu_;
  std::set<std::string> started_;
  std::vector<std::string> urls_;
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(immich.Start());
    cfg = immich::testing::SeedConfig(immich);
    cfg.Tavlo.Cache = true;
    device = immich::testing::FreshDevice();
    utils::ThreadRng().seed(20240301);
  }
  void TearDown() override {
    WaitForPrefetches(std::chrono::seconds(30));
    immich::WaitForBackgroundTasks();
    SetVideoService(nullptr);
  }

  // The request snapshot a page's POST /asset/new would give.
  common::ContextCopy Snapshot(const std::string& url = "/asset/new") const {
    common::ContextCopy s;
    s.RequestHeader.Set("tavlo-device-id", device);
    s.ResponseHeader.Set("X-Request-Id", "pipelinetest0000000000000000abcd");
    s.URL.Path = url;
    s.Ctx = ctx;
    return s;
  }

  std::string Clone(const std::string& handle) { return tavlo::testing::CloneAsset(immich, handle); }
  std::string Album(const std::vector<std::string>& assets) { return tavlo::testing::AddAlbum(immich, assets); }

  doubles::ImmichDouble immich;
  config::Config cfg;
  std::string device;
  utils::Context ctx;
};

}  // namespace tavlo::routes::testing
