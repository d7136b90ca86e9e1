// The request record: exact requests, counters per route, the most requests
// at once, waiting for a request, a bounded record.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using testing::Http;
using namespace std::chrono_literals;

class Record : public testing::DoubleTest {};

TEST_F(Record, KeepsEachRequestAsItCame) {
  // Starting the double must leave no trace in the record, or counts in other tests would be off.
  EXPECT_TRUE(immich.NothingSent());
  Http http(immich);
  const std::string body = R"({"filter":{"isFavorite":{"eq":true}},"size":3})";
  // The query is kept as it was sent, with %20 in it, while Query gives the decoded value. Header
  // names are found whatever their case.
  http.Send("POST", "/api/search/random?tavlo=ab12&note=a%20b", body, {{"X-Trace", "t1"}});
  http.Get("/api/nothing/here");

  auto all = immich.Requests();
  ASSERT_EQ(all.size(), 2u);
  const RecordedRequest& r = all[0];
  EXPECT_EQ(r.route, "searchRandom");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/search/random");
  EXPECT_EQ(r.query, "tavlo=ab12&note=a%20b");
  EXPECT_EQ(r.Query("note"), "a b");
  EXPECT_EQ(r.Header("x-trace"), "t1");
  EXPECT_EQ(r.Header("X-API-KEY"), immich.Key("default"));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.Json()["size"], 3);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.ResponseJson().size(), 3u);

  // A path that matches no route is still recorded, with an empty route name and its 404, and it
  // counts towards the total of 2.
  EXPECT_EQ(all[1].route, "");
  EXPECT_EQ(all[1].status, 404);
  EXPECT_EQ(immich.Count("searchRandom"), 1);
  EXPECT_EQ(immich.Count("searchAssets"), 0);
  EXPECT_EQ(immich.TotalCount(), 2);

  immich.ClearRecord();
  EXPECT_TRUE(immich.NothingSent());
  EXPECT_TRUE(immich.Requests().empty());
}

TEST_F(Record, CountsTheMostRequestsRunningAtOnce) {
  // Long enough that all forty have arrived before the first is answered, even
  // on a machine busy with parallel builds and tests.
  immich.Inject("getPersonStatistics", Fault::Delay(2s));
  const std::string path = "/api/people/" + immich.PersonId("alice") + "/statistics";
  std::vector<std::future<int>> calls;
  // Each call builds its own client and so its own connection, since a shared one would send the
  // requests in turn. The async policy forces a thread per call; the default could put calls off
  // until get and run them one by one.
  for (int i = 0; i < 40; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return Http(immich).Get(path).status; }));
  for (auto& c : calls) EXPECT_EQ(c.get(), 200);
  EXPECT_EQ(immich.MaxInFlight("getPersonStatistics"), 40);
  EXPECT_GE(immich.MaxInFlight(), 40);
  EXPECT_EQ(immich.MaxInFlight("getAllTags"), 0);

  // Without the delay the next calls run one after another. The clearing must also forget the peak
  // of 40, so that a single call afterwards gives 1.
  immich.ClearFaults();
  Http(immich).Get(path);
  Http(immich).Get(path);
  immich.ClearRecord();
  Http(immich).Get(path);
  EXPECT_EQ(immich.MaxInFlight("getPersonStatistics"), 1) << "one at a time after the reset";
}

TEST_F(Record, WaitsForARequestToArrive) {
  // With nothing sent, the wait has to run out and say so. The second wait starts before the
  // request is sent, so it must be woken by the arrival; its 5 seconds are an upper limit.
  EXPECT_FALSE(immich.WaitForCount("getAllTags", 1, 50ms));
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    Http(immich).Get("/api/tags");
  });
  EXPECT_TRUE(immich.WaitForCount("getAllTags", 1, 5s));
  later.join();
}

TEST(RecordLimit, KeepsTheNewestButCountsAll) {
  Options o;
  // Five requests numbered 0 to 4 meet a limit of 3: 0 and 1 drop out, 2 becomes the oldest kept,
  // and the counter still says 5.
  o.record_limit = 3;
  ImmichDouble immich(o);
  ASSERT_TRUE(immich.Start());
  Http http(immich);
  for (int i = 0; i < 5; ++i) http.Get("/api/tags?n=" + std::to_string(i));
  auto kept = immich.Requests();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().Query("n"), "2");
  EXPECT_EQ(immich.Count("getAllTags"), 5);
}

}  // namespace
}  // namespace tavlo::doubles
