#pragma once
// A test of asset selection: an Immich double with its seed library, a
// request configuration pointed at it (users default, anna and bob with their
// keys, the response cache on) and a device of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "immich/selection.hpp"
#include "helpers.hpp"
#include "utils/context.hpp"
#include "utils/random.hpp"

namespace tavlo::immich::testing {

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(immich.Start());
    cfg = SeedConfig(immich);
    cfg.Tavlo.Cache = true;
    device = FreshDevice();
    utils::ThreadRng().seed(20240301);
  }
  void TearDown() override { WaitForBackgroundTasks(); }

  // The request's selection handle.
  Asset Handle() const {
    Asset a = New(ctx, cfg);
    a.DeviceID = device;
    return a;
  }

  // A seed asset as a search answer holds it, made a candidate of the handle.
  Asset Found(const std::string& handle) const {
    Asset a = Handle();
    EXPECT_TRUE(Decode(immich.AssetJson(immich.AssetId(handle)).dump(), a)) << handle;
    return a;
  }

  // The seed asset behind an id; fails the test for an id the seed lacks.
  const doubles::Asset& Seed(const std::string& id) {
    if (library.assets.empty()) library = immich.Snapshot();
    const doubles::Asset* a = library.FindAsset(id);
    EXPECT_NE(a, nullptr) << id;
    static const doubles::Asset none;
    return a ? *a : none;
  }
  std::string HandleOf(const std::string& id) { return Seed(id).handle; }

  std::vector<std::string> AllAssetIDs() const {
    std::vector<std::string> ids;
    for (const auto& a : immich.Snapshot().assets) ids.push_back(a.id);
    return ids;
  }

  doubles::ImmichDouble immich;
  doubles::Library library;
  config::Config cfg;
  std::string device;
  utils::Context ctx;
};

}  // namespace tavlo::immich::testing
