/*
 * Runs the HTTP client over real sockets against servers on the loopback address, and checks the
 * proxy choice separately as a plain table. A test starts a server with the shared echo routes,
 * builds a client that uses no proxy, sends requests and inspects either the response or the
 * failure. The routes report what the server saw, such as the method, headers or source port, so
 * the checks cover what went over the wire. For failures the tests look mainly at the kind and at
 * maybe_sent, which tells whether the request may have reached the server.
 */
#include "utils/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/loopback.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavlo::utils;

// A loopback server that keeps connections open, as the client's reuse of
// them is under test; stopping waits for idle ones, so that wait is kept short.
class LoopbackServer : public tavlo::testing::LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes)
      : tavlo::testing::LoopbackServer([&](httplib::Server& s) {
          // The server closes a connection once it has served this many requests. 1000 is far
          // above the 20 that a worker thread sends in the reuse test, so a change of port there
          // comes from the client and not from this limit.
          s.set_keep_alive_max_count(1000);
          s.set_keep_alive_timeout(1);
          s.set_tcp_nodelay(true);
          routes(s);
        }) {}
};

// Sets empty proxy settings outright, so requests go straight to the loopback server. A time-out
// of 0 means no limit, as the time-out test shows with an answer that takes 500 ms.
HttpClient directClient(std::chrono::milliseconds timeout = 0ms) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.proxy = ProxySettings{};
  return HttpClient(o);
}

void echoRoutes(httplib::Server& s) {
  // Joins method, body, X-Test and Content-Type with bars so that one string comparison covers all
  // four. A missing header gives an empty field: a GET with X-Test "t" and no body comes back as
  // "GET||t|". The status parameter picks the response status, 200 without it.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
    res.set_header("X-Reply", "yes");
    res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("X-Test") + "|" +
                        req.get_header_value("Content-Type"),
                    "text/plain");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Patch("/echo", echo);
  s.Delete("/echo", echo);
  s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    // The remote port is the client's end of the connection, so two equal answers mean that the
    // connection was reused.
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  s.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
    // The caller must pass ms, since std::stoi throws on an empty string.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
    res.set_content("late", "text/plain");
  });
  s.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
  });
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  LoopbackServer server(echoRoutes);
  HttpClient client = directClient();
  // A null expect marks the case whose body is too long to write out in the table; its answer is
  // built from the body instead.
  struct Case { const char* method; std::optional<std::string> body; int status; const char* expect; };
  // The 404 row shows that an error status is still a result: Do fails only when no complete
  // response was obtained, and leaves judging the status to the caller.
  for (const auto& c : std::vector<Case>{
         {"GET", std::nullopt, 200, "GET||t|"},
         {"POST", std::string(R"({"a":1})"), 201, R"(POST|{"a":1}|t|application/json)"},
         {"PUT", std::string("put"), 200, "PUT|put|t|application/json"},
         {"PATCH", std::string("patch"), 200, "PATCH|patch|t|application/json"},
         {"DELETE", std::string("del"), 404, "DELETE|del|t|application/json"},
         {"POST", std::string(100000, 'b'), 200, nullptr},
       }) {
    HttpRequest r;
    r.method = c.method;
    r.url = server.URL("/echo?status=" + std::to_string(c.status));
    r.headers = {{"X-Test", "t"}};
    // Sent only along with a body, which is why the expected GET answer ends in an empty field.
    if (c.body) r.headers.emplace_back("Content-Type", "application/json");
    r.body = c.body;
    auto res = client.Do(r);
    ASSERT_TRUE(res.has_value()) << c.method << ": " << res.error().message;
    EXPECT_EQ(res->status, c.status) << c.method;
    // Asked for in lower case although the server sends X-Reply: header lookup ignores case.
    EXPECT_EQ(res->Header("x-reply"), "yes");
    EXPECT_EQ(res->Header("Content-Type"), "text/plain");
    if (c.expect != nullptr) {
      EXPECT_EQ(res->body, c.expect) << c.method;
    } else {
      EXPECT_EQ(res->body, "POST|" + *c.body + "|t|application/json") << "a large body arrives whole";
    }
  }
}

TEST(HttpClientTest, ReusesOneConnectionPerThread) {
  LoopbackServer server(echoRoutes);
  HttpClient client = directClient();
  std::set<std::string> ports;
  for (int i = 0; i < 10; ++i) {
    auto res = client.Get(server.URL("/port"));
    ASSERT_TRUE(res.has_value()) << res.error().message;
    ports.insert(res->body);
  }
  EXPECT_EQ(ports.size(), 1u);

  std::mutex mu;
  std::set<std::string> threaded;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto res = client.Get(server.URL("/port"));
        // Failures are counted and checked after the join, because a fatal assertion in a worker
        // would only leave the lambda and let the test go on.
        if (!res) {
          ++failures;
          continue;
        }
        std::lock_guard lock(mu);
        threaded.insert(res->body);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 120 requests over at most six ports, one for each thread. This is an upper bound only, so
  // sharing connections between threads would pass as well.
  EXPECT_LE(threaded.size(), 6u);
}

TEST(HttpClientTest, RefusedConnectionWasNeverSent) {
  HttpClient client = directClient();
  // Nothing listens on this port, so the connection is refused before a byte of the request can
  // leave. That is why maybe_sent must be false here, while a time-out after sending leaves it
  // true.
  auto res = client.Get("http://127.0.0.1:" + std::to_string(tavlo::testing::UnusedLoopbackPort()) + "/x");
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpFailureKind::Connect);
  EXPECT_FALSE(res.error().maybe_sent);
  EXPECT_EQ(res.error().operation, "dial");
}

TEST(HttpClientTest, TimeOutAfterSendingMayHaveBeenSent) {
  LoopbackServer server(echoRoutes);
  HttpClient client = directClient(300ms);
  HttpRequest r;
  r.method = "POST";
  r.url = server.URL("/slow");
  r.body = "{}";
  auto start = std::chrono::steady_clock::now();
  auto res = client.Do(r);
  ASSERT_FALSE(res.has_value());
  // The route sleeps for 1500 ms, so ending before 1400 ms proves that the 300 ms time-out cut the
  // request short, with 1100 ms to spare on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_EQ(res.error().kind, HttpFailureKind::Timeout);
  EXPECT_TRUE(res.error().maybe_sent);

  // The time-out can change at run time.
  client.SetTimeout(0ms);
  // 500 ms is longer than the first time-out of 300 ms, so this succeeds only if the new value
  // took effect on the existing client.
  auto ok = client.Get(server.URL("/slow?ms=500"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->body, "late");
  client.SetTimeout(100ms);
  EXPECT_FALSE(client.Get(server.URL("/slow?ms=500")).has_value());
}

TEST(HttpClientTest, OnlyHttpAndHttpsAreAllowed) {
  // A plain listener that counts connections: none may arrive.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  // The port stays 0, so bind picks a free one. getsockname has to run before hostport is built,
  // as only then does addr hold the real port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string hostport = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  HttpClient client = directClient();
  // The ftp, gopher, dict and telnet addresses point at the listener, so an attempt to connect
  // would show up there. The last two cover text without a scheme and an allowed scheme without a
  // host.
  for (const std::string& url : std::vector<std::string>{
           "ftp://" + hostport + "/f", "gopher://" + hostport + "/", "file:///etc/passwd", "dict://" + hostport + "/x",
           "telnet://" + hostport, "not a url", "http://"}) {
    auto res = client.Get(url);
    ASSERT_FALSE(res.has_value()) << url;
    EXPECT_EQ(res.error().kind, HttpFailureKind::InvalidRequest) << url;
    EXPECT_FALSE(res.error().maybe_sent);
  }
  std::this_thread::sleep_for(50ms);
  // The socket is non-blocking, so accept returns -1 at once when no connection is waiting; a
  // blocking one would hang here on success.
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0) << "a connection was made";
  ::close(fd);
}

TEST(HttpClientTest, RefusesHeaderInjection) {
  LoopbackServer server(echoRoutes);
  HttpClient client = directClient();
  // Covers a line break in a value, a line break in a name, a colon in a name and an empty name. A
  // line break would end the header early and turn the rest into a header of its own.
  for (const HttpHeaders& h : std::vector<HttpHeaders>{{{"X-Test", "a\r\nX-Evil: 1"}}, {{"X-Te\nst", "a"}},
                                                       {{"X:Test", "a"}}, {{"", "a"}}}) {
    auto res = client.Get(server.URL("/echo"), h);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, HttpFailureKind::InvalidRequest);
  }
}

TEST(HttpClientTest, ContextEndsARunningRequest) {
  LoopbackServer server(echoRoutes);
  HttpClient client = directClient();
  Context ctx;
  // Get blocks the calling thread, so the cancel has to come from another one.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  // Ends before the server's answer would have come.
  auto res = client.Get(server.URL("/slow?ms=1500"), {}, ctx);
  // Join before any assertion: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpFailureKind::Cancelled);
  // An ended context sends nothing at all.
  auto again = client.Get(server.URL("/echo"), {}, ctx);
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().maybe_sent);
}

TEST(HttpClientTest, AContextDeadlineEndsARequestToAServerThatNeverAnswers) {
  tavlo::testing::SilentListener hung;
  HttpClient client = directClient(20s);
  // The deadline is a fixed point in time, not a span for each request, so it has also passed for
  // the second request below.
  Context ctx = Context().WithDeadline(Context::Clock::now() + 300ms);
  auto start = std::chrono::steady_clock::now();
  auto res = client.Get(hung.URL() + "/api/server/version", {}, ctx);
  ASSERT_FALSE(res.has_value());
  // A passed context deadline is reported as Cancelled, not as Timeout; only the message tells it
  // from an explicit cancel.
  EXPECT_EQ(res.error().kind, HttpFailureKind::Cancelled);
  EXPECT_NE(res.error().message.find("context deadline exceeded"), std::string::npos) << res.error().message;
  // Far below the client's own 20 s: the deadline, not the time-out, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(ctx.Done());
  auto again = client.Get(hung.URL() + "/api/server/version", {}, ctx);
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().maybe_sent);
  // Still one connection after two requests: with the context over, the second did not even
  // connect.
  EXPECT_EQ(hung.Accepted(), 1);
}

TEST(HttpClientTest, StreamsTheBodyToAReceiver) {
  LoopbackServer server(echoRoutes);
  HttpClient client = directClient();
  size_t received = 0;
  HttpRequest r;
  r.url = server.URL("/big");
  // With a receiver set, the pieces go to it and the body of the response stays empty. Returning
  // true asks for more.
  r.on_body = [&](std::string_view piece) {
    received += piece.size();
    return true;
  };
  auto res = client.Do(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(received, 1u << 20);
  EXPECT_TRUE(res->body.empty());

  // Returning false stops the transfer, which counts as a failure of kind Body. The status had
  // already arrived by then and is kept in partial.
  r.on_body = [](std::string_view) { return false; };
  auto stopped = client.Do(r);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpFailureKind::Body);
  EXPECT_EQ(stopped.error().partial.status, 200);
}

TEST(HttpClientTest, GoesThroughTheProxyFromTheEnvironment) {
  std::mutex mu;
  std::vector<std::string> seen;
  LoopbackServer proxy([&](httplib::Server& s) {
    // A client sends a proxy the full URL as its target, not only the path, so the pattern has to
    // match anything. The .test name is reserved and has no public address, so the answer can only
    // have come through the proxy.
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(req.target + " host=" + req.get_header_value("Host"));
      res.set_content("via proxy", "text/plain");
    });
  });
  LoopbackServer direct(echoRoutes);
  std::map<std::string, std::string> env{{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.Port())}};
  // Stands in for getenv and, like it, returns null for an unset name. The pointers lead into env,
  // which must therefore outlive the call.
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  HttpClientOptions o;
  o.proxy = ProxySettings::FromEnvironment(lookup);
  HttpClient client(o);
  auto res = client.Get("http://photos.tavlo.test/api/server/ping");
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->body, "via proxy");
  // Loopback targets are reached directly even with a proxy set.
  auto local = client.Get(direct.URL("/echo"));
  ASSERT_TRUE(local.has_value()) << local.error().message;
  EXPECT_EQ(local->body, "GET|||");
  std::lock_guard lock(mu);
  // One entry only: the loopback request did not pass through the proxy.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "http://photos.tavlo.test/api/server/ping host=photos.tavlo.test");
}

TEST(ProxyChoice, FollowsTheVariablesAndNoProxy) {
  // An empty proxy means that the request goes direct.
  struct Case { std::map<std::string, std::string> env; const char* url_scheme; const char* host; int port; const char* proxy; };
  for (const auto& c : std::vector<Case>{
         {{{"HTTP_PROXY", "proxy:3128"}}, "http", "immich.lan", 80, "http://proxy:3128"},
         {{{"http_proxy", "http://lower:1"}}, "http", "immich.lan", 80, "http://lower:1"},
         {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}}, "http", "a", 80, "http://upper:1"},
         {{{"HTTP_PROXY", "proxy:3128"}}, "https", "immich.lan", 443, ""},
         {{{"HTTPS_PROXY", "https://sec:443"}}, "https", "immich.lan", 443, "https://sec:443"},
         {{{"HTTP_PROXY", "p:1"}, {"REQUEST_METHOD", "GET"}}, "http", "immich.lan", 80, ""},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "immich.lan"}}, "http", "immich.lan", 80, ""},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "lan"}}, "http", "immich.lan", 80, ""},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", ".immich.lan"}}, "http", "immich.lan", 80, "http://p:1"},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "*.lan"}}, "http", "photos.lan", 80, ""},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "other.lan, immich.lan:8080"}}, "http", "immich.lan", 2283, "http://p:1"},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "immich.lan:2283"}}, "http", "immich.lan", 2283, ""},
         {{{"HTTP_PROXY", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "10.1.2.3", 80, ""},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http", "192.168.1.2", 80, "http://p:1"},
         {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "http", "anything", 80, ""},
         {{{"HTTP_PROXY", "p:1"}}, "http", "localhost", 80, ""},
         {{{"HTTP_PROXY", "p:1"}}, "http", "127.0.0.5", 80, ""},
         {{{"HTTP_PROXY", "p:1"}}, "http", "::1", 80, ""},
       }) {
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ProxySettings::FromEnvironment(lookup).ProxyFor(c.url_scheme, c.host, c.port), c.proxy)
        << c.url_scheme << "://" << c.host << ":" << c.port;
  }
}

}  // namespace
