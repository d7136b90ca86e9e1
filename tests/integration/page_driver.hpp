#pragma once
// Does what the slideshow page does, without a browser: GET / once, read the
// container's request headers, the hidden parameters and the history inputs,
// then post them back with the client data for every next slide or history
// step, and take the history form of each answer as the page's new one.
//
//   PageDriver page(tavlo.BaseURL(), "?layout=splitview", 1280, 800);
//   ASSERT_TRUE(page.Open()) << page.Why();
//   auto slide = page.Next();           // POST /asset/new (/asset/offline in offline mode)
//   EXPECT_EQ(slide.assets.size(), 2u);
//   auto back = page.Previous();        // POST /asset/previous, unless the page would not send it
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "integration/page_reader.hpp"

namespace tavlo::testing {

class PageDriver {
 public:
  // One shown asset of a slide.
  struct Shown {
    std::string cell;           // the class of its frame cell; empty in single view
    std::string src;            // the main image's source
    std::string image_class;    // the main image's classes
    bool background = false;    // whether its block has the blurred background box
  };
  struct Answer {
    bool sent = false;  // false when the page would not have sent the request
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::string frame_class;  // the slide frame's classes
    std::vector<Shown> assets;
    std::string video_source;  // the video's source URL, for a video slide
  };

  PageDriver(std::string base_url, std::string page_query, int width, int height)
      : base_(std::move(base_url)), query_(std::move(page_query)), width_(width), height_(height) {}

  // Loads the slideshow page; false (with Why) when it is not what a page needs.
  bool Open() {
    httplib::Client cli(base_);
    cli.set_url_encode(false);  // the query is encoded already, as a browser's address is
    auto res = cli.Get("/" + query_);
    if (!res || res->status != 200) return fail("GET / " + (res ? std::to_string(res->status) : std::string("failed")));
    PageReader page(res->body);
    std::string headers = page.Value("//div[@id='tavlo-container']/@hx-headers");
    try {
      const nlohmann::json parsed = nlohmann::json::parse(headers);
      if (!parsed.is_object()) return fail("hx-headers is no object: " + headers);
      for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        headers_.emplace(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
      }
    } catch (const std::exception& e) {
      return fail(std::string("hx-headers: ") + e.what() + ": " + headers);
    }
    for (const char* name : {"tavlo-version", "tavlo-device-id", "X-Timestamp", "X-Signature"}) {
      if (!headers_.count(name)) return fail(std::string("no request header ") + name);
    }
    auto names = page.Values("//form[@id='tavlo-params']/input[@class='tavlo-param']/@name");
    auto values = page.Values("//form[@id='tavlo-params']/input[@class='tavlo-param']/@value");
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) params_.emplace_back(names[i], values[i]);
    if (auto path = page.Value("//main[@id='tavlo']/@hx-post"); !path.empty()) next_ = path;
    readHistory(page);
    return true;
  }
  const std::string& Why() const { return why_; }

  // The route the page's main element posts: /asset/new, or /asset/offline in offline mode.
  Answer Next() { return post(next_); }
  // The page holds a step back while it has fewer than two entries or stands on the oldest.
  Answer Previous() {
    if (history_.size() < 2 || history_.front().rfind('*', 0) == 0) return Answer{};
    return post("/asset/previous");
  }

  const std::vector<std::string>& History() const { return history_; }
  void SetHistory(std::vector<std::string> history) { history_ = std::move(history); }
  // How long a request waits for its answer before the page gives up and closes
  // the connection, as a browser tab that is closed does.
  void GiveUpAfter(std::chrono::seconds wait) { wait_ = wait; }
  std::string Header(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? "" : it->second;
  }

 private:
  bool fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // Only inputs with a name are posted; the first page's placeholder has none.
  void readHistory(const PageReader& page) {
    const std::string input = "//form[@id='tavlo-history']/input[@name='history']";
    if (page.Count("//form[@id='tavlo-history']") == 0) return;
    history_ = page.Values(input + "/@value");
  }

  Answer post(const std::string& path) {
    httplib::Params form;
    for (const auto& p : params_) form.emplace(p.first, p.second);
    for (const auto& h : history_) form.emplace("history", h);
    form.emplace("client_width", std::to_string(width_));
    form.emplace("client_height", std::to_string(height_));
    form.emplace("client_time", "2026-01-01T12:00:00");
    httplib::Headers headers(headers_.begin(), headers_.end());
    httplib::Client cli(base_);
    cli.set_read_timeout(wait_.count(), 0);
    Answer a;
    a.sent = true;
    auto res = cli.Post(path, headers, form);
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.headers = res->headers;
    if (a.status != 200) return a;
    PageReader page(a.body);
    readHistory(page);
    const std::string frame = "(//div[contains(concat(' ', @class, ' '), ' frame ')])[1]";
    a.frame_class = page.Value(frame + "/@class");
    a.video_source = page.Value(frame + "//video/source/@src");
    size_t cells = page.Count(frame + "/div[starts-with(@class, 'frame--layout-')]");
    auto block = [&](const std::string& root, const std::string& cell) {
      Shown s;
      s.cell = cell;
      const std::string img = root + "/div[contains(concat(' ', @class, ' '), ' frame--image ')]//img";
      s.src = page.Value(img + "/@src");
      s.image_class = page.Value(img + "/@class");
      s.background = page.Count(root + "/div[@class='frame--background']") > 0;
      return s;
    };
    if (cells == 0) {
      if (page.Count(frame + "/div[contains(concat(' ', @class, ' '), ' frame--image ')]") > 0) {
        a.assets.push_back(block(frame, ""));
      }
    } else {
      for (size_t i = 1; i <= cells; ++i) {
        const std::string root = "(" + frame + "/div[starts-with(@class, 'frame--layout-')])[" + std::to_string(i) + "]";
        a.assets.push_back(block(root, page.Value(root + "/@class")));
      }
    }
    return a;
  }

  std::string base_, query_;
  int width_, height_;
  std::chrono::seconds wait_{120};
  std::string why_;
  std::string next_ = "/asset/new";
  std::multimap<std::string, std::string> headers_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::string> history_;
};

}  // namespace tavlo::testing
