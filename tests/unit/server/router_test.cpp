/*
 * Checks which pattern a request path resolves to, what its parameters capture, and how the server
 * prepares a path before routing it. One route table is loaded into a router in its written order
 * and again in reverse, and the same list of lookups must give the same answers both times.
 * Further tests cover failed lookups and a pattern registered twice. The server test passes
 * requests straight to Handle, so no socket is involved.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/server.hpp"

namespace tavlo::server {
namespace {

// The patterns overlap: /assets/js/sw.js also fits /assets*, and /health also fits /:redirect.
// With a plain first-match search the order of this table would decide such paths.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"GET", "/:redirect"},
    {"GET", "/assets*"},
    {"GET", "/assets/css/tavlo.*.css"},
    {"GET", "/assets/js/tavlo.*.js"},
    {"GET", "/assets/js/sw.js"},
    {"GET", "/"},
    {"GET", "/health"},
    {"GET", "/image"},
    {"GET", "/image/reload"},
    {"GET", "/image/:imageID"},
    {"POST", "/asset/new"},
    {"POST", "/webhooks"},
    {"GET", "/redirects/albums"},
};

// Reverses a copy, since the table is const and shared between tests. The handlers are empty
// because callers look only at the match, not at a response.
Router build(bool reversed) {
  Router r;
  auto routes = kRoutes;
  if (reversed) std::reverse(routes.begin(), routes.end());
  for (const auto& [m, p] : routes) r.Add(m, p, [](Request&, Response&) {});
  return r;
}

TEST(Router, LiteralSegmentsWinOverParametersAndWildcardsInAnyOrder) {
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;  // "" for no match
    // An empty name skips the parameter check below. The /assets row does name one, because its
    // wildcard must capture an empty rest.
    const char* param;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"GET", "/", "/", "", ""},
      {"GET", "/health", "/health", "", ""},
      {"GET", "/favicon.ico", "/:redirect", "redirect", "favicon.ico"},
      {"GET", "/config", "/:redirect", "redirect", "config"},
      {"GET", "/image", "/image", "", ""},
      {"GET", "/image/reload", "/image/reload", "", ""},
      {"GET", "/image/abc-123", "/image/:imageID", "imageID", "abc-123"},
      {"GET", "/assets", "/assets*", "*", ""},
      {"GET", "/assets/images/spinner.gif", "/assets*", "*", "/images/spinner.gif"},
      {"GET", "/assets/js/sw.js", "/assets/js/sw.js", "", ""},
      {"GET", "/assets/css/tavlo.0.47.1.css", "/assets/css/tavlo.*.css", "*", "0.47.1.css"},
      // What follows a wildcard in a pattern is not matched.
      {"GET", "/assets/css/tavlo.anything", "/assets/css/tavlo.*.css", "*", "anything"},
      {"GET", "/assets/js/tavlo.0.47.1.js", "/assets/js/tavlo.*.js", "*", "0.47.1.js"},
      {"GET", "/redirects/albums", "/redirects/albums", "", ""},
      {"GET", "/redirects/other", "", "", ""},
      {"GET", "/image/a/b", "", "", ""},
      // A GET of a path that only has a POST route falls back to the parameter route.
      {"GET", "/webhooks", "/:redirect", "redirect", "webhooks"},
      {"POST", "/asset/new", "/asset/new", "", ""},
      {"HEAD", "/health", "/health", "", ""},
  };
  for (bool reversed : {false, true}) {
    Router r = build(reversed);
    for (const auto& c : cases) {
      // The table has no HEAD route, yet HEAD /health must find the GET one.
      auto m = r.Find(c.method, c.path);
      std::string got = m.route ? m.route->pattern : "";
      EXPECT_EQ(got, c.pattern) << c.method << " " << c.path << (reversed ? " (reversed)" : "");
      if (m.route && *c.param) {
        EXPECT_EQ(m.params[c.param], c.value) << c.path;
      }
    }
  }
}

TEST(Router, ReportsTheMethodsOfAPathThatOnlyOtherMethodsServe) {
  Router r = build(false);
  // The path has two segments, so /:redirect cannot take this GET the way it takes GET /webhooks.
  auto m = r.Find("GET", "/asset/new");
  EXPECT_EQ(m.route, nullptr);
  EXPECT_EQ(m.allowed, std::vector<std::string>{"POST"});
  // No pattern fits this path under any method, so there is nothing to report.
  EXPECT_TRUE(r.Find("DELETE", "/nowhere/at/all").allowed.empty());
}

TEST(Router, AddingAPatternAgainReplacesIt) {
  Router r;
  r.Add("GET", "/x", [](Request&, Response& res) { res.Text(200, "first"); });
  r.Add("GET", "/x", [](Request&, Response& res) { res.Text(200, "second"); });
  ASSERT_EQ(r.Routes().size(), 1u);
  Request req;
  Response res;
  r.Find("GET", "/x").route->handler(req, res);
  EXPECT_EQ(res.body, "second");
}

// Only one slash is taken off, and handlers see the shortened path: /health/ arrives as /health.
// /health// becomes /health/, which fits no route and ends in 404. The root path is kept as it is.
TEST(Server, RemovesOneTrailingSlashBeforeRoutingWithoutRedirect) {
  Server srv;
  srv.Get("/", [](Request& req, Response& res) { res.Text(200, "root " + req.path); });
  srv.Get("/health", [](Request& req, Response& res) { res.Text(200, "health " + req.path); });
  srv.Get("/:redirect", [](Request& req, Response& res) { res.Text(200, "redirect " + req.Param("redirect")); });
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  for (const auto& c : std::vector<Case>{{"/", 200, "root /"},
                                         {"/health/", 200, "health /health"},
                                         {"/health", 200, "health /health"},
                                         {"/foo/", 200, "redirect foo"},
                                         {"/health//", 404, "Not Found"}}) {
    Request req;
    req.method = "GET";
    req.path = c.path;
    Response res;
    srv.Handle(req, res);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
  }
}

}  // namespace
}  // namespace tavlo::server
