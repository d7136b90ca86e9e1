#pragma once
// The slide routes served in-process: the request-ID step and the routes of
// AddAssetRoutes over the pipeline fixture's double. Set cfg, then Serve().
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/common.hpp"
#include "config/store.hpp"
#include "pipeline_fixture.hpp"
#include "routes/asset_routes.hpp"
#include "server/middleware.hpp"
#include "server/server.hpp"

namespace tavlo::routes::testing {

// One process context and secret for the binary: its signal watcher is one per process.
inline const common::Common& TestCommon() {
  static const common::Common c = *common::New();
  return c;
}

class HandlerTest : public PipelineTest {
 protected:
  void Serve() {
    store = std::make_unique<config::ConfigStore>(cfg);
    srv = std::make_unique<server::Server>();
    srv->Use(server::RequestID());
    AddAssetRoutes(*srv, *store, TestCommon(), cfg);
  }

  struct Answer {
    int status = 0;
    std::string body;
    server::Headers headers;
  };

  Answer Send(const std::string& method, const std::string& target, const utils::Values& form = {},
              const std::string& version = TAVLO_VERSION) {
    server::Request req;
    req.method = method;
    req.target = target;
    req.path = target.substr(0, target.find('?'));
    if (auto q = target.find('?'); q != std::string::npos) {
      for (const auto& pair : split(target.substr(q + 1), '&')) {
        auto eq = pair.find('=');
        req.query.Add(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      }
    }
    if (!form.Empty()) {
      req.form = form;
      req.body = "form";
      req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    }
    req.headers.Set("tavlo-device-id", device);
    if (!version.empty()) req.headers.Set("tavlo-version", version);
    server::Response res;
    srv->Handle(req, res);
    return {res.status, res.body, res.headers};
  }

  // The form a page posts: its history and client size.
  utils::Values PageForm(const std::vector<std::string>& history, int width = 1280, int height = 800) const {
    utils::Values v;
    for (const auto& h : history) v.Add("history", h);
    v.Add("client_width", std::to_string(width));
    v.Add("client_height", std::to_string(height));
    return v;
  }

  // The values of the history form's inputs in an answer.
  static std::vector<std::string> HistoryOf(const std::string& html) {
    std::vector<std::string> out;
    static const std::regex input(R"re(<input[^>]*class="tavlo-history--entry"[^>]*value="([^"]*)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  static std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t at = text.find(sep, start);
      if (at == std::string::npos) at = text.size();
      if (at > start) parts.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    return parts;
  }

  std::unique_ptr<config::ConfigStore> store;
  std::unique_ptr<server::Server> srv;
};

}  // namespace tavlo::routes::testing
