/*
 * Drives immichAPICall against local servers to fix its headers, its error texts and the rules for
 * repeating a call. Further tests cover the cache wrapped around that call, the reading of
 * Immich's error documents and the building of URLs. Each server counts and records what reaches
 * it, so the tests can tell a call that failed from one that was not sent. The HTTP timeout is set
 * outside the Asset, so a test that changes it sets it back to zero at its end.
 */
#include "immich/call_frame.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "helpers.hpp"
#include "support/loopback.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using namespace std::chrono_literals;
using testing::ConfigFor;
using testing::FreshDevice;
using testing::Loopback;

// Builds a handler that gives the same answer to every request. It captures by value, because the
// handler is used long after the arguments are gone.
Loopback::Handler answer(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  };
}

// Picks out the lines whose message is exactly the given text, as copies that do not depend on the
// log.
std::vector<log::Capture::Entry> linesWith(const log::Capture& logs, std::string_view message) {
  std::vector<log::Capture::Entry> out;
  for (auto& e : logs.Entries()) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

TEST(CallFrame, SendsTheKeyTheJSONHeadersAndTheExtraHeaders) {
  Loopback server(answer(200, R"({"ok":true})"));
  // The config has one main key and one key for a named user. The main key is used until a user is
  // applied.
  Asset a = New(utils::Context(), ConfigFor(server.URL(), "main-key", {{"anna", "anna-key"}}));
  // Extra headers come as a list of maps and are laid over the defaults. Accept is therefore
  // replaced, while X-Extra is added.
  auto got = a.immichAPICall(a.Ctx(), "PUT", server.URL() + "/api/assets/x", std::string("{}"),
                             {{{"Accept", "application/octet-stream"}}, {{"X-Extra", "1"}}});
  ASSERT_TRUE(got) << got.error().error.message;
  EXPECT_EQ(got->body, R"({"ok":true})");
  EXPECT_EQ(got->contentType, "application/json");

  a.ApplyUser("anna");
  // The same Asset now sends anna's key. Without a body there is no Content-Type, which is checked
  // below.
  ASSERT_TRUE(a.immichAPICall(a.Ctx(), "GET", server.URL() + "/api/users/me", std::nullopt));

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("x-api-key"), "main-key");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/octet-stream");  // the extra map replaces the default
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("X-Extra"), "1");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].Header("x-api-key"), "anna-key");
  EXPECT_EQ(reqs[1].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[1].Header("Content-Type"), "");
}

// A selected user without a key is an error before anything is sent. Falling back to the main key
// would show one user's pictures under another user's name.
TEST(CallFrame, AUserWithoutAKeySendsNothing) {
  Loopback server(answer(200, "{}"));
  config::Config cfg = ConfigFor(server.URL(), "main-key");
  cfg.SelectedUser = "carl";
  Asset a = New(utils::Context(), cfg);
  auto got = a.immichAPICall(a.Ctx(), "GET", server.URL() + "/api/users/me", std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error.message, "no API key found for user carl in the config");
  EXPECT_EQ(server.Count(), 0u);
}

// A status is an answer, so repeating the call is left to the caller. Only calls that got no
// answer are tried again.
TEST(CallFrame, StatusesAreNeverRetriedAndKeepTheirBody) {
  struct Case {
    int status;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {401, "received 401 (unauthorised) code from Immich. Please check your Immich API is correct"},
           {403, "received 403 (unauthorised) code from Immich. Please check your Immich API is correct"},
           {404, "HTTP 404: unexpected status code"},
           {500, "HTTP 500: unexpected status code"},
       }) {
    Loopback server(answer(c.status, R"({"message":"no"})"));
    Asset a = New(utils::Context(), ConfigFor(server.URL(), "k"));
    auto got = a.immichAPICall(a.Ctx(), "GET", server.URL() + "/api/x", std::nullopt);
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().error.message, c.error);
    EXPECT_EQ(got.error().error.status, c.status);
    // The body is handed on with the error, because that is where Immich explains the refusal.
    EXPECT_EQ(got.error().body, R"({"message":"no"})");
    EXPECT_EQ(server.Count(), 1u) << c.status;
  }
}

TEST(CallFrame, AnUnreachableServerIsTriedThreeTimesWithGrowingWaits) {
  log::Capture logs;
  std::string url = testing::ClosedPortURL();
  Asset a = New(utils::Context(), ConfigFor(url, "k"));
  auto start = std::chrono::steady_clock::now();
  auto got = a.immichAPICall(a.Ctx(), "POST", url + "/api/search/random", std::string("{}"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  // Only the start of the text is compared, since the last error comes from the network layer and
  // its wording may vary.
  EXPECT_EQ(got.error().error.message.rfind("request failed: max retries exceeded. last err=", 0), 0u)
      << got.error().error.message;
  auto failures = linesWith(logs, "Request failed");
  ASSERT_EQ(failures.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Attempts are numbered from 0, so the three log lines carry 0, 1 and 2.
    EXPECT_EQ(failures[i].Get("attempt"), std::to_string(i));
    EXPECT_EQ(failures[i].Get("method"), "POST");
    EXPECT_EQ(failures[i].Get("URL"), url + "/api/search/random");
    EXPECT_FALSE(failures[i].Get("error_type").empty());
  }
  // A refused connection never reached the server, so even a POST is repeated.
  EXPECT_GE(took, 3s);
  // The port is closed and refuses quickly, so nearly all of the time is spent in the two waits
  // between three attempts. Waits of 1 s and 2 s, for example, would fit the window of 3 s to 6 s.
  EXPECT_LT(took, 6s);
}

TEST(CallFrame, AnAnswerThatTimesOutIsRepeatedOnlyWhenTheCallCanBeRepeated) {
  // The handler below sleeps for 1.5 s, half a second longer than this timeout, so every attempt
  // ends without an answer although the server received the request.
  SetHTTPTimeout(1s);
  Loopback server([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  Asset a = New(utils::Context(), ConfigFor(server.URL(), "k"));
  struct Case {
    const char* method;
    const char* path;
    size_t attempts;
    bool unreachable;  // the caller should not try again soon
  };
  for (const Case& c : std::vector<Case>{
           // Creating an album may have happened: never sent twice.
           {"POST", "/api/albums", 1, false},
           // The searches only read, like a GET: repeated, then the server counts as unreachable.
           {"POST", "/api/search/random", 3, true},
           {"GET", "/api/albums", 3, true},
       }) {
    log::Capture logs;
    // All cases share one server, so the attempts of a case are the difference from the count
    // before it.
    const size_t before = server.Count();
    std::optional<std::string> body;
    if (std::string_view(c.method) == "POST") body = "{}";
    auto got = a.immichAPICall(a.Ctx(), c.method, server.URL() + c.path, body);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(server.Count() - before, c.attempts) << c.method << " " << c.path;
    EXPECT_EQ(linesWith(logs, "Request failed").size(), c.attempts) << c.path;
    // Set only after the repeats are used up. A single attempt that timed out does not yet prove
    // that the server is gone.
    EXPECT_EQ(got.error().error.unreachable, c.unreachable) << c.method << " " << c.path;
    if (c.attempts == 1) {
      EXPECT_NE(got.error().error.message.find("not repeated"), std::string::npos) << got.error().error.message;
    }
  }
  // The timeout would otherwise stay at one second for the tests that follow.
  SetHTTPTimeout(0s);
}

TEST(CallFrame, TheContextsDeadlineEndsTheAttemptsAndTheWaitsBetweenThem) {
  // Far longer than the context's 1.5 s, so only the deadline can end the call early.
  SetHTTPTimeout(20s);
  tavlo::testing::SilentListener hung;
  Asset a = New(utils::Context().WithDeadline(utils::Context::Clock::now() + 1500ms), ConfigFor(hung.URL(), "k"));
  auto start = std::chrono::steady_clock::now();
  auto got = a.immichAPICall(a.Ctx(), "POST", hung.URL() + "/api/search/random", std::string("{}"));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().error.message.find("context deadline exceeded"), std::string::npos)
      << got.error().error.message;
  // Without the deadline: three attempts of 20 s each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // A single connection shows that the deadline fell within the first attempt and that no second
  // one was started.
  EXPECT_EQ(hung.Accepted(), 1);
  SetHTTPTimeout(0s);
}

// A text that is no URL is refused at once and logged, without the waits of a failed connection.
TEST(CallFrame, ABadURLSendsNothing) {
  log::Capture logs;
  Asset a = New(utils::Context(), ConfigFor("http://127.0.0.1:1", "k"));
  EXPECT_FALSE(a.immichAPICall(a.Ctx(), "GET", "not a url", std::nullopt));
  EXPECT_TRUE(logs.Has(log::Level::Error, "Invalid URL"));
}

// A readable error document replaces the message but not the status: the second row says 400 in
// its body and still ends with 404. A list of texts is joined with "; ", and anything else keeps
// the original message.
TEST(ErrorDecoder, ReadsImmichErrorDocumentsAndKeepsOtherErrors) {
  struct Case {
    const char* body;
    const char* message;
    bool unreadable;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"message":"x","errors":[]})", "x : []", false},
           {R"({"message":"Asset not found","error":"Bad Request","statusCode":400})", "Asset not found : []", false},
           {R"({"message":"bad","errors":[{"path":["filter","albumIds",0],"message":"must be a UUID"},{"path":[],"message":"m"}]})",
            "bad : [{[filter albumIds 0] must be a UUID} {[] m}]", false},
           {"", "HTTP 404: unexpected status code", true},
           {R"({"message":["size must not be greater than 1000","id must be a UUID"],"statusCode":400})",
            "size must not be greater than 1000; id must be a UUID : []", false},
           {R"({"message":[1,2],"statusCode":400})", "HTTP 404: unexpected status code", true},
       }) {
    log::Capture logs;
    // The first argument is the error as immichAPICall made it, and it comes back unchanged when
    // the body cannot be read.
    Error e = immichAPIFail(Error("HTTP 404: unexpected status code", 404), c.body, "http://h/api/search?x=1");
    EXPECT_EQ(e.message, c.message) << c.body;
    EXPECT_EQ(e.status, 404);
    auto unread = linesWith(logs, "Couldn't read error");
    // An unreadable body is logged exactly once, a readable one not at all.
    ASSERT_EQ(unread.size(), c.unreadable ? 1u : 0u) << c.body;
    if (c.unreadable) {
      EXPECT_EQ(unread[0].Get("url"), "http://h/api/search...");
    }
  }
}

// Sets up one server and an empty cache for each test. The server's request count tells a cache
// hit from a call that was sent.
class CacheWrapper : public ::testing::Test {
 protected:
  CacheWrapper()
      : server_([this](const httplib::Request& req, httplib::Response& res) {
          if (fail_) {
            res.status = 500;
            return;
          }
          // The member "unknown" is not part of StatisticsResponse. The wrapper returns the
          // decoded answer written out again, so this member must be missing from the result.
          res.set_content(R"({"images":1,"videos":2,"total":3,"unknown":"dropped"})", "application/json");
          // Remembers the header of the latest successful request, empty if it was not sent.
          extra_ = req.get_header_value("X-Extra");
        }) {
    cache::Flush();
  }
  config::Config cfg(bool cache) {
    config::Config c = ConfigFor(server_.URL(), "k");
    c.Tavlo.Cache = cache;
    return c;
  }
  APIResult call(const config::Config& c, const std::string& device, const std::string& path = "/api/stats?v=1") {
    // Every call uses a new Asset, so a second call can be answered without a request only through
    // the shared cache.
    Asset a = New(utils::Context(), c);
    return withImmichAPICache<StatisticsResponse>(a.callFunc(), "REQ", device, c)(
        a.Ctx(), "GET", server_.URL() + path, std::nullopt, {{{"X-Extra", "yes"}}});
  }

  std::atomic<bool> fail_ = false;
  std::string extra_;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  // Moving it up would let a request touch members that no longer exist.
  Loopback server_;
};

TEST_F(CacheWrapper, AHitSendsNothingAndGivesTheSameBytes) {
  log::SetLevel(log::Level::Debug);
  log::Capture logs;
  auto c = cfg(true);
  std::string device = FreshDevice();
  auto first = call(c, device);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->fromCache);
  // This is the first answer, not a cached one: even a miss returns the rewritten bytes, so that a
  // later hit can match them exactly.
  EXPECT_EQ(first->body, R"({"images":1,"videos":2,"total":3})");
  EXPECT_EQ(extra_, "");  // not passed on a miss
  auto second = call(c, device);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->fromCache);
  EXPECT_EQ(second->body, first->body);
  EXPECT_EQ(server_.Count(), 1u);
  auto hits = linesWith(logs, "REQ Cache hit");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Get("url"), server_.URL() + "/api/stats...");

  ASSERT_TRUE(call(c, FreshDevice()));  // another device has its own entry
  c.SelectedUser = "default";
  ASSERT_TRUE(call(c, device));  // and so has another user
  // One request for the first miss, one for the new device and one for the new user. The hit added
  // none.
  EXPECT_EQ(server_.Count(), 3u);
}

TEST_F(CacheWrapper, WithTheCacheOffEveryCallIsSentWithItsHeaders) {
  auto c = cfg(false);
  std::string device = FreshDevice();
  ASSERT_TRUE(call(c, device));
  ASSERT_TRUE(call(c, device));
  EXPECT_EQ(server_.Count(), 2u);
  // With the cache off the call goes straight through, extra headers included, whereas a miss with
  // the cache on leaves them out.
  EXPECT_EQ(extra_, "yes");
}

TEST_F(CacheWrapper, FailuresAndUndecodableAnswersAreNotStored) {
  auto c = cfg(true);
  std::string device = FreshDevice();
  fail_ = true;
  EXPECT_FALSE(call(c, device));
  fail_ = false;
  ASSERT_TRUE(call(c, device));
  // The failed answer was not kept, so the same call reached the server a second time and
  // succeeded.
  EXPECT_EQ(server_.Count(), 2u);

  // Builds the key from the full URL, the device and an empty user, as the wrapper does for this
  // config. If the two differed, the planted value would not be found and the call would succeed.
  std::string key = cache::APICacheKey(server_.URL() + "/api/other", device, "");
  // Puts a number where the wrapper expects a StatisticsResponse.
  cache::Set(key, cache::Value::Of(42), 0, 0);
  auto wrong = call(c, device, "/api/other");
  // A cached value of the wrong type is reported as an error and not replaced by asking the
  // server.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().error.message, "withImmichAPICache: cache data type assertion failed");
}

TEST(URLs, UseOnlyTheSchemeAndHostOfImmichURL) {
  auto u = ParseURL("https://photos.example.org:2283/immich/sub?x=1");
  ASSERT_TRUE(u);
  // The port stays because it belongs to the host, while the path "/immich/sub" and the query
  // "x=1" are dropped.
  EXPECT_EQ(apiURL(*u, "api/server/ping"), "https://photos.example.org:2283/api/server/ping");
  EXPECT_EQ(apiURL(*u, "api/faces", "id=a"), "https://photos.example.org:2283/api/faces?id=a");
  // Without a scheme there is no way to tell host from path, so the address is refused.
  EXPECT_FALSE(ParseURL("photos.example.org"));
}

}  // namespace
}  // namespace tavlo::immich
