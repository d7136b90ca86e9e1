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

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  std::vector<Middleware> middleware;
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
  void Add(std::string method, std::string pattern, Handler handler, std::vector<Middleware> middleware = {});
  // HEAD falls back to the GET routes.
  RouteMatch Find(std::string_view method, std::string_view path) const;
  const std::vector<Route>& Routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace tavlo::server
