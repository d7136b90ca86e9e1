// How the server holds connections: those that wait for a request and event
// streams take no worker, a request head has one deadline for all its bytes,
// and every bound (head size, open connections, a stream's unsent bytes and
// write deadline) holds when it is passed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "server/middleware.hpp"
#include "server/server.hpp"
#include "support/raw_connection.hpp"
#include "unit/server/live_server.hpp"

namespace tavlo::server {
namespace {

using namespace std::chrono_literals;
using tavlo::testing::RawConnection;

// Past what the kernel's socket buffers take on loopback.
constexpr size_t kBig = 32 << 20;
// It has no Connection header, so under HTTP/1.1 the connection stays open after the answer and
// can be used again.
const std::string kGetHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// Linux lists one entry per thread of the process here, so the test's own threads count as well as
// the server's. Only a difference between two calls tells anything.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Counts up to its limit, one event per tick, then ends; tells how it ended.
class CountingFeed : public Feed {
 public:
  CountingFeed(int count, std::chrono::milliseconds interval, size_t pad, std::chrono::milliseconds deadline)
      : count_(count), interval_(interval), pad_(pad), deadline_(deadline) {}
  std::optional<std::string> Next() override {
    if (n_ == count_) return std::nullopt;
    // With no padding a step is "event 0" and a newline, 8 bytes, which the chunk test counts on.
    return "event " + std::to_string(n_++) + "\n" + std::string(pad_, '.');
  }
  void Ended(End why) override {
    // The server reports the end while the test may be waiting in EndedWith on another thread, so
    // both go through mu_.
    std::lock_guard lock(mu_);
    end_ = why;
    cv_.notify_all();
  }
  std::chrono::milliseconds Interval() const override { return interval_; }
  std::chrono::milliseconds WriteDeadline() const override { return deadline_; }
  std::optional<End> EndedWith(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate is checked before waiting, so an end reported earlier is not missed. After a
    // time-out the result is empty, which compares unequal to any End.
    cv_.wait_for(lock, timeout, [&] { return end_.has_value(); });
    return end_;
  }

 private:
  int count_;
  std::chrono::milliseconds interval_;
  size_t pad_;
  std::chrono::milliseconds deadline_;
  // Touched only by Next, which takes no lock, so Next must not be called from two threads at
  // once.
  int n_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<End> end_;
};

// Opened once; waiting on an open gate passes at once.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate makes a spurious wake-up harmless and lets a caller that comes after Open()
    // pass straight through.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Live starts the server with the routes below. The tests then speak to it through raw sockets,
// where they control each byte and its timing, and use expectHealthAnswers() to see that others
// are still served.
class Connections : public Live {
 protected:
  void routes(Server& s) override {
    // Answered on the loop itself, so it needs no free worker and still replies while handlers are
    // blocked.
    s.Get("/health", [](Request&, Response& res) { res.Text(200, "OK"); }, {}, Runs::OnLoop);
    s.Get("/big", [](Request&, Response& res) { res.Text(200, std::string(kBig, 'b')); }, {}, Runs::OnLoop);
    s.Get("/name/:n", [](Request& req, Response& res) { res.Text(200, "name " + req.Param("n")); });
    s.Post("/echo", [](Request& req, Response& res) { res.Text(200, "got " + std::to_string(req.body.size())); });
    s.Get("/hold", [this](Request&, Response& res) {
      // The latch starts at 1 and must not be counted below zero, so a test may ask for /hold only
      // once.
      held.count_down();
      release.Wait();
      res.Text(200, "held");
    });
    // /feed?count=3&every=20&pad=0&deadline=10000
    s.Get("/feed", [this](Request& req, Response& res) {
      auto number = [&](const char* key, long fallback) {
        return req.query.Has(key) ? std::stol(req.query.Get(key)) : fallback;
      };
      auto feed = std::make_shared<CountingFeed>(static_cast<int>(number("count", 1000000)),
                                                 std::chrono::milliseconds(number("every", 20)),
                                                 static_cast<size_t>(number("pad", 0)),
                                                 std::chrono::milliseconds(number("deadline", 10000)));
      {
        std::lock_guard lock(feeds_mu);
        // The list shares ownership, so a test can still ask how a feed ended after the server has
        // let go of it.
        feeds.push_back(feed);
      }
      res.Push("text/event-stream", feed);
    });
  }
  void TearDown() override {
    // Opened first, so that a handler still waiting in /hold can return before the server is
    // stopped.
    release.Open();
    Live::TearDown();
  }
  RawConnection raw() { return RawConnection(srv->Port()); }
  std::shared_ptr<CountingFeed> feed(size_t i) {
    std::lock_guard lock(feeds_mu);
    // Feeds are numbered in the order their requests were handled; null means that request has not
    // got that far.
    return i < feeds.size() ? feeds[i] : nullptr;
  }
  // Waits until the count of feeds the server has started reaches n.
  void waitForFeeds(size_t n) {
    // Gives up after 2000 rounds of 5 ms, about 10 seconds, without reporting it. Callers
    // therefore check that feed(i) is not null before they use it.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(feeds_mu);
        if (feeds.size() >= n) return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  void expectHealthAnswers() {
    auto r = client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "OK");
  }

  std::latch held{1};
  Gate release;
  std::mutex feeds_mu;
  std::vector<std::shared_ptr<CountingFeed>> feeds;
};

TEST_F(Connections, AThousandIdleKeepAliveConnectionsHoldNoWorker) {
  // The long keep-alive keeps the time-out from closing connections while the thousand are opened
  // and read.
  start(Options{.workers = 4, .keep_alive_timeout = 60s});
  std::vector<RawConnection> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(raw());
    ASSERT_TRUE(idle.back().Ok()) << i;
    idle.back().Send(kGetHealth);
  }
  for (auto& c : idle) ASSERT_NE(c.ReadUntil("\r\n\r\nOK").find("\r\n\r\nOK"), std::string::npos);
  expectHealthAnswers();
  // None of them was dropped to make room: each is answered again.
  for (auto& c : idle) {
    // Clears the first answer, so that the next ReadUntil has to find the second one.
    c.Forget();
    c.Send(kGetHealth);
  }
  for (auto& c : idle) EXPECT_NE(c.ReadUntil("\r\n\r\nOK").find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(Connections, TricklingHeadsHoldNoWorkerAndMeetOneDeadlineForAllTheirBytes) {
  start(Options{.workers = 2, .head_timeout = 1500ms});
  std::vector<RawConnection> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(raw());
    // The blank line that ends a head is never sent, so the server goes on waiting for more.
    slow.back().Send("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  // Every byte comes well inside the read time-out; only the total is late.
  auto begin = std::chrono::steady_clock::now();
  bool all_closed = false;
  // The 15 seconds only keep a failing test from running forever; the head deadline of 1.5 seconds
  // should end the loop long before.
  while (!all_closed && std::chrono::steady_clock::now() - begin < 15s) {
    for (auto& c : slow) c.Send("a");
    expectHealthAnswers();
    all_closed = true;
    // The call stands before the &&, so every connection is polled in each round even after one
    // was found open.
    for (auto& c : slow) all_closed = c.ClosedWithin(0ms) && all_closed;
    std::this_thread::sleep_for(100ms);
  }
  for (auto& c : slow) {
    EXPECT_TRUE(c.ClosedWithin(0ms));
    EXPECT_EQ(c.Received().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << c.Received();
  }
}

TEST_F(Connections, SilentAndIdleConnectionsEndAtTheirTimeOuts) {
  // Each limit has its own connection: silent never sends a byte and meets the read time-out, idle
  // has had one answer and meets the keep-alive time-out.
  start(Options{.read_timeout = 1s, .keep_alive_timeout = 1s});
  auto silent = raw();
  auto idle = raw();
  idle.Send(kGetHealth);
  idle.ReadUntil("\r\n\r\nOK");
  // Drops the health answer, so that the check for emptiness below sees only what came at the
  // close.
  idle.Forget();
  // Both are closed without a word: neither has a request under way.
  EXPECT_TRUE(silent.ClosedWithin(10s));
  EXPECT_TRUE(idle.ClosedWithin(10s));
  EXPECT_EQ(silent.Received(), "");
  EXPECT_EQ(idle.Received(), "");
}

TEST_F(Connections, AHeadPastItsBoundIsRefused) {
  start();
  struct Case {
    size_t lines;  // of 4 KB each
    const char* status;
  };
  // Four lines make a head of about 16 KB, which passes, and ten make about 40 KB, which does not;
  // the bound lies in between.
  for (const auto& k : std::vector<Case>{{4, "HTTP/1.1 200"}, {10, "HTTP/1.1 431 Request Header Fields Too Large"}}) {
    auto c = raw();
    std::string head = "GET /health HTTP/1.1\r\nHost: x\r\n";
    for (size_t i = 0; i < k.lines; ++i) head += "X-Big-" + std::to_string(i) + ": " + std::string(4000, 'b') + "\r\n";
    // Asks for the close, so that the accepted case ends the connection as the refused one does.
    c.Send(head + "Connection: close\r\n\r\n");
    EXPECT_TRUE(c.ClosedWithin(10s)) << k.lines;
    EXPECT_EQ(c.Received().rfind(k.status, 0), 0u) << k.lines << ": " << c.Received().substr(0, 80);
  }
}

TEST_F(Connections, BodiesArriveInPiecesOnEitherSideOfTheBufferedBound) {
  start(Options{.workers = 2});
  for (size_t size : {size_t{1000}, size_t{3} << 20}) {
    auto c = raw();
    std::string body(size, 'x');
    c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n");
    // The step makes three pieces of any size here: 1000 bytes go as 334, 334 and 332. The last
    // substr is cut at the end of the body.
    for (size_t at = 0; at < size; at += size / 3 + 1) {
      // The pause keeps the pieces apart, and the first one apart from the head, so the server
      // cannot read them all at once.
      std::this_thread::sleep_for(100ms);
      c.Send(std::string_view(body).substr(at, size / 3 + 1));
    }
    std::string want = "got " + std::to_string(size);
    EXPECT_NE(c.ReadUntil(want).find(want), std::string::npos) << size;
  }
}

TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
  start();
  auto c = raw();
  // Two whole requests and the start of a third come in one write, so what is left over after each
  // request must be kept for the next.
  c.Send("GET /name/one HTTP/1.1\r\nHost: x\r\n\r\nGET /name/two HTTP/1.1\r\nHost: x\r\n\r\nGET /name/thr");
  std::this_thread::sleep_for(200ms);
  c.Send("ee HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(c.ClosedWithin(10s));
  const std::string& got = c.Received();
  size_t one = got.find("name one");
  size_t two = got.find("name two");
  size_t three = got.find("name three");
  ASSERT_NE(three, std::string::npos) << got;
  // A missing first or second answer gives npos, the largest value, so these comparisons fail for
  // it too.
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

TEST_F(Connections, AtTheConnectionBoundTheLongestWaitingMakesRoom) {
  start(Options{.workers = 4, .max_connections = 3});
  auto oldest = raw();
  // The pauses give the connections clearly different ages, so which one has waited longest is not
  // left to chance.
  std::this_thread::sleep_for(50ms);
  auto older = raw();
  std::this_thread::sleep_for(50ms);
  auto answered = raw();
  answered.Send(kGetHealth);
  answered.ReadUntil("\r\n\r\nOK");
  std::this_thread::sleep_for(50ms);

  // The client's own connection is the fourth, one more than the bound allows.
  expectHealthAnswers();
  EXPECT_TRUE(oldest.ClosedWithin(5s)) << "the connection that waited longest made room";
  // The second oldest still answers, so room was made by closing the oldest and not all that were
  // waiting.
  older.Send(kGetHealth);
  EXPECT_NE(older.ReadUntil("\r\n\r\nOK").find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(Connections, AtTheConnectionBoundWithNoneWaitingTheNewcomerIsTold) {
  start(Options{.workers = 4, .max_connections = 3});
  std::vector<RawConnection> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(raw());
    streams.back().Send("GET /feed HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waiting for the first event makes sure the connection is a running stream by now, not an
    // idle one that could be closed to make room.
    streams.back().ReadUntil("event 0");
  }
  // Takes the third and last place. The call blocks until the gate opens, so it needs a thread of
  // its own.
  std::thread busy([this] { client().Get("/hold"); });
  held.wait();
  auto late = raw();
  // Checked with EXPECT, because leaving the test before the join would destroy a running thread
  // and end the process.
  EXPECT_TRUE(late.ClosedWithin(5s));
  EXPECT_EQ(late.Received().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << late.Received();
  // Must come before the join, or the request would never return and the test would hang.
  release.Open();
  busy.join();
}

TEST_F(Connections, AnAnswerTheLoopSendsWaitsForItsClientWithoutHoldingUpOthers) {
  start(Options{.write_timeout = 2s});
  auto stalled = raw();
  stalled.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  auto slow = raw();
  slow.Send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 5; ++i) expectHealthAnswers();
  // The slow reader gets every byte; the one that reads nothing is cut off
  // at the write deadline.
  EXPECT_TRUE(slow.ClosedWithin(20s));
  // What remains after the head and its four-byte blank line is the body, which has to be
  // complete.
  EXPECT_EQ(slow.Received().size() - slow.Received().find("\r\n\r\n") - 4, kBig);
  // Together with the earlier pause this is well past the 2-second write deadline. Reading sooner
  // would free the buffers and let the answer move on.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(stalled.ClosedWithin(20s));
  EXPECT_LT(stalled.Received().size(), kBig);
}

TEST_F(Connections, AFeedSendsEachStepAsAChunkAndEndsTheAnswer) {
  start();
  auto c = raw();
  c.Send("GET /feed?count=3&every=20 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.ClosedWithin(10s));
  const std::string& got = c.Received();
  size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << got;
  std::string head = got.substr(0, body);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  // Each event is 8 bytes with its newline, hence the chunk size 8; the chunk of size 0 marks a
  // regular end of the answer.
  EXPECT_EQ(got.substr(body + 4), "8\r\nevent 0\n\r\n8\r\nevent 1\n\r\n8\r\nevent 2\n\r\n0\r\n\r\n");
  auto f = feed(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->EndedWith(5s), Feed::End::Done);
}

TEST_F(Connections, AFeedEndsWhenItsClientLeavesOrStopsReading) {
  start();
  {
    // The connection closes as it leaves this block, and by then the feed has been seen to send.
    auto c = raw();
    c.Send("GET /feed?every=50 HTTP/1.1\r\nHost: x\r\n\r\n");
    c.ReadUntil("event 1");
  }
  ASSERT_TRUE(feed(0));
  EXPECT_EQ(feed(0)->EndedWith(10s), Feed::End::ClientGone);

  // Past the write deadline: the client reads nothing while the feed writes on.
  auto stalled = raw();
  // A small receive buffer fills soon, so at 60,000 bytes a step the feed is quickly stuck with
  // unsent data and its 300 ms deadline can pass.
  stalled.ShrinkReceiveBuffer();
  stalled.Send("GET /feed?every=10&pad=60000&deadline=300 HTTP/1.1\r\nHost: x\r\n\r\n");
  waitForFeeds(2);
  ASSERT_TRUE(feed(1));
  EXPECT_EQ(feed(1)->EndedWith(20s), Feed::End::WriteFailed);

  // Past the unsent-bytes bound: one step larger than it.
  auto big = raw();
  // Here a single step of 300,000 bytes is too much by itself. The deadline keeps its default of
  // 10 seconds, so it is not meant to be what ends this feed.
  big.Send("GET /feed?every=10&pad=300000 HTTP/1.1\r\nHost: x\r\n\r\n");
  waitForFeeds(3);
  ASSERT_TRUE(feed(2));
  EXPECT_EQ(feed(2)->EndedWith(10s), Feed::End::WriteFailed);
  expectHealthAnswers();
}

TEST_F(Connections, FourHundredOpenFeedsAddNoThreadAndEndAtShutdown) {
  start(Options{.workers = 8});
  expectHealthAnswers();
  // Taken after the server has answered once and before any stream is opened, so only threads
  // added for the feeds could change the number.
  size_t before = threadCount();
  std::vector<RawConnection> streams;
  for (int i = 0; i < 400; ++i) {
    streams.push_back(raw());
    streams.back().Send("GET /feed?every=200 HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Every stream has to be running before the threads are counted again.
  for (auto& c : streams) ASSERT_NE(c.ReadUntil("event 1").find("event 1"), std::string::npos);
  EXPECT_EQ(threadCount(), before);
  for (int i = 0; i < 5; ++i) expectHealthAnswers();

  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(srv->Shutdown(10s));
  // Half the time allowed to Shutdown: the endless feeds must be ended actively, not waited for
  // until the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  for (auto& c : streams) {
    EXPECT_TRUE(c.ClosedWithin(5s));
    // The closing chunk shows that each stream was finished properly and not just cut off.
    EXPECT_EQ(c.Received().substr(c.Received().size() - 5), "0\r\n\r\n");
  }
  EXPECT_EQ(feed(0)->EndedWith(1s), Feed::End::ServerStopping);
  srv.reset();
}

}  // namespace
}  // namespace tavlo::server
