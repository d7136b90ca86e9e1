/*
 * Checks that slides kept per page URL and device come out in order and once each, stay within a
 * byte budget, and vanish when one of their assets is dropped. Append and Prepend fill a list,
 * TakeFirst removes its front, and DropAsset both clears stored slides and refuses later ones for
 * a time. The lists live in a cache::Store that each test creates before the ViewCache using it,
 * so the tests can also inspect the store directly or plant foreign entries. The threaded tests
 * judge the result only after all threads have been joined.
 */
#include "routes/view_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

// The name goes into RequestID, which is how the tests tell slides apart once they are taken.
// History entries are numbered from 0, so the oldest is "entry-0".
common::ViewData slide(const std::string& name, size_t history = 0) {
  common::ViewData v(config::New());
  v.RequestID = name;
  for (size_t i = 0; i < history; ++i) v.History.push_back("entry-" + std::to_string(i));
  return v;
}

TEST(ViewCache, TakesTheFirstSlideAndKeepsTheRest) {
  cache::Store store;
  ViewCache views(store);
  const config::Config cfg = config::New();
  EXPECT_FALSE(views.TakeFirst("/asset/new", "dev", cfg)) << "nothing stored";

  views.Append(slide("a"), "/asset/new", "dev");
  views.Append(slide("b"), "/asset/new", "dev");
  views.Prepend(slide("video"), "/asset/new", "dev");
  EXPECT_EQ(views.Size("/asset/new", "dev"), 3u);
  EXPECT_EQ(views.Size("/asset/new", "other"), 0u) << "each device has its own list";

  // Prepend put "video" ahead of the two slides stored before it; the others keep the order in
  // which they were added.
  for (const char* want : {"video", "a", "b"}) {
    auto got = views.TakeFirst("/asset/new", "dev", cfg);
    ASSERT_TRUE(got) << want;
    EXPECT_EQ(got->RequestID, want);
  }
  // The emptied list is still stored, and the next take removes it.
  EXPECT_EQ(store.ItemCount(), 1u);
  EXPECT_FALSE(views.TakeFirst("/asset/new", "dev", cfg));
  EXPECT_EQ(store.ItemCount(), 0u);
}

TEST(ViewCache, AnEntryOfAnotherKindIsAMissAndGoes) {
  cache::Store store;
  ViewCache views(store);
  const std::string key = cache::ViewCacheKey("/asset/new", "dev");
  // Plants a plain string under the very key the view cache will look up.
  store.Set(key, cache::Value::Of(std::string("not slides")), 60, 0);
  // The capture has to exist before the take whose message it should catch.
  log::Capture logs;
  // The take reports a miss and removes the foreign entry, so the next slide can start a proper
  // list.
  EXPECT_FALSE(views.TakeFirst("/asset/new", "dev", config::New()));
  EXPECT_TRUE(logs.Has(log::Level::Error, "cache: invalid data type"));
  EXPECT_FALSE(store.Get(key));
}

TEST(ViewCache, AStoredSlideKeepsTheLast20HistoryEntries) {
  cache::Store store;
  ViewCache views(store);
  // Of the entries 0 to 21 the two oldest are cut, which leaves 2 to 21.
  views.Append(slide("a", 22), "/asset/new", "dev");
  auto got = views.TakeFirst("/asset/new", "dev", config::New());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->History.size(), 20u);
  EXPECT_EQ(got->History.front(), "entry-2");
  EXPECT_EQ(got->History.back(), "entry-21");
}

// The picture bytes give a slide a known weight for the budget test.
common::ViewData withPicture(const std::string& name, size_t bytes) {
  common::ViewData v = slide(name);
  v.Assets.emplace_back();
  v.Assets.back().ImageData.assign(bytes, 'p');
  return v;
}

TEST(ViewCache, TheSlidesOfManyDevicesStayWithinTheBudgetAndTakenOnesCountNoMore) {
  cache::Settings settings = cache::Settings::Normal();
  // Room for 20 slides of a 1 MiB picture each, with 64 KiB apiece for everything else: 22,282,240
  // bytes. The 100 pictures stored below come to far more, so slides must be pushed out.
  settings.view_bytes = 20 * ((1 << 20) + (64 << 10));
  cache::Store store(settings);
  ViewCache views(store);
  config::Config cfg = config::New();
  cfg.Duration = 1'000'000'000;
  for (int d = 0; d < 100; ++d) {
    auto s = withPicture("slide", 1 << 20);
    s.Duration = cfg.Duration;
    views.Append(std::move(s), "/asset/new", "dev-" + std::to_string(d));
    // Checked after each addition, not just at the end, so that a passing overshoot shows too.
    ASSERT_LE(store.Bytes(cache::Family::View), settings.view_bytes) << d;
  }
  EXPECT_EQ(views.Size("/asset/new", "dev-0"), 0u) << "the oldest went first";
  EXPECT_EQ(views.Size("/asset/new", "dev-99"), 1u);
  // Measured just before the take, so the difference below comes from this one slide.
  const size_t before = store.Bytes(cache::Family::View);
  auto got = views.TakeFirst("/asset/new", "dev-99", cfg);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Assets.at(0).ImageData.size(), size_t{1} << 20);
  // The total must fall by more than the 1 MiB picture, because the rest of the slide was counted
  // as well.
  EXPECT_LT(store.Bytes(cache::Family::View), before - (1 << 20)) << "the slide moved out is no longer counted";
}

// Two asset requests of one device at once, with its prefetches adding slides
// beside them: every slide is answered once or still waits, none is lost.
TEST(ViewCache, OverlappingTakesAndAdditionsOfOneDeviceLoseNothing) {
  cache::Store store;
  ViewCache views(store);
  const config::Config cfg = config::New();
  // 200 slides are stored beforehand and two adders bring 200 each, so 600 names must come out in
  // the end.
  constexpr int kStored = 200, kAdders = 2, kAdded = 200, kTakers = 4;
  for (int i = 0; i < kStored; ++i) views.Append(slide("stored-" + std::to_string(i)), "/asset/new", "dev");

  std::mutex mu;
  std::vector<std::string> taken;
  std::atomic<bool> adding{true};
  std::vector<std::thread> threads;
  std::atomic<int> addersLeft{kAdders};
  for (int a = 0; a < kAdders; ++a) {
    threads.emplace_back([&, a] {
      for (int i = 0; i < kAdded; ++i) {
        views.Append(slide("added-" + std::to_string(a) + "-" + std::to_string(i)), "/asset/new", "dev");
      }
      // Only the adder that finishes last clears the flag, after its final slide is stored.
      if (--addersLeft == 0) adding = false;
    });
  }
  for (int t = 0; t < kTakers; ++t) {
    threads.emplace_back([&] {
      while (true) {
        // The flag is read before the take, and this order matters. A miss ends the taker only if
        // adding was already over when it looked. Read afterwards, the flag could turn false just
        // after a last slide came in behind the miss, and that slide would be left in the list.
        bool stillAdding = adding;
        auto got = views.TakeFirst("/asset/new", "dev", cfg);
        if (got) {
          // The takers share this vector, so each push needs the lock; the take itself runs
          // outside it.
          std::lock_guard lock(mu);
          taken.push_back(got->RequestID);
        } else if (!stillAdding) {
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  std::map<std::string, int> seen;
  for (const auto& id : taken) ++seen[id];
  // With all threads joined, an empty list means that every slide was taken. The number of
  // distinct names then shows that none was lost, and the counts show that none came out twice.
  EXPECT_EQ(views.Size("/asset/new", "dev"), 0u);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kStored + kAdders * kAdded)) << "no slide lost";
  for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << id << " answered more than once";
}

// A slide showing the assets, named for the test.
common::ViewData showing(const std::string& name, std::vector<std::string> assetIDs) {
  common::ViewData v = slide(name);
  for (auto& id : assetIDs) {
    v.Assets.emplace_back();
    v.Assets.back().ImmichAsset.ID = std::move(id);
  }
  return v;
}

// Takes slides until the list is empty and returns their names in order. It uses the list up, so a
// second call finds only what was stored in between.
std::vector<std::string> takeAll(ViewCache& views, const std::string& url, const std::string& device) {
  std::vector<std::string> names;
  while (auto got = views.TakeFirst(url, device, config::New())) names.push_back(got->RequestID);
  return names;
}

TEST(ViewCache, ADroppedAssetLeavesTheListsOfEveryPageAndDevice) {
  cache::Store store;
  ViewCache views(store);
  views.Append(showing("a1", {"hidden"}), "/asset/new", "dev-a");
  views.Append(showing("a2", {"other"}), "/asset/new", "dev-a");
  views.Append(showing("a3", {"other", "hidden"}), "/asset/new", "dev-a");  // split view
  // The same page with another query has its own list, which the drop must reach as well.
  views.Append(showing("b1", {"hidden"}), "/asset/new?album=x", "dev-b");
  views.Append(showing("c1", {"other"}), "/asset/new", "dev-c");
  // An entry that is no slide list but holds the same text: the drop has to pass over it.
  store.Set("not-a-view", cache::Value::Of(std::string("hidden")), 60, 0);

  // Three slides show the asset: a1, a3, where it is the second of two, and b1.
  EXPECT_EQ(views.DropAsset("hidden"), 3u);
  EXPECT_EQ(views.DropAsset("hidden"), 0u) << "nothing left to drop";
  // An empty id matches nothing.
  EXPECT_EQ(views.DropAsset(""), 0u);
  EXPECT_FALSE(store.Get(cache::ViewCacheKey("/asset/new?album=x", "dev-b"))) << "an emptied list goes";
  EXPECT_TRUE(store.Get("not-a-view"));
  // a1 and a3 are gone while a2, stored between them, is still there.
  EXPECT_EQ(takeAll(views, "/asset/new", "dev-a"), std::vector<std::string>{"a2"});
  EXPECT_EQ(takeAll(views, "/asset/new", "dev-c"), std::vector<std::string>{"c1"});

  // A slide prepared before the drop and stored after it is refused; other slides are not.
  views.Append(showing("late", {"hidden"}), "/asset/new", "dev-a");
  // One dropped asset among several is enough for a refusal, and Prepend applies the same rule as
  // Append.
  views.Prepend(showing("late video", {"other", "hidden"}), "/asset/new", "dev-a");
  views.Append(showing("fine", {"other"}), "/asset/new", "dev-a");
  EXPECT_EQ(takeAll(views, "/asset/new", "dev-a"), std::vector<std::string>{"fine"});
}

TEST(ViewCache, ADroppedAssetIsRefusedForAWhileAndOnlyTheNewestAreRemembered) {
  cache::Store store;
  // The clock function holds a copy of this pointer, so moving the time here moves it for the view
  // cache without any waiting.
  auto now = std::make_shared<cache::TimePoint>(cache::SystemNow());
  ViewCache views(store, [now] { return *now; });
  views.DropAsset("hidden");
  *now += ViewCache::kDroppedAssetWindow - std::chrono::seconds(1);
  // One second before the window ends the slide is still turned away.
  views.Append(showing("still refused", {"hidden"}), "/asset/new", "dev");
  EXPECT_EQ(views.Size("/asset/new", "dev"), 0u);
  *now += std::chrono::seconds(2);
  // The two seconds added lead to one second past the window, and the same asset is accepted
  // again.
  views.Append(showing("shown again", {"hidden"}), "/asset/new", "dev");
  EXPECT_EQ(takeAll(views, "/asset/new", "dev"), std::vector<std::string>{"shown again"});

  // One more than the bound: the first dropped asset is forgotten, the second not.
  for (size_t i = 0; i <= ViewCache::kDroppedAssets; ++i) views.DropAsset("asset-" + std::to_string(i));
  // The loop dropped asset-0 up to the one numbered kDroppedAssets, which is one id too many, so
  // the oldest had to give way. No time passed meanwhile, so the bound alone decides here.
  views.Append(showing("forgotten", {"asset-0"}), "/asset/new", "dev");
  views.Append(showing("remembered", {"asset-1"}), "/asset/new", "dev");
  views.Append(showing("newest", {std::string("asset-") + std::to_string(ViewCache::kDroppedAssets)}),
               "/asset/new", "dev");
  EXPECT_EQ(takeAll(views, "/asset/new", "dev"), std::vector<std::string>{"forgotten"});
}

// Prefetches of many devices store slides while the asset is dropped: once
// the drop has returned, no list holds it, whichever came first.
TEST(ViewCache, ADropBesideStoringSlidesLeavesNoneOfTheAsset) {
  cache::Store store;
  ViewCache views(store);
  // Each device has one thread and a list of its own, with 50 of its 100 slides showing the
  // dropped asset.
  constexpr int kDevices = 4, kSlides = 100;
  std::vector<std::thread> threads;
  for (int d = 0; d < kDevices; ++d) {
    threads.emplace_back([&, d] {
      for (int i = 0; i < kSlides; ++i) {
        // Odd numbers show the dropped asset and even ones the other, so the two kinds alternate
        // and the drop can fall between any of them.
        views.Append(showing("s", {i % 2 ? "hidden" : "other"}), "/asset/new", "dev-" + std::to_string(d));
      }
    });
  }
  // A slide stored before the drop has to be removed by it and one stored later has to be refused.
  // The thread may run at any point among the additions, and the result must be the same.
  threads.emplace_back([&] { views.DropAsset("hidden"); });
  for (auto& t : threads) t.join();
  for (int d = 0; d < kDevices; ++d) {
    size_t others = 0;
    while (auto got = views.TakeFirst("/asset/new", "dev-" + std::to_string(d), config::New())) {
      // ASSERT stops at the first slide that still shows the dropped asset and names its device.
      ASSERT_EQ(got->Assets.at(0).ImmichAsset.ID, "other") << "device " << d;
      ++others;
    }
    // The drop must take out single slides and not whole lists, so all 50 others are still there.
    EXPECT_EQ(others, size_t{kSlides / 2}) << "device " << d << ": the other slides are all kept";
  }
}

}  // namespace
}  // namespace tavlo::routes
