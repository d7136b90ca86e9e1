// Fault injection: fixed answers, dropped connections, delays before the
// answer and inside the body, endless paging; per route, per id and counted.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using testing::Http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Injects faults into the double by operation name and checks what a client then sees. A fault
// stays in force until ClearFaults unless Times limits it, so tests clear between cases or count
// exactly. ForId and After narrow which requests it hits, and the name * stands for all routes.
// Dropped and delayed requests still show up in the double's request record, which the tests use
// to count them or to wait for them. Timing checks use the steady clock, so a change of the system
// time cannot disturb them.
class Faults : public testing::DoubleTest {};

TEST_F(Faults, AFixedAnswerReplacesTheRoutesOwn) {
  struct Case {
    const char* what;
    Fault fault;
    int status;
    std::string body;          // exact, when not empty
    json message;              // the error document's message, when not null
    std::string content_type;  // when not empty
  };
  // The empty-body row leaves body and message unset, which means unchecked, so its emptiness is
  // tested by the 404 branch in the loop.
  const std::vector<Case> cases = {
      {"401", Fault::Status(401), 401, "", "Unauthorized", "application/json; charset=utf-8"},
      {"403 with a message", Fault::Status(403, "Missing required permission: asset.read"), 403, "",
       "Missing required permission: asset.read", ""},
      {"404 with an empty body", Fault::NotFoundEmpty(), 404, "", nullptr, ""},
      {"500 as Tavlo's decoder reads it", Fault::Raw(500, R"({"message":"x","errors":[]})"), 500,
       R"({"message":"x","errors":[]})", nullptr, ""},
      {"400 with a list of messages", Fault::ValidationError({"size must not be greater than 1000", "b"}), 400, "",
       json::array({"size must not be greater than 1000", "b"}), ""},
  };
  Http http(immich);
  for (const auto& c : cases) {
    // These faults have no limit on their number, so without clearing, the fault of the previous
    // row would still be in place.
    immich.ClearFaults();
    immich.Inject("getMyUser", c.fault);
    auto answer = http.Get("/api/users/me");
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.what;
    }
    if (!c.message.is_null()) {
      EXPECT_EQ(answer.Json()["message"], c.message) << c.what;
    }
    if (!c.content_type.empty()) {
      EXPECT_EQ(answer.content_type, c.content_type) << c.what;
    }
    if (c.status == 404) {
      EXPECT_TRUE(answer.body.empty()) << c.what;
      EXPECT_TRUE(answer.content_type.empty()) << c.what;
    }
  }
  // The capital letters differ from the route's own pong, so this answer can come only from the
  // fault, even with status 200.
  immich.Inject("pingServer", Fault::Raw(200, R"({"res":"PONG"})"));
  EXPECT_EQ(Http(immich, "").Get("/api/server/ping").Json()["res"], "PONG");
}

TEST_F(Faults, FaultsApplyPerIdAfterAndForAsManyTimesAsAsked) {
  Http http(immich);
  // Sends the same request n times and returns the statuses in order, so a fault's counting can be
  // read off as a list.
  auto statuses = [&](const std::string& path, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(http.Get(path).status);
    return out;
  };
  const std::string landscape = "/api/assets/" + immich.AssetId("landscape");
  const std::string portrait = "/api/assets/" + immich.AssetId("portrait");

  // The fault names one asset; the same route keeps serving the portrait with 200.
  immich.Inject("getAssetInfo", Fault::Status(500).ForId(immich.AssetId("landscape")));
  EXPECT_EQ(statuses(landscape, 2), (std::vector<int>{500, 500}));
  EXPECT_EQ(statuses(portrait, 1), (std::vector<int>{200}));
  immich.Inject("getFaces", Fault::Status(500).ForId(immich.AssetId("portrait")));
  EXPECT_EQ(http.Get("/api/faces?id=" + immich.AssetId("portrait")).status, 500) << "the id of the query counts too";

  immich.ClearFaults();
  EXPECT_EQ(statuses(landscape, 1), (std::vector<int>{200}));
  // After(2) lets two requests through first, so four calls give 200, 200, 500, 500.
  immich.Inject("getAllTags", Fault::Status(500).After(2));
  EXPECT_EQ(statuses("/api/tags", 4), (std::vector<int>{200, 200, 500, 500}));
  immich.ClearFaults();
  // Times(1) is used up by the first call, so the second is served normally with 200.
  immich.Inject("getAllTags", Fault::Status(502).Times(1));
  EXPECT_EQ(statuses("/api/tags", 2), (std::vector<int>{502, 200}));
  immich.Inject("*", Fault::Status(503));
  EXPECT_EQ(statuses("/api/server/version", 1), (std::vector<int>{503}));
  EXPECT_EQ(statuses("/api/albums", 1), (std::vector<int>{503}));
}

TEST_F(Faults, DroppedConnectionsFailBeforeAnyAnswerThenTheRouteServes) {
  immich.Inject("searchRandom", Fault::Drop().Times(2));
  Http http(immich);
  std::vector<int> statuses;
  // A status of 0 is how Http reports a call that got no answer at all.
  for (int i = 0; i < 3; ++i) statuses.push_back(http.Post("/api/search/random", {{"size", 1}}).status);
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 200}));
  auto record = immich.Requests("searchRandom");
  // Three calls leave three records, so the dropped ones are recorded too and nothing was silently
  // sent again.
  ASSERT_EQ(record.size(), 3u);
  EXPECT_TRUE(record[0].dropped);
  EXPECT_TRUE(record[1].dropped);
  EXPECT_EQ(record[2].status, 200);
}

TEST_F(Faults, ADelayOutlastsAShortClientTimeOut) {
  immich.Inject("getAllTags", Fault::Delay(400ms).Times(1));
  httplib::Client impatient("127.0.0.1", immich.Port());
  // The limit is given as seconds and microseconds, here 150 ms, well below the delay of 400 ms.
  impatient.set_read_timeout(0, 150000);
  EXPECT_FALSE(impatient.Get("/api/tags", {{"x-api-key", immich.Key("default")}}));

  // The first delay was limited to one request and is spent, so this call waits for the new 300 ms
  // only.
  immich.Inject("getAllTags", Fault::Delay(300ms).Times(1));
  auto start = Clock::now();
  EXPECT_EQ(Http(immich).Get("/api/tags").status, 200);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(Faults, StopEndsAWaitingFaultAtOnce) {
  immich.Inject("getAllTags", Fault::Delay(60s));
  // The request runs on its own thread, because it would otherwise block the test for the full
  // minute.
  auto pending = std::async(std::launch::async, [&] { return Http(immich).Get("/api/tags").status; });
  // Stop must find a request that is already waiting; calling it earlier would time the stop of an
  // idle server.
  ASSERT_TRUE(immich.WaitForCount("getAllTags", 1, 5s));
  auto start = Clock::now();
  immich.Stop();
  // The bound is far below the 60 s delay, yet leaves room for a busy machine.
  EXPECT_LT(Clock::now() - start, 3s);
  // The status is not looked at, since the server was stopped while the request was pending.
  pending.wait();
}

TEST_F(Faults, ASlowBodySendsTheHeadersFirst) {
  const std::string id = immich.AssetId("landscape");
  immich.Inject("viewAsset", Fault::SlowBody(500ms));
  httplib::Client client("127.0.0.1", immich.Port());
  auto start = Clock::now();
  Clock::duration headers{};
  std::string body;
  auto res = client.Get(("/api/assets/" + id + "/thumbnail?size=preview").c_str(), {{"x-api-key", immich.Key("default")}},
                        [&](const httplib::Response&) {
                          // This handler runs once the headers are in and before the body, so it
                          // takes the time of the headers alone; returning true lets the transfer
                          // go on.
                          headers = Clock::now() - start;
                          return true;
                        },
                        [&](const char* data, size_t n) {
                          body.append(data, n);
                          return true;
                        });
  ASSERT_TRUE(res);
  // Headers within 300 ms and an end no earlier than 500 ms together show that the wait lies
  // between headers and body.
  EXPECT_LT(headers, 300ms);
  EXPECT_GE(Clock::now() - start, 500ms);
  // The pause must not damage or shorten the image.
  EXPECT_EQ(body, immich.Media(id, "preview").first);
}

TEST_F(Faults, EndlessPagingNeverEnds) {
  Http http(immich);
  immich.Inject("searchAssets", Fault::EndlessPaging());
  json body{{"size", 50}};
  // Thirty full pages of 50 are 1500 items, each page asked for with the cursor of the one before.
  for (int page = 1; page <= 30; ++page) {
    json assets = http.Post("/api/search/metadata", body).Json()["assets"];
    ASSERT_FALSE(assets["nextCursor"].is_null()) << "page " << page;
    EXPECT_EQ(assets["items"].size(), 50u) << "page " << page;
    body["cursor"] = assets["nextCursor"];
  }
  immich.Inject("getAllPeople", Fault::EndlessPaging());
  EXPECT_EQ(http.Get("/api/people?page=40").Json()["hasNextPage"], true);

  // Without the fault the same page 40 has no successor, which shows that the earlier true came
  // from the fault.
  immich.ClearFaults();
  EXPECT_EQ(http.Get("/api/people?page=40").Json()["hasNextPage"], false);
}

}  // namespace
}  // namespace tavlo::doubles
