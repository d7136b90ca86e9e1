/*
 * Checks the list of prepared slides kept for one page and device. Add() stores through
 * AssetToCache, and Stored() reads the ids back through ViewCacheQueue, both with the fixture's
 * address and device. The whole list is one entry of the store, so its slides expire together, by
 * the fixture's own clock.
 */
#include "cache/view_cache.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "utils/log.hpp"

namespace tavlo::cache {
namespace {

using namespace std::chrono_literals;

// Stands in for the prepared slide, which embeds its request configuration.
struct Slide {
  std::string id;
  config::Config Config;
};

// Copies the slides out, so the result doesn't depend on the queue afterwards. A missing queue and
// an empty one both give an empty list.
std::vector<Slide> List(const Store& store, const std::string& url, const std::string& device) {
  auto queue = ViewCacheQueue<Slide>(store, url, device);
  return queue ? std::vector<Slide>(queue->slides.begin(), queue->slides.end()) : std::vector<Slide>{};
}

std::vector<std::string> Ids(const std::vector<Slide>& list) {
  std::vector<std::string> ids;
  for (const Slide& s : list) ids.push_back(s.id);
  return ids;
}

class ViewCacheTest : public ::testing::Test {
 protected:
  // Must stay above store: members are initialised in the order declared, and the store's clock
  // copies this pointer.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  Store store{Settings::Normal(), [n = now] { return TimePoint(std::chrono::seconds(n->load())); }};
  const std::string url = "http://tavlo/asset/new";
  const std::string device = "dev1";

  void Add(const std::string& id, ViewCacheMode mode) {
    Slide s{id, {}};
    AssetToCache(store, s, s.Config, device, url, mode);
  }
  std::vector<std::string> Stored() { return Ids(List(store, url, device)); }
};

TEST_F(ViewCacheTest, AppendsAndPrependsPerPageAndDevice) {
  Add("video", ViewCacheMode::Prepend);
  EXPECT_EQ(Stored(), std::vector<std::string>{"video"});
  Add("a", ViewCacheMode::Append);
  Add("b", ViewCacheMode::Append);
  Add("ready", ViewCacheMode::Prepend);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"ready", "video", "a", "b"}));
  EXPECT_TRUE(List(store, url, "dev2").empty());
  EXPECT_TRUE(List(store, "http://tavlo/other", device).empty());
}

TEST_F(ViewCacheTest, ReplacesAnEntryOfAnotherType) {
  store.Put(ViewCacheKey(url, device), Value::Of<std::string>("not slides"));
  log::Capture logs;
  Add("new", ViewCacheMode::Append);
  EXPECT_TRUE(logs.Has(log::Level::Error, "Invalid cache data type"));
  EXPECT_EQ(Stored(), std::vector<std::string>{"new"});
}

// Of h0 to h24 the first five go, which leaves h5 to h24; a history of two passes uncut.
TEST_F(ViewCacheTest, StoredSlideKeepsTheLastTwentyHistoryEntries) {
  Slide s{"a", {}};
  for (int i = 0; i < 25; ++i) s.Config.History.push_back("h" + std::to_string(i));
  AssetToCache(store, s, s.Config, device, url, ViewCacheMode::Append);
  auto list = List(store, url, device);
  ASSERT_EQ(list.size(), 1u);
  const auto& history = list[0].Config.History;
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front(), "h5");
  EXPECT_EQ(history.back(), "h24");

  Slide few{"b", {}};
  few.Config.History = {"x", "y"};
  AssetToCache(store, few, few.Config, device, url, ViewCacheMode::Append);
  EXPECT_EQ(List(store, url, device)[1].Config.History, (config::Texts{"x", "y"}));
}

// A duration of 600 lasts 660 s. The second store at 600 s moves the end to 1260 s, so both slides
// are there at 1259 s, long after the first lifetime alone would have ended, and both are gone one
// second later.
TEST_F(ViewCacheTest, EachStoreRenewsTheLifetimeFromTheConfiguration) {
  Slide s{"a", {}};
  s.Config.Duration = 600;
  AssetToCache(store, s, s.Config, device, url, ViewCacheMode::Append);
  *now += 600;
  AssetToCache(store, s, s.Config, device, url, ViewCacheMode::Append);
  *now += 659;
  EXPECT_EQ(Stored().size(), 2u);
  *now += 1;
  EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace tavlo::cache
