// The event streams of GET /sse driven step by step, as the server's event
// loop drives them, and the maintenance state they read.
#include "routes/sse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "handler_fixture.hpp"
#include "routes/maintenance.hpp"
#include "templates/partials/clock.hpp"

namespace tavlo::routes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TestCommon;

// Each case gives the html and the exact bytes of one event: the name line, one data line per line
// of html, then a blank line that ends the event. A "\r\n" or "\n" breaks a line, but a lone "\r"
// stays in the text. A break at the end still opens a further line, so "a\nb\n" gives three data
// lines, the last one blank, and the empty string gives one.
TEST(SSE, WireForm) {
  struct Case {
    const char* html;
    const char* wire;
  };
  for (const auto& c : std::vector<Case>{
           {"<span>x</span>", "event: clock\ndata: <span>x</span>\n\n"},
           {"a\r\nb", "event: clock\ndata: a\ndata: b\n\n"},
           {"a\nb\n", "event: clock\ndata: a\ndata: b\ndata: \n\n"},
           {"", "event: clock\ndata: \n\n"},
           {"a\n\nb", "event: clock\ndata: a\ndata: \ndata: b\n\n"},
           {"\r\n", "event: clock\ndata: \ndata: \n\n"},
           {"a\rb", "event: clock\ndata: a\rb\n\n"},
       }) {
    std::string out;
    writeSSEvent(out, "clock", c.html);
    EXPECT_EQ(out, c.wire) << c.html;
  }
}

// Fixture with a directory of its own, a server holding the /sse route, and a holder that has no
// maintenance state until a test calls watch().
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run at the same time out of each
    // other's files.
    dir = fs::temp_directory_path() / ("tavlo-sse-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since a leftover file
    // would count as maintenance.
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / "maintenance.txt").string();
    cfg = config::New();
    cfg.ImmichURL = "http://immich.invalid";
    cfg.ImmichAPIKey = "key";
    // The date alone: it changes at midnight only.
    cfg.ShowTime = false;
    cfg.ShowDate = true;
    store = std::make_unique<config::ConfigStore>(cfg);
    // The handler shares the holder, so a state stored later by watch() reaches requests without
    // registering the route again.
    srv.Get("/sse", SSE(*store, holder, TestCommon()));
  }
  void TearDown() override {
    holder->Store(nullptr);
    fs::remove_all(dir);
  }
  void watch() { holder->Store(NewMaintenance(TestCommon().Context(), file, 20ms)); }

  // Hands the request straight to the server without a socket. The query may hold one pair at
  // most, and that pair needs its "=", because key and value are cut at the first one. Nothing is
  // percent-decoded.
  server::Response get(const std::string& target) {
    server::Request req;
    req.method = "GET";
    req.target = target;
    req.path = target.substr(0, target.find('?'));
    auto q = target.find('?');
    if (q != std::string::npos) {
      std::string pair = target.substr(q + 1);
      req.query.Add(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    }
    server::Response res;
    srv.Handle(req, res);
    return res;
  }
  // The next bytes the stream sends, waiting up to a few seconds for some.
  static std::optional<std::string> next(server::Feed& feed) {
    // 250 tries 20 ms apart make about five seconds.
    for (int i = 0; i < 250; ++i) {
      auto got = feed.Next();
      // An ended stream (nullopt) and real bytes both go back at once. An empty string means open
      // but nothing new, so only then does the loop wait.
      if (!got || !got->empty()) return got;
      std::this_thread::sleep_for(20ms);
    }
    // Running out of time yields an empty string, so the caller's comparison fails instead of the
    // test hanging.
    return std::string();
  }
  static std::string event(const std::string& span) { return "event: maintenance\ndata: " + span + "\n\n"; }

  fs::path dir;
  std::string file;
  config::Config cfg;
  std::unique_ptr<config::ConfigStore> store;
  std::shared_ptr<MaintenanceHolder> holder = std::make_shared<MaintenanceHolder>();
  // Declared last and therefore destroyed first, while the store and holder its route uses still
  // exist.
  server::Server srv;
};

TEST_F(Streams, OnlyTheTwoStreamsAreServed) {
  for (const char* target : {"/sse?stream=weather", "/sse?stream=Clock", "/sse?stream=", "/sse"}) {
    auto res = get(target);
    EXPECT_EQ(res.status, 400) << target;
    EXPECT_TRUE(res.body.empty()) << target;
    // A refusal must be an ordinary finished answer; in Push mode the client would be left with an
    // open stream.
    EXPECT_EQ(res.mode(), server::Response::Mode::Body) << target;
  }
  auto res = get("/sse?stream=clock");
  EXPECT_EQ(res.mode(), server::Response::Mode::Push);
  EXPECT_EQ(res.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(res.Header("Cache-Control"), "no-cache");
  // This header tells an nginx proxy in front not to buffer, as it would otherwise hold events
  // back.
  EXPECT_EQ(res.Header("X-Accel-Buffering"), "no");
}

TEST_F(Streams, TheClockIsSentAtOnceAndAgainOnlyWhenItChanges) {
  auto res = get("/sse?stream=clock");
  ASSERT_TRUE(res.feed());
  html::Writer w;
  // The expected text is rendered from the same settings instead of written out, so the test does
  // not depend on the date it runs on.
  ASSERT_TRUE(partials::Clock(w, cfg));
  std::string rendered = w.take();
  ASSERT_FALSE(rendered.empty());
  std::string expected;
  writeSSEvent(expected, "clock", rendered);
  EXPECT_EQ(res.feed()->Next(), expected);
  // Empty and not nullopt: the stream stays open and merely has nothing new to say.
  EXPECT_EQ(res.feed()->Next(), std::string());
}

TEST_F(Streams, EveryChangeOfTheMaintenanceFileReachesAnOpenStream) {
  // The state has to be stored before the request, because a stream opened without one ends at its
  // first read.
  watch();
  auto res = get("/sse?stream=maintenance");
  ASSERT_TRUE(res.feed());
  server::Feed& feed = *res.feed();
  const std::string idle = "<span class=\"offline-custom-message\">Down for scheduled maintenance</span>";
  const std::string on = "<span class=\"offline-custom-message active\">Down for scheduled maintenance</span>";
  // The first event comes without any change and although the file does not exist yet: it reports
  // the idle state.
  EXPECT_EQ(next(feed), event(idle));

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string span;
  };
  auto write = [&](const std::string& text) {
    // The text goes to a neighbouring file that is renamed into place, so the reader can't catch a
    // half-written or just emptied one. The unnamed stream closes at the end of this statement,
    // before the rename.
    std::ofstream(file + ".new") << text;
    fs::rename(file + ".new", file);
  };
  // The steps build on each other and must stay in this order, each giving a span unlike the one
  // before. Surrounding blanks are trimmed and markup is escaped. An empty file and a path that
  // can't be read both count as active with the default message; only a missing file means idle.
  for (const auto& s : std::vector<Step>{
           {"created", [&] { write("  Back at five\n"); },
            "<span class=\"offline-custom-message active\">Back at five</span>"},
           {"changed, with markup", [&] { write("<b>Soon</b> & more"); },
            "<span class=\"offline-custom-message active\">&lt;b&gt;Soon&lt;/b&gt; &amp; more</span>"},
           {"emptied", [&] { write(""); }, on},
           {"removed", [&] { fs::remove(file); }, idle},
           {"unreadable (a directory)", [&] { fs::create_directory(file); }, on},
           {"removed again", [&] { fs::remove(file); }, idle},
       }) {
    s.act();
    EXPECT_EQ(next(feed), event(s.span)) << s.what;
  }
}

TEST_F(Streams, AMaintenanceStreamEndsWithoutAStateOrWhenItsStateIsStopped) {
  auto none = get("/sse?stream=maintenance");
  ASSERT_TRUE(none.feed());
  EXPECT_EQ(none.feed()->Next(), std::nullopt) << "no maintenance file configured";

  watch();
  auto open = get("/sse?stream=maintenance");
  ASSERT_TRUE(open.feed());
  ASSERT_TRUE(next(*open.feed()).value_or("").find("offline-custom-message") != std::string::npos);
  // What a reload does: the old state stopped, a new one stored.
  auto old = holder->Get();
  // The old state is stopped before its successor is stored, and the stream opened above belongs
  // to the old one. It has to end even though the holder has a working state again by the time it
  // is read.
  old->Stop();
  watch();
  EXPECT_EQ(open.feed()->Next(), std::nullopt) << "the stream of the replaced state ends";
  auto again = get("/sse?stream=maintenance");
  EXPECT_NE(next(*again.feed()).value_or("").find("offline-custom-message"), std::string::npos);
}

TEST_F(Streams, ALargeMaintenanceFileIsReadUpToItsBoundOnAWholeLetter) {
  // Two-byte letters after one or two plain ones: the bound falls inside a
  // letter or just after one.
  std::string letters;
  while (letters.size() < 100 * 1024) letters += "\xc3\xa9";
  // The expected sizes need an even bound below the 100 KiB of letters. After "x" the letters end
  // at odd lengths, so the last whole one ends one byte short of the bound; after "xx" one ends
  // exactly on it.
  for (auto [lead, size] : {std::pair{"x", MaintenanceState::kMaxFileBytes - 1},
                            std::pair{"xx", MaintenanceState::kMaxFileBytes}}) {
    std::ofstream(file) << lead << letters;
    watch();
    std::pair<bool, std::string> state;
    // A new state may not have read the file yet, so it is asked until it reports active, for
    // about five seconds.
    for (int i = 0; i < 250 && !state.first; ++i) {
      state = holder->Get()->IsActive();
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(state.first) << lead;
    EXPECT_EQ(state.second.size(), size) << lead;
    // The second byte of the two-byte letter: were the text cut inside a letter, it would end in
    // the first byte.
    EXPECT_EQ(state.second.back(), '\xa9') << lead;
  }
}

}  // namespace
}  // namespace tavlo::routes
