#pragma once
// Inside the double: the state behind ImmichDouble and the route handlers'
// view of one request. Only the double's own .cpp files include this.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "immich_double.hpp"
#include "media.hpp"
#include "openapi.hpp"
#include "record.hpp"
#include "utils/context.hpp"

namespace tavlo::doubles {

struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool ranges = false;  // the body may be asked for by byte range
};

Reply JsonReply(int status, const nlohmann::json& body);
Reply ErrorReply(int status, const nlohmann::json& message);
// 400 with the list of messages of failed checks.
Reply InvalidReply(const std::vector<std::string>& messages);

struct Route;

// One request as a handler sees it.
struct Call {
  const httplib::Request& req;
  const Route& route;
  std::vector<std::string> params;  // the path's parameters, decoded
  std::multimap<std::string, std::string> query;
  const User* user = nullptr;  // the caller, on routes that need one
  bool endless = false;        // an endless-paging fault applies

  bool Has(const std::string& key) const { return query.count(key) > 0; }
  std::string Get(const std::string& key) const {
    auto it = query.find(key);
    return it == query.end() ? "" : it->second;
  }
};

using Handler = Reply (*)(ImmichDouble::Impl&, Call&);

struct Route {
  std::string method;
  std::regex pattern;
  std::string id;          // operationId
  bool auth = true;        // false for the routes that need no key (ping, version, login)
  std::string permission;  // what an API key needs; empty: any key
  Handler handler;
};

// The routes and their handlers (handlers.cpp).
std::vector<Route> MakeRoutes();

class Listener;

struct ImmichDouble::Impl {
  explicit Impl(Options o);

  Options options;
  std::chrono::system_clock::time_point now;

  mutable std::shared_mutex lib_mu;
  Library lib;

  std::mutex rng_mu;
  std::mt19937_64 rng;

  mutable std::mutex misc_mu;
  ServerVersion version;
  std::map<std::string, std::string> tokens;  // bearer token -> user id
  std::uint64_t token_counter = 0;

  mutable std::mutex media_mu;
  std::map<std::string, std::shared_ptr<const AssetMedia>> media;  // asset id -> bytes

  Recorder recorder;
  FaultTable faults;
  std::shared_ptr<OpenApi> openapi;
  mutable std::mutex violations_mu;
  std::vector<Violation> violations;

  std::vector<Route> routes;
  utils::Context ctx;
  std::unique_ptr<Listener> server;
  std::thread thread;
  std::atomic<bool> serving{false};
  std::atomic<bool> stopped{false};
  int port = 0;

  void Dispatch(const httplib::Request& req, httplib::Response& res);
  // The asset's bytes, drawn when they are not there yet.
  Result<std::shared_ptr<const AssetMedia>> MediaOf(const Asset& a);
  Millis Now() const;
};

using Impl = ImmichDouble::Impl;

}  // namespace tavlo::doubles
