/*
 * Sends requests to a running double over HTTP and flattens each reply into plain values a test
 * can compare. Get goes straight to the client while Post, Put and Delete go through Send; both
 * paths add the API key in With and turn the library's result into an Answer in Wrap. The port is
 * read when the client is built, so the double has to be started first, which the fixture does
 * before the test body runs.
 */
#pragma once
// A small HTTP client for the double's own tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "double/immich_double.hpp"

namespace tavlo::doubles::testing {

struct Answer {
  int status = 0;  // 0: no answer (the connection failed)
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  nlohmann::json Json() const {
    // The false argument turns parse exceptions off: a body that is not JSON becomes null, so the
    // caller's comparison fails instead of the test aborting.
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }
  std::string Header(const std::string& name) const {
    // The header map ignores case, so "content-range" finds "Content-Range"; a repeated header
    // gives one of its values.
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class Http {
 public:
  explicit Http(const ImmichDouble& immich, std::string key = "double-default-key")
      : client_("127.0.0.1", immich.Port()), key_(std::move(key)) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    client_.set_connection_timeout(5);
    client_.set_read_timeout(10);
  }

  Http& Key(std::string key) {
    key_ = std::move(key);
    return *this;
  }

  Answer Get(const std::string& path, httplib::Headers headers = {}) {
    return Wrap(client_.Get(path.c_str(), With(std::move(headers))));
  }
  Answer Post(const std::string& path, const nlohmann::json& body, httplib::Headers headers = {}) {
    return Send("POST", path, body.dump(), std::move(headers));
  }
  Answer Put(const std::string& path, const nlohmann::json& body) { return Send("PUT", path, body.dump(), {}); }
  Answer Delete(const std::string& path, const nlohmann::json& body) { return Send("DELETE", path, body.dump(), {}); }
  // Any method with a raw body and content type.
  Answer Send(const std::string& method, const std::string& path, const std::string& body, httplib::Headers headers,
              const std::string& content_type = "application/json") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = With(std::move(headers));
    req.body = body;
    // An empty content type sends the request without this default header.
    if (!content_type.empty()) req.set_header("Content-Type", content_type);
    auto res = client_.send(req);
    return Wrap(std::move(res));
  }

 private:
  httplib::Headers With(httplib::Headers headers) const {
    // A caller's own Authorization header keeps the key out, so the two ways to log in are not
    // mixed; an empty key sends neither.
    if (!key_.empty() && headers.find("Authorization") == headers.end()) headers.emplace("x-api-key", key_);
    return headers;
  }
  static Answer Wrap(httplib::Result res) {
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.content_type = res->get_header_value("Content-Type");
    a.headers = res->headers;
    return a;
  }

  httplib::Client client_;
  std::string key_;
};

// A started double with the default sample library.
class DoubleTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a double that is not listening.
  void SetUp() override { ASSERT_TRUE(immich.Start()); }

  // The seed handles of the assets in a JSON list ("" for assets without one).
  std::set<std::string> Handles(const nlohmann::json& assets) const {
    Library lib = immich.Snapshot();
    std::set<std::string> out;
    for (const auto& a : assets) {
      const Asset* found = lib.FindAsset(a.value("id", ""));
      // An id that the library does not know shows up as "?", so a stray asset makes the
      // comparison fail visibly. Being a set, the result hides order and duplicates.
      out.insert(found ? found->handle : "?");
    }
    return out;
  }

  ImmichDouble immich;
};

}  // namespace tavlo::doubles::testing
