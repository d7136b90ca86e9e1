#pragma once
// Shared pieces of the photo-server client's tests: a request configuration
// pointed at a server, fresh device ids, and a small loopback server whose
// answers a test writes itself (for what the Immich double does not fake).
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "support/loopback.hpp"
#include "utils/crypto.hpp"

namespace tavlo::immich::testing {

// The configuration a request would carry: the server, the main key (also
// under "default", as loading adds it) and any users' keys.
inline config::Config ConfigFor(const std::string& url, const std::string& key,
                                const std::map<std::string, std::string>& users = {}) {
  config::Config cfg = config::New();
  cfg.ImmichURL = url;
  cfg.ImmichAPIKey = key;
  cfg.ImmichUsersAPIKeys = {{"default", key}};
  for (const auto& [name, k] : users) cfg.ImmichUsersAPIKeys[name] = k;
  return cfg;
}

// The request configuration of the double's main user, with keys for anna and
// bob and none for carl.
inline config::Config SeedConfig(const doubles::ImmichDouble& immich) {
  return ConfigFor(immich.BaseURL(), immich.Key("default"), {{"anna", immich.Key("anna")}, {"bob", immich.Key("bob")}});
}

// Every test uses devices of its own, so cached answers never leak between tests.
inline std::string FreshDevice() { return "device-" + utils::GenerateUUID(); }

// An HTTP server on a free loopback port that answers with the test's handler
// and records what it received.
class Loopback {
 public:
  struct Received {
    std::string method, path, query, body;
    httplib::Headers headers;
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit Loopback(Handler handler)
      : handler_(std::move(handler)), server_([this](httplib::Server& s) {
          auto serve = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
          s.Get(".*", serve);
          s.Post(".*", serve);
          s.Put(".*", serve);
          s.Delete(".*", serve);
          // One request per connection: an idle kept-alive connection would hold up stop().
          s.set_keep_alive_max_count(1);
        }) {}

  std::string URL() const { return server_.URL(); }
  std::vector<Received> Requests() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return received_.size();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      Received r{req.method, req.path, "", req.body, req.headers};
      std::string query;
      for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
      r.query = query;
      received_.push_back(std::move(r));
    }
    handler_(req, res);
  }

  Handler handler_;
  mutable std::mutex mu_;
  std::vector<Received> received_;
  tavlo::testing::LoopbackServer server_;  // last: it stops before the members its answers use
};

// A loopback address on which nothing listens.
inline std::string ClosedPortURL() { return "http://127.0.0.1:" + std::to_string(tavlo::testing::UnusedLoopbackPort()); }

}  // namespace tavlo::immich::testing

#include <filesystem>

#include <gtest/gtest.h>

#include "double/openapi.hpp"

namespace tavlo::immich::testing {

// A test against the Immich double, which checks every request Tavlo sends and
// every answer it gives against Immich's OpenAPI file when that file is at hand.
class DoubleTest : public ::testing::Test {
 protected:
  DoubleTest() : immich(options()) {}
  void SetUp() override {
    ASSERT_TRUE(immich.Start());
    cache::Flush();
  }
  void TearDown() override {
    WaitForBackgroundTasks();
    for (const auto& v : immich.Violations()) {
      // Tavlo's own query keys (the digest of a search body, the query form of
      // a page, the selected user) are not Immich's and are ignored by it.
      bool ownQuery = v.kind == doubles::Violation::Kind::UndeclaredQuery &&
                      (v.route == "searchRandom" || v.route == "searchAssets" || v.route == "getMyUser");
      EXPECT_TRUE(ownQuery) << v.route << " " << v.method << " " << v.path << ": " << v.message;
    }
  }

  config::Config Config() const { return SeedConfig(immich); }
  Asset Handle(const config::Config& cfg) const { return New(utils::Context(), cfg); }
  Asset Handle() const { return Handle(Config()); }

  doubles::ImmichDouble immich;

 private:
  static doubles::Options options() {
    doubles::Options o;
    std::string path = doubles::DefaultOpenApiPath(TAVLO_SOURCE_DIR);
    if (std::filesystem::exists(path)) o.openapi_path = path;
    return o;
  }
};

}  // namespace tavlo::immich::testing
