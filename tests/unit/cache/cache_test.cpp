/*
 * Pins down how the store keeps, expires, evicts and lists values, and how their keys are built.
 * Tests of expiry give the store a clock closure from FakeClock and move time with advance(), so a
 * day can pass at once. Expired entries leave in two steps: reads miss them as soon as their time
 * is up, but counts and bytes change at the next sweep. Where a sweeper thread runs, entries age
 * by the fake clock while the thread wakes by real time.
 */
#include "cache/cache.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "utils/log.hpp"

namespace tavlo::cache {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test says so.
struct FakeClock {
  // Shared with the closures from clock(), so the store and the test see one counter. Atomic
  // because sweeper and worker threads read it while a test advances it.
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  Clock clock() const {
    return [s = seconds] { return TimePoint(std::chrono::seconds(s->load())); };
  }
  void advance(std::chrono::seconds d) { *seconds += d.count(); }
};

// The expected expiry is the longer duration plus 60 s, raised to 300 s and cut at 86,400 s: 60
// gives 120 and then 300, 600 gives 660, and 86,340 gives exactly a day. One negative duration
// voids the other, so 600 with -5 yields the default of the settings, 60 s in demo and 300 s
// otherwise, without the added minute.
TEST(Expiry, TakesTheLongestOfBothDurationsAndFiveMinutes) {
  struct Case {
    int64_t duration;
    int64_t cache_duration;
    bool demo;
    std::chrono::seconds expiry;
    bool warns;
  };
  for (const Case& c : std::vector<Case>{
           {60, 0, false, 300s, false},
           {600, 0, false, 660s, false},
           {0, 900, false, 960s, false},
           {10, 10, true, 300s, false},
           {-1, 0, false, 300s, true},
           {-1, 0, true, 60s, true},
           {600, -5, true, 60s, true},
           // Page URLs may carry any number: the sum must not overflow, and no
           // entry outlives the day its key names.
           {86'339, 0, false, 86'399s, false},
           {86'340, 0, false, 86'400s, false},
           {1'000'000'000, 0, false, 86'400s, false},
           {INT64_MAX, 0, false, 86'400s, false},
           {0, INT64_MAX - 30, false, 86'400s, false},
       }) {
    log::Capture logs;
    Settings s = c.demo ? Settings::Demo() : Settings::Normal();
    EXPECT_EQ(Expiry(c.duration, c.cache_duration, s), c.expiry) << c.duration << "/" << c.cache_duration;
    auto lines = logs.Entries();
    ASSERT_EQ(lines.size(), c.warns ? 1u : 0u) << c.duration << "/" << c.cache_duration;
    if (c.warns) {
      EXPECT_EQ(lines[0].level, log::Level::Warn);
      EXPECT_EQ(lines[0].message, "Negative duration or cache duration provided, using default expiration");
      EXPECT_EQ(lines[0].Get("deviceDuration"), std::to_string(c.duration));
      EXPECT_EQ(lines[0].Get("cacheDuration"), std::to_string(c.cache_duration));
    }
  }
}

TEST(Store, EntriesExpireAndTheSweepRemovesThem) {
  FakeClock t;
  Store store(Settings::Normal(), t.clock());
  store.Set("slide", Value::Of<std::string>("bytes"), 600, 0);  // 660 s
  store.Put("short", Value::Of(1), 10s);
  store.Put("default", Value::Of(2));  // 5 minutes

  t.advance(659s);
  ASSERT_TRUE(store.GetAs<std::string>("slide"));
  EXPECT_EQ(*store.GetAs<std::string>("slide"), "bytes");
  EXPECT_FALSE(store.Get("short"));
  EXPECT_FALSE(store.Get("default"));
  // Expired entries are invisible but held until a sweep.
  EXPECT_EQ(store.ItemCount(), 3u);
  EXPECT_EQ(store.Sweep(), 2u);
  EXPECT_EQ(store.ItemCount(), 1u);

  // Exactly 660 s: an entry is already gone at its expiry instant, not a tick later.
  t.advance(1s);
  EXPECT_FALSE(store.Get("slide"));
  EXPECT_EQ(store.Sweep(), 1u);
  EXPECT_EQ(store.ItemCount(), 0u);
}

TEST(Store, AHugeLifetimeFromAPageEndsAfterADay) {
  FakeClock t;
  Store store(Settings::Normal(), t.clock());
  for (int64_t duration : {int64_t{1'000'000'000}, INT64_MAX}) {
    SCOPED_TRACE(duration);
    store.Set("slide", Value::Of(1), duration, 0);
    t.advance(std::chrono::hours(24) - 1s);
    EXPECT_TRUE(store.Get("slide")) << "not cut short by an overflow";
    t.advance(1s);
    EXPECT_FALSE(store.Get("slide"));
    EXPECT_EQ(store.Sweep(), 1u);
  }
  // An explicit lifetime beyond the clock's range still means "very long".
  store.Put("forever", Value::Of(1), std::chrono::seconds(INT64_MAX));
  // Put isn't held to the day that limits Set. Adding so many seconds to the present time would
  // wrap into the past, and the entry would then be missing here.
  t.advance(std::chrono::hours(24 * 365));
  EXPECT_TRUE(store.Get("forever"));
}

// What an entry of a text of n characters counts against its budget.
size_t textEntry(const std::string& key, size_t n) {
  return Value::Of(std::string(n, 'x')).Bytes() + key.size() + kEntryOverhead;
}

TEST(Store, EachFamilyKeepsToItsByteBudgetOldestOutFirst) {
  FakeClock t;
  Settings s = Settings::Normal();
  // Room for exactly ten entries, as the keys key-00 to key-24 are equally long and their values
  // all have 1000 characters.
  s.api_bytes = 10 * textEntry("key-00", 1000);
  Store store(s, t.clock());
  for (int i = 0; i < 25; ++i) {
    store.Set(fmt::format("key-{:02}", i), Value::Of(std::string(1000, 'x')), 1'000'000'000, 0);
    EXPECT_LE(store.Bytes(Family::API), s.api_bytes) << i;
    // After key-12 the store holds key-03 to key-12. Storing key-04 again, at the same size, moves
    // it behind key-12; the twelve stores that follow push out those ten, then key-13 and key-14,
    // which leaves key-15 to key-24.
    if (i == 12) store.Set("key-04", Value::Of(std::string(1000, 'y')), 60, 0);  // a new store makes it young
  }
  EXPECT_EQ(store.ItemCount(), 10u);
  EXPECT_EQ(store.Bytes(Family::API), s.api_bytes);
  EXPECT_FALSE(store.Get("key-14")) << "the oldest went";
  for (int i = 15; i < 25; ++i) EXPECT_TRUE(store.Get(fmt::format("key-{:02}", i))) << i;

  // A value larger than the whole budget is not kept, and takes nothing with it.
  store.Set("huge", Value::Of(std::string(s.api_bytes, 'z')), 60, 0);
  EXPECT_FALSE(store.Get("huge"));
  EXPECT_EQ(store.ItemCount(), 10u);
  EXPECT_EQ(store.Bytes(Family::API), s.api_bytes);

  // Replacing, deleting, sweeping and flushing give the bytes back.
  store.Delete("key-24");
  // Fits into the room key-24 left, so nothing is evicted for it. Once it is swept, nine full
  // entries remain, one entry's bytes below the budget.
  store.Put("short", Value::Of(std::string(10, 'x')), 1s);
  t.advance(2s);
  store.Sweep();
  EXPECT_EQ(store.Bytes(Family::API), s.api_bytes - textEntry("key-00", 1000));
  store.Flush();
  EXPECT_EQ(store.Bytes(Family::API), 0u);
}

}  // namespace

// A value of the view family, for the listing of keys.
struct Waiting {};
// A specialisation must stand in a namespace that encloses its template, so the unnamed namespace
// is closed before it and reopened after.
template <>
struct FamilyOf<Waiting> {
  static constexpr Family value = Family::View;
};

namespace {

// Order goes by the latest store: view-1 was stored first but is listed last after its second Set.
TEST(Store, KeysAreTheLiveEntriesOfOneFamilyOldestStoreFirst) {
  FakeClock t;
  Store store(Settings::Normal(), t.clock());
  store.Set("view-1", Value::Of(Waiting{}), 600, 0);
  store.Set("api-1", Value::Of(std::string("a")), 600, 0);
  store.Put("view-short", Value::Of(Waiting{}), 10s);
  store.Set("view-2", Value::Of(Waiting{}), 600, 0);
  store.Set("view-1", Value::Of(Waiting{}), 600, 0);  // stored again: the youngest
  EXPECT_EQ(store.Keys(Family::View), (std::vector<std::string>{"view-short", "view-2", "view-1"}));
  EXPECT_EQ(store.Keys(Family::API), std::vector<std::string>{"api-1"});
  t.advance(11s);
  EXPECT_EQ(store.Keys(Family::View), (std::vector<std::string>{"view-2", "view-1"})) << "expired, not yet swept";
}

// The group is the optional last argument of Set and has no tie to the key's text. When asset:1 is
// deleted, only details-dev1 still belongs to it, so three of four entries stay.
TEST(Store, AGroupGoesAtOnceWhateverItsKeys) {
  Store store;
  store.Set("details-dev1", Value::Of(std::string("a")), 60, 0, "asset:1");
  store.Set("details-dev2", Value::Of(std::string("a")), 60, 0, "asset:1");
  store.Set("details-other", Value::Of(std::string("b")), 60, 0, "asset:2");
  store.Set("plain", Value::Of(std::string("c")), 60, 0);
  // Replaced without its group, an entry leaves the group.
  store.Set("details-dev2", Value::Of(std::string("fresh")), 60, 0);
  store.DeleteGroup("asset:1");
  store.DeleteGroup("no such group");
  EXPECT_FALSE(store.Get("details-dev1"));
  EXPECT_TRUE(store.Get("details-dev2"));
  EXPECT_TRUE(store.Get("details-other"));
  EXPECT_TRUE(store.Get("plain"));
  EXPECT_EQ(store.ItemCount(), 3u);
}

TEST(Store, SetReplacesDeleteAndFlushRemove) {
  FakeClock t;
  Store store(Settings::Normal(), t.clock());
  store.Put("k", Value::Of<std::string>("old"), 10s);
  store.Set("k", Value::Of<std::string>("new"), 0, 0);
  t.advance(11s);  // the replacement's expiry counts, not the first one's
  ASSERT_TRUE(store.GetAs<std::string>("k"));
  EXPECT_EQ(*store.GetAs<std::string>("k"), "new");
  EXPECT_FALSE(store.GetAs<int>("k")) << "a value is only handed out as its own type";

  store.Delete("k");
  store.Delete("never-there");
  EXPECT_FALSE(store.Get("k"));

  store.Put("a", Value::Of(1));
  store.Put("b", Value::Of(2));
  store.Flush();
  EXPECT_EQ(store.ItemCount(), 0u);
}

TEST(Store, ResetAppliesTheDemoSettings) {
  FakeClock t;
  Store store(Settings::Normal(), t.clock());
  store.Put("old", Value::Of(1));
  store.Reset(Settings::Demo());
  EXPECT_EQ(store.ItemCount(), 0u);
  // Minus one picks the default lifetime, 60 s in demo and 300 s in the normal settings, so the
  // miss at 60 s shows that Reset switched them. The store also goes on reading the same fake
  // clock.
  store.Set("neg", Value::Of(1), -1, 0);
  t.advance(59s);
  EXPECT_TRUE(store.Get("neg"));
  t.advance(1s);
  EXPECT_FALSE(store.Get("neg"));
}

TEST(Store, SweeperRunsUntilTheContextEnds) {
  FakeClock t;
  Store store(Settings{5min, 10ms}, t.clock());
  utils::Context ctx;
  store.StartSweeper(ctx);
  store.Put("a", Value::Of(1), 1s);
  store.Put("b", Value::Of(2), 1h);
  t.advance(2s);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (store.ItemCount() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(store.ItemCount(), 1u);

  ctx.Cancel();
  auto before = std::chrono::steady_clock::now();
  store.StopSweeper();  // joins; the thread has already seen the context end
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // Expires by the fake clock with no sweeper left to remove it, so it is still counted beside b.
  // The 50 ms sleep below spans about five sweep intervals.
  store.Put("c", Value::Of(3), 1s);
  t.advance(2s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(store.ItemCount(), 2u) << "no sweep after the context ended";
}

TEST(Store, IsSafeForConcurrentUse) {
  FakeClock t;
  Store store(Settings{5min, 1ms}, t.clock());
  utils::Context ctx;
  store.StartSweeper(ctx);
  std::atomic<bool> wrong{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      std::string mine = "worker-" + std::to_string(w);
      for (int i = 0; i < 3000; ++i) {
        // Zero durations give 300 s, and the clock moves just 30 s in all, one second for each
        // hundred turns of worker 0. So a worker's own key can vanish through a flush but not
        // through expiry.
        store.Set(mine, Value::Of(i), 0, 0);
        // Only this worker writes its key: it reads its latest value or,
        // after another worker's flush, nothing.
        if (auto v = store.GetAs<int>(mine); v && *v != i) wrong = true;
        // All workers write this key, so its text may be anyone's and just the type is checked.
        // The moving clock lets it expire, which gives the sweeper work.
        store.Put("shared", Value::Of<std::string>(mine), 1s);
        if (auto s = store.Get("shared"); s && !s.Is<std::string>()) wrong = true;
        if (i % 500 == 0) store.Flush();
        if (i % 7 == 0) store.Delete("shared");
        (void)store.ItemCount();
        if (w == 0 && i % 100 == 0) t.advance(1s);
      }
    });
  }
  for (auto& th : workers) th.join();
  ctx.Cancel();
  EXPECT_FALSE(wrong);
}

TEST(Keys, AreTheDigestsOfTheirParts) {
  EXPECT_EQ(ViewCacheKey("http://tavlo/asset/new", "dev1", "2025-03-07"),
            "46d508069b35cbc35f0655153998dde8c845f3b93e0699c38fdd411bae81c678");
  EXPECT_EQ(APICacheKey("https://immich/api/albums", "dev1", "alice", "2025-03-07"),
            "589b3ca27a69576ed11f0a6db28a8fe78e08571412725e93f3e0a52f25769660");
  EXPECT_EQ(ViewCacheKey("u", "d"), ViewCacheKey("u", "d", KeyDate(SystemNow())));
  EXPECT_NE(ViewCacheKey("u", "d1"), ViewCacheKey("u", "d2"));
}

TEST(Keys, RollOverAtLocalMidnight) {
  using date::sys_days;
  struct Case {
    const char* zone;
    std::chrono::sys_seconds at;
    const char* date;
  };
  // Takes UTC fields, so any shift in the expected date comes from the zone given to KeyDate.
  auto utc = [](int y, unsigned m, unsigned d, int h, int min, int s) {
    return std::chrono::sys_seconds((sys_days(date::year(y) / date::month(m) / date::day(d)) + std::chrono::hours(h) +
                                     std::chrono::minutes(min) + std::chrono::seconds(s))
                                        .time_since_epoch());
  };
  for (const Case& c : std::vector<Case>{
           {"Europe/Berlin", utc(2025, 3, 7, 22, 59, 59), "2025-03-07"},  // 23:59:59 local
           {"Europe/Berlin", utc(2025, 3, 7, 23, 0, 0), "2025-03-08"},    // 00:00:00 local
           {"UTC", utc(2025, 3, 7, 23, 0, 0), "2025-03-07"},
           {"America/New_York", utc(2025, 3, 8, 4, 59, 59), "2025-03-07"},
           {"America/New_York", utc(2025, 3, 8, 5, 0, 0), "2025-03-08"},
       }) {
    // Berlin is one hour ahead of UTC on these days and New York five behind, so their midnights
    // fall at 23:00 and 05:00 UTC. locate_zone throws for a name missing from the zone database.
    const date::time_zone* zone = date::locate_zone(c.zone);
    EXPECT_EQ(KeyDate(c.at, zone), c.date) << c.zone;
  }
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  std::string before = ViewCacheKey("u", "d", KeyDate(utc(2025, 3, 7, 22, 59, 59), berlin));
  std::string after = ViewCacheKey("u", "d", KeyDate(utc(2025, 3, 7, 23, 0, 0), berlin));
  // 21:00 in Berlin, still the 8th: the key holds for the whole local day.
  std::string later = ViewCacheKey("u", "d", KeyDate(utc(2025, 3, 8, 20, 0, 0), berlin));
  EXPECT_NE(before, after);
  EXPECT_EQ(after, later);
}

}  // namespace
}  // namespace tavlo::cache
