/*
 * Checks the server's middleware in process: a test builds a Request with get(), hands it to
 * Server::Handle through run() and inspects the Response, without calling Start(). Many tests
 * share Chain, whose password and debug members are read again at each request, so a test can
 * change them between two calls. Others put one middleware on a bare Server, or call helpers such
 * as ClientAddress and ResolveRange straight from a table of cases. Compressed bodies are decoded
 * by gunzip() and unzstd(), which return a marker text on bad input, so a broken body shows up as
 * a failed comparison.
 */
#include "server/middleware.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <random>
#include <set>
#include <stdexcept>

#include "server/server.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"

namespace tavlo::server {
namespace {

// Inflates a whole gzip stream in one call. The output buffer is 1 MiB, so a body that inflates to
// more never reaches Z_STREAM_END and gives the marker text; the slide fragment, at about 600,000
// bytes, fits.
std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib demand a gzip header and trailer, so a bare
  // zlib or deflate stream is refused.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflate init failed>";
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // Cuts the buffer to the bytes written, since its zero padding would make the comparison with
  // the plain body fail.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<not a complete gzip stream>";
}

// Decodes one zstd frame, and insists first that the frame states its content size and carries a
// checksum. Each unmet demand has a marker text of its own, so the failed comparison tells which
// one it was.
std::string unzstd(const std::string& in) {
  // Both special results are huge unsigned values, so they must be ruled out before size is used
  // as a string length.
  unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "<not a zstd frame with its size>";
  // The frame header's descriptor byte follows the 4-byte magic number; bit 2 is the checksum flag.
  if (in.size() < 5 || (static_cast<unsigned char>(in[4]) & 0x04) == 0) return "<no checksum>";
  std::string out(size, '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  return ZSTD_isError(n) ? "<corrupt zstd frame>" : out.substr(0, n);
}

// A slide as the next-slide route answers it: markup around a picture as a
// data URL, whose base64 bytes are as random as JPEG's.
std::string slideFragment() {
  // Built on the first call and kept, so the route and the test's expected text hold the same
  // bytes. The fixed seed makes them the same in each run too.
  static const std::string fragment = [] {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 gen(7);
    std::string picture;
    // 64 symbols carry 6 bits in each 8-bit character, so coding alone can bring this text down to
    // about 75% of its size. That lies under the 4/5 limit the compression test sets.
    for (int i = 0; i < 200000; ++i) picture += alphabet[gen() % 64];
    std::string html;
    for (int i = 0; i < 3; ++i) {
      // The three pictures are tails of one text, starting 1000 characters apart. Their repeats
      // lie about 199,000 bytes back, beyond deflate's 32 KiB window, so gzip gains nothing from
      // them.
      html += "<div class=\"frame frame-" + std::to_string(i) + "\"><div class=\"frame--image\"><img src=\"data:image/jpeg;base64," +
              picture.substr(static_cast<size_t>(i) * 1000) + "\" alt=\"Main image\"></div></div>\n";
    }
    return html;
  }();
  return fragment;
}

// Fills in by hand the fields that parsing and the connection would give. The target keeps the raw
// query, so get("/page", "a=1") has target "/page?a=1", and an empty query adds no question mark.
// Tests that need another method overwrite it afterwards.
Request get(std::string path, std::string query = "") {
  Request req;
  req.method = "GET";
  req.path = path;
  req.target = query.empty() ? path : path + "?" + query;
  req.query = utils::ParseQuery(query);
  req.client_ip = "127.0.0.1";
  return req;
}

// Takes the request by value, because middleware and handlers get a mutable reference. The
// caller's copy stays as it was and can be sent again.
Response run(Server& srv, Request req) {
  Response res;
  srv.Handle(req, res);
  return res;
}

// The chain start-up installs, in its order, around a few routes.
struct Chain {
  // Empty means that no key is asked for, which is how most tests here leave it.
  std::string password;
  bool debug = false;
  Server srv;
  Chain() {
    // Gives the no-store default. The tests expect it on unmatched paths and failing handlers too,
    // not just on routes that answer.
    srv.Pre(NoCache());
    srv.Use(Recover());
    srv.Use(RequestID());
    // Skip entries work as prefixes: /image also covers /image/abc. Paths under a fast entry may
    // be answered in zstd, while the others keep to gzip even for a client that prefers zstd.
    srv.Use(Compress({.level = 6, .skip = {"/image", "/sse"}, .fast = {"/asset/"}}));
    // The lambda captures this and reads the members on each call, so later changes to password
    // and debug take effect at once. A Chain must therefore stay where it was built: in a copy,
    // the lambda would still read the first object.
    srv.Use(AccessPassword([this] { return AccessState{password, debug}; },
                           [](Request&, Response& res) { res.Html(401, "<p>Unauthorized</p>"); }));
    auto text = std::string(2000, 'x');
    srv.Get("/health", [](Request&, Response& res) { res.Text(200, "OK"); });
    srv.Get("/page", [text](Request&, Response& res) { res.Html(200, text); });
    srv.Get("/image/:imageID", [text](Request&, Response& res) { res.Send(200, "image/jpeg", text); });
    srv.Get("/sse", [text](Request&, Response& res) { res.Text(200, text); });
    srv.Get("/assets*", [](Request&, Response& res) { res.Bytes("text/css", "body{color:red}"); });
    srv.Get("/static", [](Request&, Response& res) { res.Text(200, "cached"); },
            {CacheHeaders("public, max-age=31536000, immutable")});
    // The id picks the case: "own" sets its own Cache-Control, "missing" answers 404, "down"
    // answers 502, and other ids give a plain 200.
    srv.Get("/cached/:id",
            [](Request& req, Response& res) {
              if (req.Param("id") == "own") res.SetHeader("Cache-Control", "no-cache");
              res.Text(req.Param("id") == "missing" ? 404 : req.Param("id") == "down" ? 502 : 200, "x");
            },
            {CacheHeaders("private, max-age=86400, no-transform")});
    srv.Get("/boom", [](Request&, Response&) { throw std::runtime_error("handler broke"); });
    srv.Post("/form", [](Request&, Response& res) { res.Text(200, "posted"); });
    srv.Post("/asset/new", [](Request&, Response& res) { res.Html(200, slideFragment()); });
  }
};

// The paths cover a normal answer, a path without a route, a handler that throws and a route with
// caching headers of its own, since the id and the default must survive all of these.
TEST(Middleware, EveryAnswerCarriesAFreshRequestIdAndNoStoreUnlessARouteSetsItsOwn) {
  Chain c;
  std::set<std::string> ids;
  for (const char* path : {"/health", "/page", "/missing", "/boom", "/static"}) {
    Response res = run(c.srv, get(path));
    std::string id = res.Header("X-Request-Id");
    EXPECT_EQ(id.size(), 32u) << path;
    ids.insert(id);
    EXPECT_EQ(res.Header("Cache-Control"), std::string(path) == "/static" ? "public, max-age=31536000, immutable"
                                                                          : "no-store")
        << path;
  }
  // The set drops duplicates, so a smaller size would mean that two answers shared an id.
  EXPECT_EQ(ids.size(), 5u);
}

// CacheHeaders must give way in two cases: a handler's own header wins, and a 404 or 502 keeps the
// chain's no-store, so that a passing failure is not cached for a day.
TEST(Middleware, CachingHeadersKeepOnlySuccessfulAnswers) {
  Chain c;
  struct Case {
    const char* path;
    const char* cache;
  };
  for (const auto& c2 : std::vector<Case>{{"/cached/ok", "private, max-age=86400, no-transform"},
                                          {"/cached/own", "no-cache"},
                                          {"/cached/missing", "no-store"},
                                          {"/cached/down", "no-store"}}) {
    EXPECT_EQ(run(c.srv, get(c2.path)).Header("Cache-Control"), c2.cache) << c2.path;
  }
}

TEST(Middleware, AFailingHandlerGives500AndTheServerGoesOn) {
  Chain c;
  // Must exist before the request runs, or the log entry would be missed.
  log::Capture logs;
  Response res = run(c.srv, get("/boom"));
  EXPECT_EQ(res.status, 500);
  // The client gets a fixed text; the exception's own message, "handler broke", must not reach it.
  EXPECT_EQ(res.body, "Internal Server Error");
  EXPECT_TRUE(logs.Contains("Request handler failed"));
  EXPECT_EQ(run(c.srv, get("/health")).body, "OK");
}

// Covers the route and the header together. The two-byte /health body and the 404 are compressed
// as well, so neither a small size nor an error status exempts an answer.
TEST(Middleware, GzipByRouteAndByWhatTheClientAccepts) {
  Chain c;
  struct Case {
    const char* path;
    const char* accept;
    bool gzipped;
  };
  for (const auto& k : std::vector<Case>{{"/page", "gzip, deflate, br", true},
                                         {"/health", "gzip", true},
                                         {"/assets/css/x.css", "gzip", true},
                                         {"/page", "", false},
                                         {"/page", "br", false},
                                         {"/page", "gzip;q=0", false},
                                         {"/image/abc", "gzip", false},
                                         {"/sse", "gzip", false},
                                         {"/missing", "gzip", true}}) {
    Request req = get(k.path);
    // An empty string in the table means that the header is absent, not that it is sent empty.
    if (*k.accept) req.headers.Set("Accept-Encoding", k.accept);
    Response res = run(c.srv, req);
    EXPECT_EQ(res.Header("Content-Encoding") == "gzip", k.gzipped) << k.path << " / " << k.accept;
    if (k.gzipped) {
      Request plain = get(k.path);
      // The reference is the same path requested without Accept-Encoding. An answer made with
      // Bytes, as /assets is, has to be read through bytes(), the others through body.
      EXPECT_EQ(gunzip(res.body), [&] {
        Response p = run(c.srv, plain);
        return p.mode() == Response::Mode::Bytes ? std::string(p.bytes()) : p.body;
      }()) << k.path;
    }
    // Vary is due even when the answer went out plain, because another client could get a
    // compressed one from the same URL and a cache must keep them apart. Skipped paths have one
    // form only and need no Vary.
    bool skipped = std::string(k.path).starts_with("/image") || std::string(k.path) == "/sse";
    EXPECT_EQ(res.headers.Has("Vary"), !skipped) << k.path;
  }
}

// On the fast path zstd wins when both encodings are accepted, and zstd;q=0 falls back to gzip. On
// /page a client that accepts only zstd gets the plain body.
TEST(Middleware, SlideFragmentsGetZstdOrCheapGzipAndDecodeToThePlainMarkup) {
  Chain c;
  Request post = get("/asset/new");
  post.method = "POST";
  const std::string plain = slideFragment();
  struct Case {
    const char* path;
    const char* accept;
    const char* encoding;
  };
  for (const auto& k : std::vector<Case>{{"/asset/new", "gzip, deflate, br, zstd", "zstd"},
                                         {"/asset/new", "zstd", "zstd"},
                                         {"/asset/new", "gzip, deflate, br", "gzip"},
                                         {"/asset/new", "zstd;q=0, gzip", "gzip"},
                                         {"/asset/new", "br", ""},
                                         {"/asset/new", "", ""},
                                         // Other routes keep to gzip.
                                         {"/page", "zstd", ""},
                                         {"/page", "gzip, zstd", "gzip"}}) {
    // Starts from the POST that /asset/new needs; the other paths are replaced by a GET on the
    // next line.
    Request req = post;
    if (std::string(k.path) != "/asset/new") req = get(k.path);
    if (*k.accept) req.headers.Set("Accept-Encoding", k.accept);
    Response res = run(c.srv, req);
    std::string encoding = res.Header("Content-Encoding");
    EXPECT_EQ(encoding, k.encoding) << k.path << " / " << k.accept;
    EXPECT_TRUE(res.headers.Has("Vary")) << k.path << " / " << k.accept;
    std::string want = std::string(k.path) == "/asset/new" ? plain : run(c.srv, get(k.path)).body;
    std::string decoded = encoding == "zstd" ? unzstd(res.body) : encoding == "gzip" ? gunzip(res.body) : res.body;
    EXPECT_EQ(decoded, want) << k.path << " / " << k.accept;
    // A plain answer is as long as the wanted text, so the size limit applies to encoded ones
    // only. For /page, 2000 bytes must shrink below 1600.
    if (!encoding.empty()) {
      EXPECT_LT(res.body.size(), want.size() * 4 / 5) << k.path << " / " << k.accept;
    }
  }
}

// Names match in any case, a weight of zero refuses, and "*" stands for encodings not named: "br,
// *;q=0.1" accepts gzip through the star.
TEST(Middleware, AcceptEncodingTable) {
  struct Case {
    const char* value;
    bool gzip;
  };
  for (const auto& c : std::vector<Case>{{"gzip", true},
                                         {"GZIP", true},
                                         {"deflate, gzip;q=0.5", true},
                                         {"gzip;q=0", false},
                                         {"gzip; q=0.0", false},
                                         {"*", true},
                                         {"*;q=0", false},
                                         {"br, *;q=0.1", true},
                                         {"identity", false},
                                         {"", false},
                                         {"x-gzip", true}}) {
    EXPECT_EQ(AcceptsGzip(c.value), c.gzip) << c.value;
  }
  // The x- prefix is an accepted alias for gzip alone, so x-zstd does not count as zstd.
  for (const auto& [value, zstd] : std::vector<std::pair<const char*, bool>>{{"gzip, deflate, br, zstd", true},
                                                                              {"ZSTD", true},
                                                                              {"zstd;q=0", false},
                                                                              {"gzip", false},
                                                                              {"x-zstd", false},
                                                                              {"*", true}}) {
    EXPECT_EQ(AcceptsEncoding(value, "zstd"), zstd) << value;
  }
}

// A 404 here means that the request passed the check and then found no route, while /missing
// without a key gives 401, so the check also guards unknown paths. One right key is enough even
// beside a wrong one. The skip list is exact about its slash: a file below /assets/ is open,
// /assets itself is not.
TEST(Middleware, AccessPasswordSkipListKeyPlacesAndRefusals) {
  Chain c;
  c.password = "s3cret-password";
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* form;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/assets/css/tavlo.0.47.1.css", "", {}, "", 200},
      {"GET", "/health", "", {}, "", 200},
      {"GET", "/health/", "", {}, "", 200},
      {"GET", "/favicon.ico", "", {}, "", 404},  // passes the check, no route here
      {"GET", "/recover", "", {}, "", 401},
      {"GET", "/recover", "", {{"X-Tavlo-Internal", "1"}}, "", 404},
      {"GET", "/recover", "", {{"X-Tavlo-Internal", "true"}}, "", 401},
      {"GET", "/assets", "", {}, "", 401},
      {"GET", "/page", "", {}, "", 401},
      {"GET", "/page", "password=s3cret-password", {}, "", 200},
      {"GET", "/page", "authsecret=s3cret-password", {}, "", 200},
      {"GET", "/page", "password=s3cret-passworx", {}, "", 401},  // same length, last byte differs
      {"GET", "/page", "password=short", {}, "", 401},
      {"GET", "/page", "password=wrong&authsecret=s3cret-password", {}, "", 200},
      {"GET", "/page", "", {{"Authorization", "Bearer s3cret-password"}}, "", 200},
      {"GET", "/page", "", {{"Authorization", "bearer s3cret-password"}}, "", 200},
      {"GET", "/page", "", {{"Authorization", "Basic s3cret-password"}}, "", 401},
      {"GET", "/page", "", {{"X-Api-Key", "s3cret-password"}}, "", 200},
      {"GET", "/page", "", {{"x-api-key", "s3cret-password"}}, "", 200},
      {"POST", "/form", "", {}, "password=s3cret-password", 200},
      {"POST", "/form", "", {}, "authsecret=s3cret-password", 200},
      {"POST", "/form", "", {}, "password=nope", 401},
      {"GET", "/missing", "", {}, "", 401},
  };
  for (const auto& k : cases) {
    Request req = get(k.path, k.query);
    req.method = k.method;
    for (const auto& [n, v] : k.headers) req.headers.Set(n, v);
    // The form is put in already parsed, as no body is read here. The result is dereferenced
    // unchecked, so forms in the table must be well formed.
    if (*k.form) req.form = *utils::ParseForm(k.form);
    Response res = run(c.srv, req);
    EXPECT_EQ(res.status, k.status) << k.method << " " << k.path << "?" << k.query << " " << k.form;
  }
}

// Goes from no password to one and back on the same server, which would fail if the value were
// copied at start-up.
TEST(Middleware, AccessPasswordIsReadAtEachRequest) {
  Chain c;
  EXPECT_EQ(run(c.srv, get("/page")).status, 200);
  c.password = "added-later";
  EXPECT_EQ(run(c.srv, get("/page")).status, 401);
  EXPECT_EQ(run(c.srv, get("/page", "password=added-later")).status, 200);
  c.password.clear();
  EXPECT_EQ(run(c.srv, get("/page")).status, 200);
}

TEST(Middleware, RefusedRequestsAreLoggedOnlyWhenDebuggingAndWithoutTheKeys) {
  Chain c;
  c.password = "s3cret-password";
  {
    // The block ends this capture before the second one below begins, so the two requests' logs
    // stay apart.
    log::Capture logs;
    run(c.srv, get("/page", "password=guess"));
    EXPECT_FALSE(logs.Contains("unauthorized request"));
  }
  c.debug = true;
  log::Capture logs;
  run(c.srv, get("/page", "a=1&password=guess&authsecret=other"));
  auto entries = logs.Entries();
  auto it = std::find_if(entries.begin(), entries.end(),
                         [](const auto& e) { return e.message.find("unauthorized request") != std::string::npos; });
  // Has to be an ASSERT, because the lines below dereference the iterator.
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->level, log::Level::Warn);
  // Both key values are blanked, while their names, the order and the harmless a=1 remain.
  EXPECT_EQ(it->Get("URL"), "/page?a=1&password=&authsecret=");
  EXPECT_EQ(it->Get("IP"), "127.0.0.1");
  EXPECT_EQ(it->Get("method"), "GET");
  EXPECT_EQ(it->Get("error"), "invalid key");
}

TEST(Middleware, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  // The explicit length keeps the zero byte inside the string. A comparison that stopped there
  // would see "a" twice and call them equal.
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

// An unlisted origin is not refused: it gets the usual status without the allow headers, and the
// browser then withholds the answer from the page. OPTIONS is answered with 204 although only a
// GET route exists, and the requested header names are echoed for listed origins.
TEST(Middleware, CrossOriginRulesForListedOrigins) {
  Server srv;
  srv.Use(Cors({"https://frame.example"}));
  srv.Get("/page", [](Request&, Response& res) { res.Text(200, "page"); });
  struct Case {
    const char* method;
    const char* origin;
    int status;
    const char* allow_origin;
    bool allow_methods;
  };
  for (const auto& c : std::vector<Case>{{"GET", "https://frame.example", 200, "https://frame.example", false},
                                         {"GET", "https://evil.example", 200, "", false},
                                         {"GET", "", 200, "", false},
                                         {"OPTIONS", "https://frame.example", 204, "https://frame.example", true},
                                         {"OPTIONS", "https://evil.example", 204, "", false}}) {
    Request req = get("/page");
    req.method = c.method;
    if (*c.origin) req.headers.Set("Origin", c.origin);
    req.headers.Set("Access-Control-Request-Headers", "tavlo-version");
    Response res = run(srv, req);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.origin;
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), c.allow_origin) << c.method << " " << c.origin;
    EXPECT_EQ(res.headers.Has("Access-Control-Allow-Methods"), c.allow_methods) << c.method << " " << c.origin;
    if (c.allow_methods) {
      EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "tavlo-version");
    }
  }
  Server any;
  any.Use(Cors({"*"}));
  any.Get("/page", [](Request&, Response& res) { res.Text(200, "page"); });
  Request req = get("/page");
  req.headers.Set("Origin", "https://anyone.example");
  // With a wildcard the answer is a literal star, not the caller's origin.
  EXPECT_EQ(run(any, req).Header("Access-Control-Allow-Origin"), "*");
}

TEST(RateLimiter, BurstThenRateAndIdleClientsAreForgotten) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock is a lambda that reads now by reference, so the test moves time by changing the
  // variable and needs no sleeping.
  RateLimiter limiter(20, 20, std::chrono::minutes(3), [&] { return now; });
  int allowed = 0;
  // Time stands still during the loop, so nothing refills: the burst of 20 is spent and the last 5
  // calls fail.
  for (int i = 0; i < 25; ++i) allowed += limiter.Allow("10.0.0.1") ? 1 : 0;
  EXPECT_EQ(allowed, 20);
  EXPECT_TRUE(limiter.Allow("10.0.0.2")) << "clients have buckets of their own";
  now += std::chrono::milliseconds(100);  // two tokens at 20 a second
  EXPECT_TRUE(limiter.Allow("10.0.0.1"));
  EXPECT_TRUE(limiter.Allow("10.0.0.1"));
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  now += std::chrono::hours(1);  // refills, but never beyond the burst
  // An hour at 20 a second would bring 72,000 tokens, but the bucket holds 20, so again 20 of 25
  // calls pass.
  allowed = 0;
  for (int i = 0; i < 25; ++i) allowed += limiter.Allow("10.0.0.1") ? 1 : 0;
  EXPECT_EQ(allowed, 20);
  now += std::chrono::minutes(4);
  limiter.Allow("10.0.0.3");
  EXPECT_EQ(limiter.Clients(), 1u) << "the two idle clients are dropped";
}

// get() gives each request the same client address, so all 21 draw on one bucket. A token returns
// every 50 ms at this rate, so exactly one refusal presumes that the loop takes less than that.
TEST(RateLimiter, RefusesWith429OverTheLimit) {
  Server srv;
  auto limiter = std::make_shared<RateLimiter>(20, 20, std::chrono::minutes(3));
  srv.Post("/webhooks", [](Request&, Response& res) { res.Text(200, "ok"); }, {RateLimit(limiter)});
  int ok = 0, refused = 0;
  for (int i = 0; i < 21; ++i) {
    Request req = get("/webhooks");
    req.method = "POST";
    Response res = run(srv, req);
    if (res.status == 200) ++ok;
    if (res.status == 429) {
      ++refused;
      EXPECT_EQ(res.body, "rate limit exceeded");
    }
  }
  EXPECT_EQ(ok, 20);
  EXPECT_EQ(refused, 1);
}

TEST(ClientAddress, ForwardedForOnlyBehindAProxyAndOnlyPastTrustedHops) {
  struct Case {
    const char* remote;
    std::vector<std::string> xff;
    bool proxy;
    const char* client;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1", {"203.0.113.9"}, false, "127.0.0.1"},
           {"127.0.0.1", {"203.0.113.9"}, true, "203.0.113.9"},
           {"127.0.0.1", {}, true, "127.0.0.1"},
           {"10.0.0.2", {"198.51.100.7, 203.0.113.9, 192.168.1.4"}, true, "203.0.113.9"},
           {"10.0.0.2", {"198.51.100.7", "203.0.113.9"}, true, "203.0.113.9"},
           {"10.0.0.2", {"192.168.1.5, 172.16.0.3"}, true, "192.168.1.5"},
           {"10.0.0.2", {"not-an-ip, 203.0.113.9"}, true, "203.0.113.9"},
           {"10.0.0.2", {"203.0.113.9, garbage"}, true, "10.0.0.2"},
           {"::1", {"[2001:db8::1]"}, true, "2001:db8::1"},
           {"::1", {"fe80::1, fd00::2"}, true, "fe80::1"},
           // A public peer is the client whatever the header claims.
           {"198.51.100.1", {"203.0.113.9"}, true, "198.51.100.1"},
       }) {
    EXPECT_EQ(ClientAddress(c.remote, c.xff, c.proxy), c.client) << c.remote << " proxy=" << c.proxy;
  }
}

// An end past the last byte is clamped: bytes=90-500 of 100 gives 10 bytes from 90. A suffix
// counts from the end, so bytes=-5 starts at 95. Reversed, multiple, malformed or non-byte ranges
// yield the whole content, whereas a start at or past the size cannot be satisfied.
TEST(ByteRanges, ResolveTable) {
  using K = ByteRange::Kind;
  struct Case {
    const char* header;
    size_t size;
    K kind;
    size_t start;
    size_t length;
  };
  for (const auto& c : std::vector<Case>{{"", 100, K::Whole, 0, 100},
                                         {"bytes=0-9", 100, K::Part, 0, 10},
                                         {"bytes=90-", 100, K::Part, 90, 10},
                                         {"bytes=90-500", 100, K::Part, 90, 10},
                                         {"bytes=-5", 100, K::Part, 95, 5},
                                         {"bytes=-500", 100, K::Part, 0, 100},
                                         {"bytes=99-99", 100, K::Part, 99, 1},
                                         {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
                                         {"bytes=200-300", 100, K::Unsatisfiable, 0, 0},
                                         {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
                                         {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
                                         {"bytes=9-1", 100, K::Whole, 0, 100},
                                         {"bytes=0-1,5-6", 100, K::Whole, 0, 100},
                                         {"items=0-1", 100, K::Whole, 0, 100},
                                         {"bytes=x-1", 100, K::Whole, 0, 100}}) {
    ByteRange r = ResolveRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // An unsatisfiable range has no meaningful start or length, so the zeros in those rows are not
    // compared.
    if (r.kind != K::Unsatisfiable) {
      EXPECT_EQ(r.start, c.start) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

// Names are compared after unescaping, %77 being "w" and %61 "a", but are logged as they were
// sent. A longer name such as passwords is no match, and the invalid escape %zz passes through
// unchanged.
TEST(Middleware, RedactedURLsMaskTheKeysHoweverTheyAreEscaped) {
  struct Case { const char* query; const char* logged; };
  for (const auto& c : std::vector<Case>{
         {"a=1&password=s3cret", "/page?a=1&password="},
         {"pass%77ord=s3cret&authsecret=s3cret", "/page?pass%77ord=&authsecret="},
         {"%61uthsecret=s3cret", "/page?%61uthsecret="},
         {"passwords=kept&b=%zz", "/page?passwords=kept&b=%zz"},
       }) {
    Request req = get("/page", c.query);
    EXPECT_EQ(RedactedUrl(req), c.logged) << c.query;
  }
}

}  // namespace
}  // namespace tavlo::server
