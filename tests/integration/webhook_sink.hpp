#pragma once
// A webhook receiver on a free loopback port for tests: it records every
// request it gets and checks the signature header the way a receiver would,
// with OpenSSL's HMAC over the raw body, independently of the code under test.
//
//   WebhookSink sink;                       // listening once constructed
//   cfg.Webhooks = {{sink.URL("/hook"), "asset.new", "s3cret"}};
//   ... trigger ...
//   auto got = sink.WaitFor(1);             // the requests, once one arrived (or the time ran out)
//   EXPECT_TRUE(WebhookSink::SignedWith(got[0], "s3cret"));
//
// SetStatus, SetDelay and Hold/Release change how later requests are answered.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"

namespace tavlo::testing {

class WebhookSink {
 public:
  struct Delivery {
    std::string path;
    std::string body;
    std::string content_type;
    std::string signature;  // X-Tavlo-Signature-256, empty when absent
    bool has_signature = false;
  };

  WebhookSink()
      : server_([this](httplib::Server& s) {
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          // One request per connection: a kept-alive connection of the client
          // would hold stop() for the whole keep-alive time-out.
          s.set_keep_alive_max_count(1);
        }) {}
  // Held answers are let go, so that the server can stop.
  ~WebhookSink() { Release(); }
  WebhookSink(const WebhookSink&) = delete;
  WebhookSink& operator=(const WebhookSink&) = delete;

  std::string URL(const std::string& path = "/hook") const { return server_.URL(path); }
  void SetStatus(int status) { status_ = status; }
  void SetDelay(std::chrono::milliseconds d) { delay_ms_ = static_cast<int>(d.count()); }
  // Holds every answer (after recording the request) until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      hold_ = false;
    }
    cv_.notify_all();
  }

  std::vector<Delivery> Got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  // The requests once at least n have arrived, or what arrived when the time ran out.
  std::vector<Delivery> WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
    return got_;
  }

  static std::string Hmac(const std::string& key, const std::string& body) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), out, &len);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", out[i]);
      hex += buf;
    }
    return hex;
  }
  static bool SignedWith(const Delivery& d, const std::string& secret) {
    return d.has_signature && d.signature == "sha256=" + Hmac(secret, d.body);
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      Delivery d;
      d.path = req.path;
      d.body = req.body;
      d.content_type = req.get_header_value("Content-Type");
      d.has_signature = req.has_header("X-Tavlo-Signature-256");
      d.signature = req.get_header_value("X-Tavlo-Signature-256");
      got_.push_back(std::move(d));
    }
    cv_.notify_all();
    int delay = delay_ms_.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !hold_; });
    }
    res.status = status_.load();
    res.set_content("ignored", "text/plain");
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Delivery> got_;
  bool hold_ = false;
  std::atomic<int> status_{200};
  std::atomic<int> delay_ms_{0};
  LoopbackServer server_;  // last: it stops before the members its answers use
};

}  // namespace tavlo::testing
