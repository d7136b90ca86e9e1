// The process spine, seen from outside: start-up, the health probe, the
// middleware chain, static files and shutdown of the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <future>
#include <set>
#include <thread>

#include "integration/tavlo_process.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

// Runs the real server binary as a child process in nearly every test and judges it from outside:
// by HTTP answers, standard output and error, exit statuses and files on disk. A test usually
// builds a TavloProcess with a configuration, environment or arguments, checks Start(), sends
// requests through Client(), then takes the exit status from Stop() or Wait(). Where the process
// is expected to end by itself, the test calls Start(false) and goes straight to Wait(). Expected
// asset bodies are read from the source tree by loadedFile, in binary so that they compare byte
// for byte; a file that cannot be opened gives an empty string.
std::string loadedFile(const std::string& rel) {
  std::ifstream in(std::string(TAVLO_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Spine, HealthAnswersWithAndWithoutTrailingSlash) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  for (const char* path : {"/health", "/health/"}) {
    auto r = tavlo.Client().Get(path);
    // A result without a response tests false, so this assertion has to come before the answer is
    // dereferenced.
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, "OK") << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=UTF-8") << path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << path;
  }
  // The address lines follow the listen, so /health can answer a moment before they are written.
  const std::string open_line = "Open the slideshow at http://localhost:" + std::to_string(tavlo.Port()) + "\n";
  std::string out = tavlo.Stdout();
  // At most 200 rounds of 50 ms, about 10 seconds. If the line never comes the loop just ends, and
  // the expectations below fail with the output collected so far.
  for (int i = 0; i < 200 && out.find(open_line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = tavlo.Stdout();
  }
  EXPECT_NE(out.find("Version 0.47.1"), std::string::npos) << out;
  EXPECT_NE(out.find("Tavlo listening on port " + std::to_string(tavlo.Port())), std::string::npos) << out;
  // The newline closes the port number: without it, a port of 3000 would also be found in a line
  // that ends in 30001.
  EXPECT_NE(out.find("Open the slideshow at http://localhost:" + std::to_string(tavlo.Port()) + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(tavlo.Stop(), 0) << tavlo.Stderr();
  EXPECT_NE(tavlo.Stdout().find("Tavlo shutting down"), std::string::npos);
}

TEST(Spine, MakeRunBuildsOnlyWhatItRuns) {
  // Building every target first (tests and benchmarks) started a fresh
  // clone's server minutes after it could have run.
  const std::string command = std::string("make -n -s -C ") + TAVLO_SOURCE_DIR + " run BUILD_DIR=" + TAVLO_BINARY_DIR +
                              " 2>&1";
  // popen captures standard output only, so the 2>&1 in the command is what brings make's own
  // errors into the failure message. With -n, make prints its recipe lines instead of running
  // them.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  // fread returns 0 at the end of the output. The pipe is read to its end before pclose, because
  // closing it early could kill make in the middle of a write and spoil its status.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  std::istringstream lines(out);
  int builds = 0;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 can only match at the start of the line, so this skips every line that
    // does not begin with the build command.
    if (line.rfind("cmake --build", 0) != 0) continue;
    ++builds;
    // The whole line is compared, so one more target or flag in the recipe fails the test.
    EXPECT_EQ(line, std::string("cmake --build ") + TAVLO_BINARY_DIR + " --target tavlo tavlo-immich-double");
  }
  // The comparison in the loop never runs when no build line is printed; the count catches that,
  // and a second build as well.
  EXPECT_EQ(builds, 1) << out;
}

TEST(Spine, HealthProbeMode) {
  TavloProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();

  // The probe is the same binary with one argument. It gets an empty configuration and learns the
  // server's port from TAVLO_PORT alone.
  TavloProcess probe({.config = "", .env = {{"TAVLO_PORT", std::to_string(server.Port())}}, .args = {"--healthcheck"}});
  ASSERT_TRUE(probe.Start(false));
  EXPECT_EQ(probe.Wait(), 0) << probe.Stderr();
  EXPECT_EQ(probe.Stdout(), "OK\n");

  // With no server to answer, the result has to show in the exit status and on standard error,
  // while standard output stays empty.
  TavloProcess nothing({.config = "", .env = {{"TAVLO_PORT", std::to_string(UnusedLoopbackPort())}}, .args = {"--healthcheck"}});
  ASSERT_TRUE(nothing.Start(false));
  EXPECT_EQ(nothing.Wait(), 1);
  EXPECT_EQ(nothing.Stderr(), "FAIL\n");
  EXPECT_EQ(nothing.Stdout(), "");
}

TEST(Spine, HealthProbeFailsOnAnyAnswerButOk) {
  httplib::Server other;
  // 204 is a success status too, so a probe that accepted any 2xx answer would wrongly pass here.
  other.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // Binding is a step of its own, so the port number is known before the other thread blocks in
  // listen_after_bind.
  int port = other.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { other.listen_after_bind(); });
  TavloProcess probe({.config = "", .env = {{"TAVLO_PORT", std::to_string(port)}}, .args = {"--healthcheck"}});
  ASSERT_TRUE(probe.Start(false));
  EXPECT_EQ(probe.Wait(), 1);
  EXPECT_EQ(probe.Stderr(), "FAIL\n");
  // stop() makes listen_after_bind return. Without it the join would wait forever, and without the
  // join the destructor of a running std::thread would terminate the test program.
  other.stop();
  serving.join();
}

TEST(Spine, LogLevelFromTheEnvironment) {
  struct Case {
    const char* value;
    const char* stdout_has;  // the banner's version line is printed, not logged, at warn and error
    // An empty string here and in stdout_has sets no expectation, because find("") succeeds at
    // position 0.
    const char* stderr_has;
    const char* stderr_lacks;
  };
  // The rows for an empty and an unknown value expect the same as those for a warning level, and
  // the mixed spellings show that letter case does not matter. Each step towards verbose is
  // checked by a line that must appear and, except for the last, by one of the next level that
  // must not.
  for (const auto& c : std::vector<Case>{
           {"", "Version 0.47.1", "", "INFO"},
           {"WARNING", "Version 0.47.1", "", "INFO"},
           {"Warn", "Version 0.47.1", "", "INFO"},
           {"loud", "Version 0.47.1", "", "INFO"},
           {"error", "Version 0.47.1", "", "INFO"},
           {"info", "", "INFO Version v=0.47.1", "DEBUG"},
           {"Debug", "", "DEBUG mode on", "DEBUG VERBOSE"},
           {"verbose", "", "DEBUG VERBOSE mode on", ""},
       }) {
    TavloProcess tavlo({.env = {{"TAVLO_LOG_LEVEL", c.value}}});
    ASSERT_TRUE(tavlo.Start()) << c.value << ": " << tavlo.Stderr();
    ASSERT_EQ(tavlo.Stop(), 0);
    // Both streams are read after Stop(), so a line that must be absent is looked for in the
    // output of the whole run.
    std::string out = tavlo.Stdout(), err = tavlo.Stderr();
    EXPECT_TRUE(out.find(c.stdout_has) != std::string::npos) << c.value << ": " << out;
    EXPECT_TRUE(err.find(c.stderr_has) != std::string::npos) << c.value << ": " << err;
    // An empty string would be found in any output, so an empty stderr_lacks has to be let through
    // before the search.
    EXPECT_TRUE(!*c.stderr_lacks || err.find(c.stderr_lacks) == std::string::npos) << c.value << ": " << err;
  }
}

TEST(Spine, BehindAProxyEachForwardedClientHasItsOwnLimit) {
  // The second run is the control: the same header is sent without behind_proxy, and there it must
  // not separate the clients.
  for (bool proxy : {true, false}) {
    TavloProcess tavlo({.config = TavloProcess::MinimalConfig(proxy ? "tavlo:\n  behind_proxy: true\n" : "")});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    auto c = tavlo.Client();
    auto post = [&](const char* client) {
      return c.Post("/webhooks", {{"X-Forwarded-For", client}}, "{}", "application/json")->status;
    };
    // The bucket refills while the posts go out, and a loaded machine can take
    // longer than a token's time between two posts: post until refused, then
    // at once as the other client; without a proxy, one of a few rounds must
    // see the other client refused as well.
    auto exhaust = [&] {
      // The cap ends the loop when no post is ever refused; exhaust() then returns false and the
      // assertion in the round fails.
      for (int i = 0; i < 500; ++i) {
        if (post("203.0.113.1") == 429) return true;
      }
      return false;
    };
    bool other_refused = false;
    for (int round = 0; round < 5 && !other_refused; ++round) {
      ASSERT_TRUE(exhaust()) << "proxy " << proxy;
      other_refused = post("203.0.113.2") == 429;
      // Behind a proxy one round decides, since the second address has sent nothing before and its
      // first post must go through. More rounds would use up its own tokens and blur the result.
      if (proxy) break;
    }
    EXPECT_EQ(other_refused, !proxy) << "proxy " << proxy;
  }
}

TEST(Spine, OnlyAnExactFirstArgumentMakesAProbe) {
  // Two near misses: the right flag in second place, and the flag in other letter case. Both must
  // start an ordinary server that answers until it is stopped.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve", "--healthcheck"}, std::vector<std::string>{"--HealthCheck"}}) {
    TavloProcess tavlo({.args = args});
    EXPECT_TRUE(tavlo.Start()) << args.front() << ": " << tavlo.Stderr();
    EXPECT_EQ(tavlo.Stop(), 0);
  }
}

TEST(Spine, ATakenPortEndsWithStatusOneAndIsNeverAnnounced) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0 from the initialiser, so the bind picks a free port; getsockname then writes
  // the chosen one into addr for the server to collide with.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket has to listen, not just be bound: on Linux SO_REUSEADDR lets a second socket bind
  // to a port that is merely bound with the same option, but not to one with a listener.
  ASSERT_EQ(::listen(sock, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);

  TavloProcess tavlo({.port = ntohs(addr.sin_port)});
  ASSERT_TRUE(tavlo.Start(false));
  EXPECT_EQ(tavlo.Wait(), 1);
  ::close(sock);
  EXPECT_NE(tavlo.Stderr().find("Failed to start Tavlo server"), std::string::npos) << tavlo.Stderr();
  // The announcement may only follow a successful listen, so a failed start must leave no trace of
  // it on standard output.
  EXPECT_EQ(tavlo.Stdout().find("listening"), std::string::npos) << tavlo.Stdout();
}

TEST(Spine, AConfigurationThatDoesNotLoadEndsStartUp) {
  // Well-formed YAML with only a port in it, and neither immich_url nor immich_api_key. The
  // process has to end with status 1 instead of serving.
  TavloProcess tavlo({.config = "tavlo:\n  port: 3000\n"});
  ASSERT_TRUE(tavlo.Start(false));
  EXPECT_EQ(tavlo.Wait(), 1);
  EXPECT_NE(tavlo.Stderr().find("Failed to load config"), std::string::npos) << tavlo.Stderr();
}

TEST(Spine, AccessPasswordCases) {
  const std::string pw = "correct-horse-battery";
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: \"" + pw + "\"\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  struct Case {
    std::string path;
    httplib::Headers headers;
    bool passes;  // what the route then answers is its own business
  };
  // A wrong key as long as the right one, 21 characters, can only be refused by its content; the
  // row with "short" covers a different length.
  const std::string same_length(pw.size(), 'x');
  // Assets, /health and /favicon.ico are open without a key. /recover opens to the internal header
  // only when its value is exactly 1, and an unknown path must answer 401, not 404, when no key is
  // given.
  for (const auto& c : std::vector<Case>{
           {"/assets/css/tavlo.0.47.1.css", {}, true},
           {"/assets/images/spinner_rotate.gif", {}, true},
           {"/health", {}, true},
           {"/favicon.ico", {}, true},
           {"/recover", {}, false},
           {"/recover", {{"X-Tavlo-Internal", "1"}}, true},
           {"/recover", {{"X-Tavlo-Internal", "yes"}}, false},
           {"/config", {}, false},
           {"/config/", {}, false},
           {"/nowhere", {}, false},
           {"/config?password=" + pw, {}, true},
           {"/config?authsecret=" + pw, {}, true},
           {"/config?password=" + same_length, {}, false},
           {"/config?password=short", {}, false},
           {"/config", {{"Authorization", "Bearer " + pw}}, true},
           {"/config", {{"X-Api-Key", pw}}, true},
           {"/config", {{"X-Api-Key", same_length}}, false},
       }) {
    auto client = tavlo.Client();
    // A followed redirect would report the status of its target instead of that of the path in the
    // row.
    client.set_follow_location(false);
    auto r = client.Get(c.path, c.headers);
    ASSERT_TRUE(r) << c.path;
    // Anything but 401 counts as passed, so a 404 or a redirect behind the password check is fine.
    EXPECT_EQ(r->status != 401, c.passes) << c.path << " answered " << r->status;
    // Some rows carry the password in the query or a header, and no answer may repeat it, passed
    // or refused.
    EXPECT_EQ(r->body.find(pw), std::string::npos) << c.path << " shows the password";
  }
  auto form = tavlo.Client().Post("/webhooks", "password=" + pw, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_NE(form->status, 401) << "a form value carries the key too";

}

TEST(Spine, TheUnauthorizedPageIsSelfContainedAndInTheSystemLanguage) {
  struct Case {
    const char* lang;
    const char* title;
    const char* heading;
  };
  // An empty LANG must give the English page. In the German row the title and heading change,
  // while the lang attribute checked below stays "en".
  for (const auto& c : std::vector<Case>{{"", "Unauthorized Access", "Unauthorized"},
                                         {"de_DE.UTF-8", "Unbefugter Zugriff", "Nicht autorisiert"}}) {
    TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  password: pw\n"), .env = {{"LANG", c.lang}}});
    ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
    auto page = tavlo.Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 401);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_NE(page->body.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find(std::string(c.heading) + "</h2>"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("<html lang=\"en\">"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("class=\"notranslate\""), std::string::npos);
    EXPECT_EQ(page->body.find("<script"), std::string::npos) << "the page loads nothing";
    EXPECT_EQ(page->body.find("<link"), std::string::npos) << "the page loads nothing";
  }
}

TEST(Spine, APasswordAddedByAReloadIsEnforced) {
  // The first configuration sets no password, so /config is open; watch_config has to be on for
  // the rewritten file to be noticed at all.
  TavloProcess tavlo({.config = TavloProcess::MinimalConfig("tavlo:\n  watch_config: true\n")});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto open = tavlo.Client().Get("/config");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, 200);
  // A changed modification time and size: the watcher notices at its next tick.
  std::this_thread::sleep_for(1100ms);
  tavlo.WriteConfig(TavloProcess::MinimalConfig("tavlo:\n  watch_config: true\n  password: \"from-reload\"\n"));
  int status = 0;
  // The steady clock keeps the 20 seconds independent of changes to the system time. The last
  // status seen is kept, so a timeout reports what the server still answered.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = tavlo.Client().Get("/config");
    ASSERT_TRUE(r);
    status = r->status;
    if (status == 401) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(status, 401) << tavlo.Stderr();
  // Getting in with the new key shows that the 401 came from the password and that the endpoint
  // itself survived the reload.
  auto with_key = tavlo.Client().Get("/config?password=from-reload");
  ASSERT_TRUE(with_key);
  EXPECT_EQ(with_key->status, 200);
}

TEST(Spine, GzipOnAndOffByWhatTheClientAccepts) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  const std::string css = loadedFile("frontend/public/assets/css/tavlo.css");
  struct Case {
    const char* path;
    const char* accept;
    const char* encoding;
  };
  // "br" alone gets a plain answer, and "gzip;q=0" names gzip only to refuse it, so looking for
  // the word in the header would not be enough.
  for (const auto& c : std::vector<Case>{{"/health", "gzip", "gzip"},
                                         {"/health", "", ""},
                                         {"/assets/css/tavlo.0.47.1.css", "gzip, deflate, br", "gzip"},
                                         {"/assets/css/tavlo.0.47.1.css", "br", ""},
                                         {"/config", "gzip;q=0", ""}}) {
    auto client = tavlo.Client();
    // The loop is about the headers, so the body is left as it was sent; the request after the
    // loop checks that it decodes to the source file.
    client.set_decompress(false);
    httplib::Headers h;
    if (*c.accept) h.emplace("Accept-Encoding", c.accept);
    auto r = client.Get(c.path, h);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Encoding"), c.encoding) << c.path << " " << c.accept;
    // Vary is required on the uncompressed answers too: a cache that stored one without it could
    // hand it to clients with other encodings, or the reverse.
    EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding") << c.path;
  }
  auto decoded = tavlo.Client().Get("/assets/css/tavlo.0.47.1.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->body, css);
}

TEST(Spine, EveryAnswerCarriesARequestId) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  std::set<std::string> ids;
  auto c = tavlo.Client();
  std::vector<httplib::Result> answers;
  // The checks below pick answers by position: 1 is the unknown path, 2 the wrong method and 3 the
  // range that starts past the end of the file. New requests belong at the end.
  answers.push_back(c.Get("/health"));
  answers.push_back(c.Get("/nowhere/at/all"));
  answers.push_back(c.Post("/health", "", "text/plain"));
  answers.push_back(c.Get("/assets/js/tavlo.0.47.1.js", {{"Range", "bytes=999999999-"}}));
  answers.push_back(c.Get("/assets/css/tavlo.0.47.1.css"));
  for (auto& r : answers) {
    ASSERT_TRUE(r);
    std::string id = r->get_header_value("X-Request-Id");
    EXPECT_FALSE(id.empty()) << "status " << r->status;
    ids.insert(id);
  }
  // A set drops duplicates, so equal sizes mean that no two answers shared an id.
  EXPECT_EQ(ids.size(), answers.size());
  EXPECT_EQ(answers[1]->status, 404);
  EXPECT_EQ(answers[2]->status, 405);
  EXPECT_EQ(answers[3]->status, 416);

  // A request line that cannot be parsed is answered by the HTTP library itself.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(tavlo.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The blank line completes the request head, so the server can refuse it at once instead of
  // waiting for more input.
  std::string garbage = "NOT A REQUEST\r\n\r\n";
  ASSERT_EQ(::send(sock, garbage.data(), garbage.size(), 0), static_cast<ssize_t>(garbage.size()));
  std::string reply;
  char buf[4096];
  // One recv may return only part of the reply, so reading goes on to the end of the headers. A
  // closed connection (0) or an error (-1) ends it too, and the checks then fail on what arrived.
  for (ssize_t n; reply.find("\r\n\r\n") == std::string::npos && (n = ::recv(sock, buf, sizeof buf, 0)) > 0;) {
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(sock);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  EXPECT_NE(reply.find("X-Request-Id: "), std::string::npos) << reply;
}

TEST(Spine, WebhooksAreRefusedPastTheBurst) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto c = tavlo.Client();
  std::vector<int> statuses;
  // Twice the 20 posts that must pass. Tokens come back while the loop runs, so the test does not
  // fix which post is the first to be refused, only that one is.
  for (int i = 0; i < 40; ++i) {
    auto r = c.Post("/webhooks", "{}", "application/json");
    ASSERT_TRUE(r);
    statuses.push_back(r->status);
    if (r->status == 429) {
      EXPECT_EQ(r->body, "rate limit exceeded");
      EXPECT_FALSE(r->get_header_value("X-Request-Id").empty());
    }
  }
  for (int i = 0; i < 20; ++i) EXPECT_NE(statuses[i], 429) << "request " << i << " is within the burst";
  EXPECT_NE(std::count(statuses.begin(), statuses.end(), 429), 0);
}

TEST(Spine, StaticFilesAndTheirCacheHeaders) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  struct Case {
    const char* path;
    const char* file;  // "" for a 404
    const char* type;
    const char* cache;
  };
  const char* immutable = "public, max-age=31536000, immutable";
  // Style sheets and scripts may be cached for good, while images, fonts and plain text are not
  // stored. The last two rows try to climb out of the assets directory, once with plain dots and
  // once percent-encoded, and must look just like the missing file: a 404 with no-store.
  for (const auto& c : std::vector<Case>{
           {"/assets/css/tavlo.0.47.1.css", "frontend/public/assets/css/tavlo.css", "text/css; charset=utf-8", immutable},
           // The wildcard takes the rest of the path: this is the bundle route too.
           {"/assets/css/tavlo.css", "frontend/public/assets/css/tavlo.css", "text/css; charset=utf-8", immutable},
           {"/assets/js/tavlo.0.47.1.js", "frontend/public/assets/js/tavlo.js", "text/javascript; charset=utf-8",
            immutable},
           {"/assets/js/url-builder.0.47.1.js", "frontend/public/assets/js/url-builder.js",
            "text/javascript; charset=utf-8", immutable},
           {"/assets/images/spinner_rotate.gif", "frontend/public/assets/images/spinner_rotate.gif", "image/gif",
            "no-store"},
           {"/assets/fonts/barlow-latin-400-normal.woff2", "frontend/public/assets/fonts/barlow-latin-400-normal.woff2",
            "font/woff2", "no-store"},
           {"/assets/fonts/BARLOW-LICENSE.txt", "frontend/public/assets/fonts/BARLOW-LICENSE.txt",
            "text/plain; charset=utf-8", "no-store"},
           {"/assets/missing.css", "", "text/plain; charset=UTF-8", "no-store"},
           {"/assets/../locales/en.toml", "", "text/plain; charset=UTF-8", "no-store"},
           {"/assets/%2e%2e/%2e%2e/CMakeLists.txt", "", "text/plain; charset=UTF-8", "no-store"},
       }) {
    auto r = tavlo.Client().Get(c.path);
    ASSERT_TRUE(r) << c.path;
    // An empty file name marks a row that expects a 404; only the other rows have a body to
    // compare.
    EXPECT_EQ(r->status, *c.file ? 200 : 404) << c.path;
    if (*c.file) {
      EXPECT_EQ(r->body, loadedFile(c.file)) << c.path;
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), c.cache) << c.path;
  }
  EXPECT_EQ(tavlo.Stop(), 0);

  TavloProcess debugging({.config = TavloProcess::MinimalConfig("tavlo:\n  debug: true\n")});
  ASSERT_TRUE(debugging.Start()) << debugging.Stderr();
  auto r = debugging.Client().Get("/assets/css/tavlo.0.47.1.css");
  ASSERT_TRUE(r);
  // The same path was immutable in the first process; with debug on, an edited style sheet must
  // not be hidden by a cached copy.
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
}

TEST(Spine, ConfigDumpMasksSecretsAndCanBeSwitchedOff) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto r = tavlo.Client().Get("/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  // This and the next check belong together: the setting's name must be in the dump and its value
  // must not. A dump that left the setting out would pass the second check alone.
  EXPECT_NE(r->body.find("immich_api_key"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("integration-test-key"), std::string::npos) << r->body;
  EXPECT_EQ(tavlo.Stop(), 0);

  TavloProcess off({.config = TavloProcess::MinimalConfig("tavlo:\n  disable_config_endpoint: true\n")});
  ASSERT_TRUE(off.Start()) << off.Stderr();
  auto client = off.Client();
  // Redirects are not followed, so the body checked below is the one that /config itself returned.
  client.set_follow_location(false);
  auto gone = client.Get("/config");
  ASSERT_TRUE(gone);
  // The path is then only a name for the named redirects.
  EXPECT_NE(gone->status, 200);
  EXPECT_EQ(gone->body.find("immich_api_key"), std::string::npos) << gone->body;
}

TEST(Spine, TermLetsARunningRequestFinishAndRemovesItsOwnVideoDirectory) {
  TavloProcess tavlo({.env = {{"TAVLO_TEST_SLOW_ROUTE", "1"}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  const auto parent = tavlo.TempDir() / "immich-tavlo";
  // Another instance's videos under the same TMPDIR.
  const auto other = parent / "videos-other";
  std::filesystem::create_directories(other);
  std::ofstream(other / "asset.mp4") << "clip";
  // What is left after skipping the other instance's directory must be the one this process made
  // during start-up; it is noted now because it should be gone after the shutdown.
  std::vector<std::filesystem::path> own;
  for (const auto& e : std::filesystem::directory_iterator(parent)) {
    if (e.path() != other && e.path().filename().string().rfind("videos-", 0) == 0) own.push_back(e.path());
  }
  ASSERT_EQ(own.size(), 1u) << "one private video directory per process";
  // owner_all is mode 0700: group and others get no access.
  EXPECT_EQ(std::filesystem::status(own[0]).permissions(), std::filesystem::perms::owner_all);

  auto answer = std::async(std::launch::async, [&] { return tavlo.Client().Get("/__test/slow?ms=1500"); });
  // Gives the request time to reach its handler before the signal. Of its 1500 ms about 1200 are
  // then left, so the shutdown really meets a running request.
  std::this_thread::sleep_for(300ms);
  auto begin = std::chrono::steady_clock::now();
  tavlo.Signal(SIGTERM);
  auto status = tavlo.Wait(15s);
  auto took = std::chrono::steady_clock::now() - begin;
  // An empty status means that the process was still running when the wait ran out.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << tavlo.Stderr();
  // The process should end soon after the request does, so 8 seconds leaves room for a loaded
  // machine and still stays below the 9 seconds that the next test takes as the least for a full
  // wait.
  EXPECT_LT(took, 8s);
  auto r = answer.get();
  ASSERT_TRUE(r) << "the request in flight was cut off";
  EXPECT_EQ(r->body, "slow done");
  EXPECT_FALSE(std::filesystem::exists(own[0]));
  EXPECT_TRUE(std::filesystem::exists(other / "asset.mp4"));
}

TEST(Spine, ShutdownWaitsForRunningRequestsOnlyUpToItsBound) {
  TavloProcess tavlo({.env = {{"TAVLO_TEST_SLOW_ROUTE", "1"}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto answer = std::async(std::launch::async, [&] { return tavlo.Client().Get("/__test/slow?ms=60000"); });
  std::this_thread::sleep_for(300ms);
  auto begin = std::chrono::steady_clock::now();
  tavlo.Signal(SIGTERM);
  auto status = tavlo.Wait(30s);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(status.has_value()) << "still running 30 s after SIGTERM";
  EXPECT_EQ(*status, 0);
  // The request asks for 60 seconds, so an end between 9 and 13 can only come from the bound: not
  // at once, and not with the request.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 13s);
  // wait() and not get(): the request was cut off, and what its client saw is not part of this
  // test.
  answer.wait();
}

TEST(Spine, ASecondTermEndsTheProcessAtOnce) {
  TavloProcess tavlo({.env = {{"TAVLO_TEST_SLOW_ROUTE", "1"}}});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto answer = std::async(std::launch::async, [&] { return tavlo.Client().Get("/__test/slow?ms=60000"); });
  std::this_thread::sleep_for(300ms);
  tavlo.Signal(SIGTERM);
  // Standard signals do not queue, so two sent back to back could arrive as one. The pause lets
  // the first be handled and the shutdown begin.
  std::this_thread::sleep_for(300ms);
  auto begin = std::chrono::steady_clock::now();
  tavlo.Signal(SIGTERM);
  auto status = tavlo.Wait(5s);
  ASSERT_TRUE(status.has_value());
  // The shell's convention for a process ended by a signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  answer.wait();
}

}  // namespace
}  // namespace tavlo::testing
