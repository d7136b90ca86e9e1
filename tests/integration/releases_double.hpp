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

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace tavlo::testing {

class ReleasesDouble {
 public:
  ReleasesDouble() {
    server_.Get(R"(/repos/([^/]+)/([^/]+)/releases/latest)", [this](const httplib::Request& req, httplib::Response& res) {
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
    });
    // One request per connection: a kept-alive connection of the client
    // would hold stop() for the whole keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleasesDouble() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  ReleasesDouble(const ReleasesDouble&) = delete;
  ReleasesDouble& operator=(const ReleasesDouble&) = delete;

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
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
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> tags_;
  std::map<std::string, int> asked_;
  std::string raw_;
  int status_ = 200;
};

}  // namespace tavlo::testing
