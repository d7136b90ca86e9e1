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
    cfg = immich::testing::ConfigFor(immich.BaseURL(), immich.Key("default"),
                                     {{"anna", immich.Key("anna")}, {"bob", immich.Key("bob")}});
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

  // A copy of a seed asset under a new id; the double draws its pictures from the same spec.
  std::string Clone(const std::string& handle) {
    std::string id = utils::GenerateUUID();
    immich.Mutate([&](doubles::Library& lib) {
      doubles::Asset copy = lib.AssetNamed(handle);
      copy.handle.clear();
      copy.id = id;
      copy.checksum = "copy-" + id;
      lib.assets.push_back(copy);
    });
    return id;
  }

  // An album of the main user holding the assets (seed handles or ids).
  std::string Album(const std::vector<std::string>& assets) {
    std::string id = utils::GenerateUUID();
    immich.Mutate([&](doubles::Library& lib) {
      doubles::Album album;
      album.id = id;
      album.owner_id = lib.UserNamed("default").id;
      album.name = "album " + id.substr(0, 8);
      for (const auto& a : assets) {
        album.asset_ids.push_back(lib.FindAsset(a) ? a : lib.AssetNamed(a).id);
      }
      lib.albums.push_back(album);
    });
    return id;
  }

  doubles::ImmichDouble immich;
  config::Config cfg;
  std::string device;
  utils::Context ctx;
};

}  // namespace tavlo::routes::testing
