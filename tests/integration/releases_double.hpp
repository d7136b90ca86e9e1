#pragma once
// A stand-in for GitHub's releases API on a free loopback port: it answers
// GET /repos/<owner>/<name>/releases/latest with the tag set for that
// repository (status 404 for others), and counts what it was asked.
//
//   ReleasesDouble releases;
//   releases.SetTag("tavlo-app/tavlo", "1.2.3");
//   releases.SetStatus(403);                       // every answer from now on
//   env["TAVLO_RELEASES_API_URL"] = releases.BaseURL();
#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/loopback.hpp"

namespace tavlo::testing {

class ReleasesDouble {
 public:
  ReleasesDouble()
      : server_([this](httplib::Server& s) {
          s.Get(R"(/repos/([^/]+)/([^/]+)/releases/latest)",
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          // One request per connection: a kept-alive connection of the client
          // would hold stop() for the whole keep-alive time-out.
          s.set_keep_alive_max_count(1);
        }) {}
  ReleasesDouble(const ReleasesDouble&) = delete;
  ReleasesDouble& operator=(const ReleasesDouble&) = delete;

  std::string BaseURL() const { return server_.URL(); }
  void SetTag(const std::string& repo, const std::string& tag) {
    std::lock_guard lock(mu_);
    tags_[repo] = tag;
  }
  void SetStatus(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  // A body sent as it is in place of the release document.
  void SetRawBody(const std::string& body) {
    std::lock_guard lock(mu_);
    raw_ = body;
  }
  int Asked(const std::string& repo) const {
    std::lock_guard lock(mu_);
    auto it = asked_.find(repo);
    return it == asked_.end() ? 0 : it->second;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string repo = req.matches[1].str() + "/" + req.matches[2].str();
    std::lock_guard lock(mu_);
    ++asked_[repo];
    if (status_ != 200) {
      res.status = status_;
      res.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
      return;
    }
    auto it = tags_.find(repo);
    if (it == tags_.end()) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", "application/json");
      return;
    }
    if (!raw_.empty()) {
      res.set_content(raw_, "application/json");
      return;
    }
    nlohmann::json j = {{"url", "ignored"}, {"tag_name", it->second}, {"name", "Release " + it->second}};
    res.set_content(j.dump(), "application/json");
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> tags_;
  std::map<std::string, int> asked_;
  std::string raw_;
  int status_ = 200;
  LoopbackServer server_;  // last: it stops before the members its answers use
};

}  // namespace tavlo::testing
