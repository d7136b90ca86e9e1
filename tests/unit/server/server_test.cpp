// The server over real loopback sockets: what only shows once bytes go over a
// connection (ranges, streaming, the worker pool, shutdown, a taken port).
#include "server/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "server/middleware.hpp"
#include "support/loopback.hpp"
#include "unit/server/live_server.hpp"
#include "utils/log.hpp"

namespace tavlo::server {
namespace {

using namespace std::chrono_literals;
using tavlo::testing::ConnectLoopback;

// Builds 1000 bytes that cycle through the alphabet. Neighbouring bytes differ, so a range that is
// off by one gives a different body, and the length is the total expected in Content-Range.
std::string payload() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}
const std::string kPayload = payload();


// Runs a live server with one route for each behaviour under test. The handlers capture the
// fixture and use its directory and promises, so those members have to outlive the running server.
class Serving : public Live {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("tavlo-server-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server starts.
    std::ofstream(dir / "clip.mp4", std::ios::binary) << kPayload;
    start();
  }
  void TearDown() override {
    // The base teardown comes first, so the file route still has its directory until that is done.
    Live::TearDown();
    std::filesystem::remove_all(dir);
  }
  void routes(Server& s) override {
    // This is the one route here registered with Runs::OnLoop; the others keep the default.
    s.Get("/bytes", [](Request&, Response& res) { res.Bytes("text/css", kPayload); }, {}, Runs::OnLoop);
    s.Get("/page", [](Request&, Response& res) { res.Html(200, kPayload); });
    s.Get("/image/:id", [](Request&, Response& res) { res.Html(200, kPayload); });
    s.Get("/file/:name", [this](Request& req, Response& res) {
      res.File((dir / req.Param("name")).string(), "video/mp4");
    });
    s.Get("/boom", [](Request&, Response&) { throw std::runtime_error("broken handler"); });
    s.Get("/stream-boom", [](Request&, Response& res) {
      res.Stream("text/event-stream", [](StreamWriter& w) {
        // Written before the throw, so the response has already begun when the producer fails and
        // can no longer be turned into an error page.
        w.Write("data: one\n\n");
        throw std::runtime_error("broken producer");
      });
    });
    // get_future may be called once per promise, so this route can serve a single request in each
    // test; a second call would throw.
    s.Get("/events", [this](Request&, Response& res) {
      res.Stream("text/event-stream", [this](StreamWriter& w) {
        w.Write("event: clock\ndata: 1\n\n");
        // The second event waits until the client has seen the first.
        first_seen.get_future().wait_for(5s);
        // Also reached when the 5 s wait runs out, so a client that never sees the first event
        // makes the test fail rather than hang.
        w.Write("event: clock\ndata: 2\n\n");
      });
    });
    s.Get("/until-gone", [this](Request& req, Response& res) {
      // Waits for the client to go; the answer says whether it did first.
      const bool gone = req.ClientContext().WaitFor(20s);
      // A promise takes one value, so this route too is good for one request per test.
      client_gone.set_value(gone);
      res.Text(200, gone ? "gone" : "stayed");
    });
    // Answers with the length of one field and the text of the other, which keeps the reply short
    // for a 20000-byte value. A missing field shows up as length 0 or as empty text.
    s.Post("/form", [](Request& req, Response& res) {
      res.Text(req.form_error.empty() ? 200 : 400,
               req.form_error.empty() ? std::to_string(req.form.Get("big").size()) + " " + req.form.Get("small")
                                      : req.form_error);
    });
  }
  std::filesystem::path dir;
  // Set by the client's callback and awaited by the /events producer.
  std::promise<void> first_seen;
  // Carries the handler's verdict to the test thread, since the client has closed its socket and
  // cannot read a reply.
  std::promise<bool> client_gone;
};

// Uses a raw socket so that the test decides the moment of the disconnect. The handler must notice
// it through its context while it is blocked.
TEST_F(Serving, AHandlersContextEndsWhenItsClientGoesAway) {
  int sock = ConnectLoopback(srv->Port());
  ASSERT_GE(sock, 0);
  const std::string head = "GET /until-gone HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(sock, head.data(), head.size(), 0);
  // Gives the handler time to start waiting before the socket is closed.
  std::this_thread::sleep_for(200ms);
  ::close(sock);
  auto answered = client_gone.get_future();
  // The 15 s limit is below the handler's own 20 s, so a handler that merely times out is not
  // ready yet and fails here.
  ASSERT_EQ(answered.wait_for(15s), std::future_status::ready) << "the handler waited out its 20 s";
  EXPECT_TRUE(answered.get());
}

TEST_F(Serving, BytesAndFilesAnswerByteRangesAndRefuseUnsatisfiableOnes) {
  auto c = client();
  struct Case {
    const char* path;
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  };
  // Ends are inclusive, so bytes=0-9 is ten bytes. A suffix range counts from the end: bytes=-3 of
  // 1000 gives 997-999. A start at 1000 is one past the last byte, hence 416 with only the total
  // in Content-Range.
  for (const auto& k : std::vector<Case>{
           {"/bytes", "", 200, kPayload, ""},
           {"/bytes", "bytes=0-9", 206, kPayload.substr(0, 10), "bytes 0-9/1000"},
           {"/bytes", "bytes=990-", 206, kPayload.substr(990), "bytes 990-999/1000"},
           {"/bytes", "bytes=-3", 206, kPayload.substr(997), "bytes 997-999/1000"},
           {"/bytes", "bytes=1000-", 416, "Range Not Satisfiable", "bytes */1000"},
           {"/file/clip.mp4", "", 200, kPayload, ""},
           {"/file/clip.mp4", "bytes=100-199", 206, kPayload.substr(100, 100), "bytes 100-199/1000"},
           {"/file/clip.mp4", "bytes=5000-6000", 416, "Range Not Satisfiable", "bytes */1000"},
           {"/file/missing.mp4", "", 404, "Not Found", ""},
       }) {
    httplib::Headers h;
    // An empty string stands for a request without a Range header, not for an empty header.
    if (*k.range) h.emplace("Range", k.range);
    auto r = c.Get(k.path, h);
    ASSERT_TRUE(r) << k.path << " " << k.range;
    EXPECT_EQ(r->status, k.status) << k.path << " " << k.range;
    EXPECT_EQ(r->body, k.body) << k.path << " " << k.range;
    EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range) << k.path << " " << k.range;
    EXPECT_TRUE(r->has_header("X-Request-Id")) << k.path << " " << k.range;
    // Counts the header, because a duplicate would go unnoticed when only its value is read.
    EXPECT_EQ(r->get_header_value_count("Content-Type"), 1u) << k.path << " " << k.range;
  }
}

// Whole responses from /page and /bytes are compressed. A partial one is not, since its offsets
// refer to the plain bytes, and neither is /image/1, although it sends the same HTML as /page.
TEST_F(Serving, OnlyOurGzipCompressesWhateverTheLibraryWouldDoByContentType) {
  struct Case {
    const char* path;
    const char* range;
    const char* encoding;
  };
  for (const auto& k : std::vector<Case>{{"/page", "", "gzip"},
                                         {"/bytes", "", "gzip"},
                                         {"/bytes", "bytes=0-9", ""},
                                         {"/image/1", "", ""}}) {
    auto c = client();
    // Keeps the client from unpacking the body, so the comparison below sees the bytes as they
    // were sent.
    c.set_decompress(false);
    // Brotli is offered as well, and listed first, yet gzip is the encoding expected.
    httplib::Headers h{{"Accept-Encoding", "br, gzip"}};
    if (*k.range) h.emplace("Range", k.range);
    auto r = c.Get(k.path, h);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->get_header_value("Content-Encoding"), k.encoding) << k.path << " " << k.range;
    // Only a whole, uncompressed response can equal the payload.
    if (std::string(k.encoding).empty() && !*k.range) {
      EXPECT_EQ(r->body, kPayload) << k.path;
    }
  }
}

TEST_F(Serving, FailuresInHandlersAndProducersLeaveTheServerRunning) {
  auto c = client();
  auto r = c.Get("/boom");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  std::string got;
  // The result of this call is ignored because the stream breaks off after its first event. What
  // counts is that the bytes written before the throw arrived.
  c.Get("/stream-boom", [&](const char* d, size_t n) {
    got.append(d, n);
    return true;
  });
  EXPECT_EQ(got, "data: one\n\n");
  // A fresh client means a new connection, which shows that the server still accepts them.
  auto again = client().Get("/bytes");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(Serving, EachStreamedEventReachesTheClientWhenWritten) {
  auto c = client();
  std::string got;
  bool released = false;
  auto r = c.Get("/events", [&](const char* d, size_t n) {
    got.append(d, n);
    // Searches all the text so far, because an event may arrive split over several callbacks. The
    // flag keeps set_value to one call; a second would throw.
    if (!released && got.find("data: 1\n\n") != std::string::npos) {
      released = true;
      first_seen.set_value();
    }
    return true;
  });
  ASSERT_TRUE(r);
  // Without this check a buffered stream would pass: the producer goes on after 5 s, and the
  // complete text would still match.
  EXPECT_TRUE(released) << "the first event arrived only with the end of the stream";
  EXPECT_EQ(got, "event: clock\ndata: 1\n\nevent: clock\ndata: 2\n\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
}

// The reply is the length of big, a blank, then small. With 20000 letters and a%20b, which decodes
// to a blank between a and b, that is "20000 a b".
TEST_F(Serving, ReadsUrlencodedBodiesLargerThanTheLibraryDefaultAndMultipartForms) {
  auto c = client();
  std::string big(20000, 'h');
  auto r = c.Post("/form", "big=" + big + "&small=a%20b", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "20000 a b");
  // The file part travels along with the two fields and must not disturb them: xyz has length 3,
  // giving "3 two".
  httplib::MultipartFormDataItems items = {{"big", "xyz", "", ""}, {"small", "two", "", ""},
                                           {"upload", "bytes", "f.bin", "application/octet-stream"}};
  auto m = c.Post("/form", items);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, "3 two");
  // A broken escape drops its own pair only, as in a query.
  auto bad = c.Post("/form", "bad=%zz&small=kept&big=%4", "application/x-www-form-urlencoded");
  // Both bad and big hold broken escapes and are dropped, so big counts as length 0 while small
  // survives. The form as a whole is still accepted with 200.
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 200);
  EXPECT_EQ(bad->body, "0 kept");
}

// Sends the head alone and holds the body back until the interim answer has come. A server that
// waited for the body first would send nothing and run into the receive time-out.
TEST_F(Serving, AnExpectContinueIsAnsweredBeforeTheBodyIsAwaited) {
  int sock = ConnectLoopback(srv->Port());
  ASSERT_GE(sock, 0);
  // Bounds each recv to 3 s; after that it returns -1, which ends the read loop.
  timeval tv{3, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string body = "small=yes";
  std::string head = "POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  ::send(sock, head.data(), head.size(), 0);
  // Collects input until the marker appears, the peer closes or the time-out strikes, so the
  // result may lack the marker and callers must check it. Bytes read beyond the marker are
  // returned too, not kept for the next call.
  auto readUntil = [&](std::string_view end) {
    std::string got;
    char buf[1024];
    for (ssize_t n; got.find(end) == std::string::npos && (n = ::recv(sock, buf, sizeof buf, 0)) > 0;) {
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  // rfind with position 0 can match only at the start, so a result of 0 means the text is a
  // prefix.
  EXPECT_EQ(readUntil("\r\n\r\n").rfind("HTTP/1.1 100 Continue", 0), 0u);
  ::send(sock, body.data(), body.size(), 0);
  // The body has no big field, so the reply starts with length 0.
  std::string answer = readUntil("0 yes");
  ::close(sock);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("0 yes"), std::string::npos) << answer;
}

// Each open stream holds a worker; a small fixed pool would leave nothing for
// other requests.
class HeldConnections : public Live {
 protected:
  void routes(Server& s) override {
    s.Get("/health", [](Request&, Response& res) { res.Text(200, "OK"); });
    s.Get("/sse", [](Request&, Response& res) {
      res.Stream("text/event-stream", [](StreamWriter& w) {
        // Gives the client something to receive at once; the tests take that first chunk as proof
        // that the stream is open.
        w.Write(": open\n\n");
        // Polls in 50 ms steps and stops as soon as the wait reports the end of the context or the
        // writer is no longer alive.
        while (!w.Context().WaitFor(50ms) && w.Alive()) {
        }
      });
    });
  }
};

TEST_F(HeldConnections, FiftyOpenStreamsDoNotStarveOtherRequestsAndEndAtShutdown) {
  start();
  constexpr int kStreams = 50;
  std::latch opened(kStreams);
  std::vector<std::thread> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.emplace_back([&] {
      auto c = client();
      bool counted = false;
      c.Get("/sse", [&](const char*, size_t) {
        // A stream may deliver several chunks, but each thread may count down once only: taking a
        // latch below zero is undefined.
        if (!counted) opened.count_down();
        counted = true;
        return true;
      });
      // Counts a request that failed before any data came, so that opened.wait() cannot block for
      // ever.
      if (!counted) opened.count_down();
    });
  }
  opened.wait();
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    auto r = client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "OK");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  // The clock is restarted so that the bound below covers the shutdown alone. No client closes its
  // stream, so the producers have to end through their context or writer.
  begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(srv->Shutdown(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s) << "streams end when the server stops";
  // The clients' Get calls return only when their streams end, so the joins come after the
  // shutdown.
  for (auto& t : streams) t.join();
}

TEST_F(HeldConnections, AnIdleKeepAliveConnectionMakesRoomWhenEveryWorkerIsTaken) {
  start(Options{.workers = 4});
  // Two streams and two answered keep-alive connections hold all four workers.
  std::vector<std::thread> streams;
  std::latch opened(2);
  for (int i = 0; i < 2; ++i) {
    streams.emplace_back([&] {
      bool counted = false;
      client().Get("/sse", [&](const char*, size_t) {
        if (!counted) opened.count_down();
        counted = true;
        return true;
      });
      if (!counted) opened.count_down();
    });
  }
  opened.wait();
  // Holding the clients in a vector keeps their connections open after the reply; a temporary
  // would close its connection when destroyed.
  std::vector<httplib::Client> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(client());
    idle.back().set_keep_alive(true);
    ASSERT_TRUE(idle.back().Get("/health"));
  }
  auto begin = std::chrono::steady_clock::now();
  // This fifth connection finds all four workers held. The two streams are still active, so one of
  // the idle connections has to give way.
  auto r = client().Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "OK");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << "the newcomer waited for a keep-alive time-out";
  // The connection that made room is gone; its client simply connects again.
  for (auto& c : idle) EXPECT_TRUE(c.Get("/health"));
  EXPECT_TRUE(srv->Shutdown(10s));
  for (auto& t : streams) t.join();
}

TEST_F(HeldConnections, SilentConnectionsMakeRoomWhenOthersWait) {
  start(Options{.workers = 4});
  // Connections that never send a byte (a browser's preconnected sockets),
  // more of them than there are workers.
  std::vector<int> silent;
  for (int i = 0; i < 12; ++i) {
    int s = ConnectLoopback(srv->Port());
    ASSERT_GE(s, 0);
    silent.push_back(s);
  }
  // Lets the server take up the silent connections before the real request arrives behind them.
  std::this_thread::sleep_for(300ms);
  auto begin = std::chrono::steady_clock::now();
  auto r = client().Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "OK");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s) << "the request waited out the silent connections' time-out";

  // Alone, a silent connection is not hurried: its request is still answered.
  for (int s : silent) ::close(s);
  // Time for the server to notice the closed sockets, so that the next connection really is alone.
  std::this_thread::sleep_for(600ms);
  int s = ConnectLoopback(srv->Port());
  ASSERT_GE(s, 0);
  // Stays silent far longer than the 300 ms above, with nobody else waiting for a worker.
  std::this_thread::sleep_for(1200ms);
  std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // With MSG_NOSIGNAL a connection the server has already closed yields an error for the
  // assertion, where SIGPIPE would kill the test process.
  ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buf[1024];
  // The request asks for Connection: close, so the end of the reply is seen as recv returning 0.
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
}

// Its handler reports that it has started, sleeps for the time in the query, then waits for the
// test to release it. The latch and the promise each work once, so only one request per test may
// reach the handler.
class Slow : public Live {
 protected:
  void routes(Server& s) override {
    s.Get("/slow", [this](Request& req, Response& res) {
      entered.count_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.query.Get("ms"))));
      // The 30 s limit lets the handler finish even if a test ends without releasing it.
      release.get_future().wait_for(30s);
      res.Text(200, "done");
    });
  }
  std::latch entered{1};
  std::promise<void> release;
};

TEST_F(Slow, ShutdownLetsARunningRequestFinish) {
  start();
  // Released in advance, so only the 500 ms sleep keeps the request running.
  release.set_value();
  auto answer = std::async(std::launch::async, [this] { return client().Get("/slow?ms=500"); });
  // Shutdown must not begin before the request is inside the handler, or there would be no running
  // request to wait for.
  entered.wait();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(srv->Shutdown(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  auto r = answer.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  EXPECT_FALSE(client().Get("/slow?ms=0")) << "no new connections after shutdown";
}

// The request does not sleep but stays blocked on the promise, so it is certain to outlast the 300
// ms given to Shutdown, which must then return false.
TEST_F(Slow, ShutdownGivesUpAtTheBound) {
  start();
  auto answer = std::async(std::launch::async, [this] { return client().Get("/slow?ms=0"); });
  entered.wait();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(srv->Shutdown(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  // The handler can finish only now, and answer.get() waits until the client's call has returned.
  release.set_value();
  answer.get();
  // Once the request is done, a second shutdown finishes.
  EXPECT_TRUE(srv->Shutdown(10s));
}

TEST(ServerStart, ATakenPortIsAnError) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // The zeroed port lets the system choose a free one; getsockname then reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  for (const char* host : {"127.0.0.1", ""}) {
    Server srv(Options{.host = host, .port = port});
    auto st = srv.Start();
    ASSERT_FALSE(st.has_value()) << "host '" << host << "'";
    // The message must hold both the port and the system's reason, so that the log shows which
    // address was taken.
    EXPECT_NE(st.error().message.find(":" + std::to_string(port) + ": Address already in use"), std::string::npos)
        << st.error().message;
  }
  ::close(sock);
}

TEST(ServerStart, APortOutsideTheRangeIsAnError) {
  // Ports are 16-bit numbers, so 65536 is the first value above the range. Cut down to 16 bits it
  // would become 0, which asks for any free port.
  for (int port : {-1, 65536, 70000}) {
    Server srv(Options{.host = "127.0.0.1", .port = port});
    auto st = srv.Start();
    ASSERT_FALSE(st.has_value()) << port;
    EXPECT_NE(st.error().message.find(std::to_string(port) + ": invalid port"), std::string::npos)
        << st.error().message;
  }
}

// A positive number is used as given; unset, empty, zero, negative and non-numeric values all give
// 128. The environment belongs to the whole process, so the variable is removed again at the end.
TEST(ServerStart, WorkerCountFromTheEnvironment) {
  struct Case {
    const char* value;
    size_t workers;
  };
  for (const auto& c : std::vector<Case>{{nullptr, 128}, {"", 128}, {"64", 64}, {"0", 128}, {"lots", 128}, {"-3", 128}}) {
    if (c.value) {
      ::setenv("TAVLO_HTTP_WORKERS", c.value, 1);
    } else {
      ::unsetenv("TAVLO_HTTP_WORKERS");
    }
    EXPECT_EQ(WorkersFromEnvironment(), c.workers) << (c.value ? c.value : "unset");
  }
  ::unsetenv("TAVLO_HTTP_WORKERS");
}

}  // namespace
}  // namespace tavlo::server
