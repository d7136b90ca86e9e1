/*
 * Drives the request set-up and the rendering helpers of the routes layer with hand-built
 * requests, without a running server. A helper turns a target and an optional form into a request
 * and response pair; a test then adjusts headers, form or body and passes the pair on with a
 * configuration store. The set-up result has two levels: the outer one tells whether the call
 * failed, the inner one whether there is data to go on with or the reply is already complete. Log
 * checks rely on a capture created before the call that should log.
 */
#include "routes/request_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "utils/badge.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

// Starts from the defaults and pins the values the tests compare with. A Duration of 60 and
// ShowTime off are what an override must change in the request's copy and leave alone in the
// store.
config::Config baseConfig() {
  config::Config c = config::New();
  c.ImmichURL = "http://immich.invalid";
  c.ImmichAPIKey = "key";
  c.Duration = 60;
  c.ShowTime = false;
  return c;
}

// Holds both halves by value, so a test can still change the request after post() has returned and
// read the response after the call.
struct Exchange {
  server::Request req;
  server::Response res;
};

// The form decides the method: an empty one gives a GET without body or content type, a filled one
// a POST. Query pairs are taken as written, with no percent-decoding, so targets need plain
// characters. For example "/x?client=hall&client=porch" gives the path "/x" and adds client twice,
// hall first.
Exchange post(const std::string& target, const utils::Values& form = {}) {
  Exchange x;
  x.req.method = form.Empty() ? "GET" : "POST";
  x.req.target = target;
  auto q = target.find('?');
  // Without a '?' q is npos, and substr then takes the whole target as the path.
  x.req.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string rest = target.substr(q + 1);
    size_t start = 0;
    // The test is <= because a trailing '&' leaves start equal to the size; substr still accepts
    // that position and gives an empty pair, which is skipped.
    while (start <= rest.size()) {
      size_t amp = rest.find('&', start);
      std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      if (!pair.empty()) {
        auto eq = pair.find('=');
        // Only the first '=' splits, so "a=b=c" has the value "b=c". A pair without '=' becomes a
        // name with an empty value.
        x.req.query.Add(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  if (!form.Empty()) {
    x.req.form = form;
    x.req.body = "x";  // the form's bytes; only their presence counts here
    x.req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  }
  // The set-up takes the request's ID from the response header, so it must be there before the
  // call; the badge test below expects this same ID in its coloured form.
  x.res.SetHeader("X-Request-Id", "abcdefghij0123456789ABCDEFGH1234");
  return x;
}

// The version header is compared as an exact string, and an absent or empty one counts as no
// mismatch. One more character at either end is enough for a reload, which is a success with an
// empty inner value and a 204 reply.
TEST(InitializeRequestData, OnlyAnotherVersionGetsTheReloadReply) {
  struct Case {
    const char* header;  // nullptr: not sent
    bool reload;
  };
  config::ConfigStore store(baseConfig());
  // TAVLO_VERSION is a string literal, so a literal written beside it is joined to it at compile
  // time: the version plus "0", plus a space, or with a leading "V".
  for (const auto& c : std::vector<Case>{{nullptr, false},
                                         {"", false},
                                         {TAVLO_VERSION, false},
                                         {"0.47.0", true},
                                         {TAVLO_VERSION "0", true},
                                         {TAVLO_VERSION " ", true},
                                         {"V" TAVLO_VERSION, true}}) {
    auto x = post("/asset/new", {});
    if (c.header) x.req.headers.Set("tavlo-version", c.header);
    auto rd = InitializeRequestData(x.req, x.res, store);
    std::string label = c.header ? c.header : "(absent)";
    // This holds for the reload rows too, and it must stop the test on failure because the next
    // line dereferences rd.
    ASSERT_TRUE(rd) << label;
    EXPECT_EQ(rd->has_value(), !c.reload) << label;
    if (c.reload) {
      EXPECT_EQ(x.res.status, 204) << label;
      EXPECT_EQ(x.res.Header("HX-Refresh"), "true") << label;
      EXPECT_TRUE(x.res.body.empty()) << label;
    } else {
      EXPECT_FALSE(x.res.headers.Has("HX-Refresh")) << label;
    }
  }
}

// A query value wins unless it is empty, then the form's value is used, and with neither the name
// is empty. Of several query values the first one counts.
TEST(InitializeRequestData, ClientNameFromTheQueryBeforeTheForm) {
  struct Case {
    const char* target;
    const char* form_client;  // nullptr: no form value
    const char* want;
  };
  config::ConfigStore store(baseConfig());
  for (const auto& c : std::vector<Case>{{"/x?client=hall", "kitchen", "hall"},
                                         {"/x?client=", "kitchen", "kitchen"},
                                         {"/x", "kitchen", "kitchen"},
                                         {"/x?client=hall&client=porch", nullptr, "hall"},
                                         {"/x", nullptr, ""}}) {
    utils::Values form;
    if (c.form_client) form.Add("client", c.form_client);
    auto x = post(c.target, form);
    auto rd = InitializeRequestData(x.req, x.res, store);
    // Both levels are checked before the double dereference that follows.
    ASSERT_TRUE(rd && *rd) << c.target;
    EXPECT_EQ((*rd)->ClientName, c.want) << c.target;
  }
}

TEST(InitializeRequestData, CarriesDeviceBadgeAndTheOverriddenCopy) {
  config::ConfigStore store(baseConfig());
  // Duration comes from the query and the rest from the form, so one call shows that both sources
  // end up in the same configuration. The lambda is called on the spot to fill the form, and the
  // two history values must keep their order.
  auto x = post("/asset/new?duration=15", [] {
    utils::Values f;
    f.Add("show_time", "true");
    f.Add("history", "a:b");
    f.Add("history", "*c:d");
    f.Add("client_width", "1280");
    return f;
  }());
  x.req.headers.Set("tavlo-device-id", "dev-123");
  auto rd = InitializeRequestData(x.req, x.res, store);
  ASSERT_TRUE(rd && *rd);
  const auto& d = **rd;
  EXPECT_EQ(d.DeviceID, "dev-123");
  // The expected value comes from the same colouring function, so this checks which ID is used,
  // not how the colours look.
  EXPECT_EQ(d.RequestID, utils::ColorizeRequestID("abcdefghij0123456789ABCDEFGH1234"));
  EXPECT_EQ(d.RequestConfig.Duration, 15);
  EXPECT_TRUE(d.RequestConfig.ShowTime);
  EXPECT_EQ(d.RequestConfig.History, (config::Texts{"a:b", "*c:d"}));
  EXPECT_EQ(d.RequestConfig.ClientData.Width, 1280);
  // The process-wide configuration is untouched.
  EXPECT_EQ(store.Copy().Duration, 60);
  EXPECT_FALSE(store.Copy().ShowTime);
}

// Every row starts from the same valid form POST and spoils one aspect of it, so the failure can
// be put down to that aspect.
TEST(InitializeRequestData, UnbindableRequestsFailWith500) {
  config::ConfigStore store(baseConfig());
  struct Case {
    const char* name;
    std::function<void(Exchange&)> spoil;
  };
  for (const auto& c : std::vector<Case>{
           {"a number that is not one", [](Exchange& x) { x.req.form.Set("duration", "soon"); }},
           {"a form that does not read", [](Exchange& x) { x.req.form_error = "invalid URL escape \"%zz\""; }},
           {"a body of another kind", [](Exchange& x) { x.req.headers.Set("Content-Type", "text/csv"); }},
           {"a JSON body that does not read", [](Exchange& x) {
              x.req.headers.Set("Content-Type", "application/json");
              x.req.body = "{";
            }}}) {
    utils::Values form;
    form.Add("show_time", "true");
    auto x = post("/asset/new", form);
    c.spoil(x);
    // Created anew for each row, so an entry logged for an earlier row cannot satisfy this one.
    log::Capture logs;
    auto rd = InitializeRequestData(x.req, x.res, store);
    ASSERT_FALSE(rd) << c.name;
    EXPECT_EQ(rd.error().status, 500) << c.name;
    // The caller gets this fixed text whatever went wrong; the cause is found in the log entry's
    // "error" field, checked below.
    EXPECT_EQ(rd.error().message, "Failed to process request") << c.name;
    auto entries = logs.Entries();
    auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
      return e.level == log::Level::Error && e.message == "initialise request data";
    });
    // Has to stop the test, since the lines below dereference the iterator.
    ASSERT_NE(it, entries.end()) << c.name;
    EXPECT_EQ(it->Get("path"), "/asset/new") << c.name;
    EXPECT_FALSE(it->Get("error").empty()) << c.name;
  }
}

// A failure and a reload both give a false result, and in both the response is already filled in,
// so a handler has nothing more to write.
TEST(BeginRequest, AnswersFailuresAndLogsTheReload) {
  config::ConfigStore store(baseConfig());
  {
    utils::Values form;
    form.Add("duration", "soon");
    auto x = post("/clock", form);
    EXPECT_FALSE(BeginRequest(x.req, x.res, store));
    EXPECT_EQ(x.res.status, 500);
    EXPECT_EQ(x.res.body, "Failed to process request");
  }
  {
    auto x = post("/clock");
    x.req.headers.Set("tavlo-version", "0.1.0");
    log::Capture logs;
    EXPECT_FALSE(BeginRequest(x.req, x.res, store));
    EXPECT_EQ(x.res.status, 204);
    EXPECT_TRUE(logs.Has(log::Level::Info, "Refreshing clients"));
  }
}

// The retry hook appears only above five seconds: a duration of 5 or 0 leaves it out and 6 brings
// it in. The reply keeps status 200 although it shows an error.
TEST(RenderError, ShowsTheErrorAsTextWithTheRetryHookAfterFiveSeconds) {
  struct Case {
    int64_t duration;
    bool retry;
  };
  for (const auto& c : std::vector<Case>{{5, false}, {6, true}, {0, false}}) {
    server::Response res;
    log::Capture logs;
    auto st = RenderError(res, Error("selecting asset: <script>alert(1)</script> & more"), "retrieving asset",
                          c.duration);
    EXPECT_TRUE(st);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_NE(res.body.find("frame-error"), std::string::npos);
    EXPECT_NE(res.body.find("Error retrieving asset"), std::string::npos);
    // The raw tag must be gone and the escaped one present; the two checks together show that the
    // text is escaped and not dropped.
    EXPECT_EQ(res.body.find("<script>alert"), std::string::npos) << res.body;
    EXPECT_NE(res.body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("triggerNewAsset") != std::string::npos, c.retry) << c.duration;
    ASSERT_TRUE(logs.Has(log::Level::Error, "retrieving asset"));
  }
}

// The callback writes a paragraph and then fails. What was written stays in the body with the
// requested status, so the failure is visible only in the returned status and the warning.
TEST(Render, SendsWhatWasWrittenAndReportsAFailure) {
  server::Response res;
  log::Capture logs;
  auto st = Render(res, 200, [](html::Writer& w) -> Status {
    w.tag("p").text("before");
    return Fail("component broke");
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("before"), std::string::npos);
  EXPECT_TRUE(logs.Has(log::Level::Warn, "rendering view"));
}

// Hours may be given as "22" or as "0700". The window from 22 to 0700 runs over midnight: 23:30 is
// inside, while 7:00 is outside because the end is exclusive. A missing or unreadable end turns
// sleep mode off.
TEST(IsSleepMode, NeedsBothEndsAndReadsTheServerClock) {
  struct Case {
    const char* start;
    const char* end;
    int hour, minute;
    bool sleeping;
  };
  for (const auto& c : std::vector<Case>{{"22", "0700", 23, 30, true},
                                         {"22", "0700", 7, 0, false},
                                         {"22", "", 23, 30, false},
                                         {"", "0700", 3, 0, false},
                                         {"22", "xx", 23, 30, false},
                                         {"0900", "1700", 12, 0, true}}) {
    config::Config cfg = baseConfig();
    cfg.SleepStart = c.start;
    cfg.SleepEnd = c.end;
    auto now = utils::LocalTime(2025, 3, 7, c.hour, c.minute);
    EXPECT_EQ(isSleepMode(cfg, now), c.sleeping) << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
  }
}

}  // namespace
}  // namespace tavlo::routes
