#pragma once
// Routes by pattern: literal text, ":name" parameters (up to the next "/") and
// a "*" that takes the rest of the path (whatever follows it in the pattern is
// ignored). When several routes match, the one whose literal text reaches
// furthest wins, then a parameter over a wildcard, whatever the order in which
// they were added: "/health" beats "/:redirect", "/assets/js/sw.js" beats
// "/assets*".
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"

namespace tavlo::server {

// Where a route's handler runs. Most run on a worker. A handler that never
// waits (no file, no other server, no lock held for long: the health check,
// embedded files) may run on the event loop, which then answers without a
// thread switch.
enum class Runs { OnWorker, OnLoop };

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  std::vector<Middleware> middleware;
  Runs runs = Runs::OnWorker;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string, std::less<>> params;
  // Set when no route of the method matched but routes of other methods did.
  std::vector<std::string> allowed;
};

class Router {
 public:
  // Adding the same method and pattern again replaces the earlier route.
  void Add(std::string method, std::string pattern, Handler handler, std::vector<Middleware> middleware = {},
           Runs runs = Runs::OnWorker);
  // HEAD falls back to the GET routes.
  RouteMatch Find(std::string_view method, std::string_view path) const;
  const std::vector<Route>& Routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace tavlo::server
