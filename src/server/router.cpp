#include "server/router.hpp"

#include <algorithm>
#include <optional>

namespace tavlo::server {
namespace {

// How each byte of the path was matched; smaller is more specific.
enum Kind : char { kLiteral = 0, kParam = 1, kRest = 2 };

struct Candidate {
  std::vector<char> kinds;
  std::map<std::string, std::string, std::less<>> params;
};

std::optional<Candidate> matchPattern(std::string_view pattern, std::string_view path) {
  // Most routes fail on their leading literal text: say so before allocating.
  std::string_view lead = pattern.substr(0, pattern.find_first_of(":*"));
  if (path.substr(0, lead.size()) != lead) return std::nullopt;
  if (lead.size() == pattern.size() && path.size() != lead.size()) return std::nullopt;
  Candidate c;
  c.kinds.reserve(path.size() + 1);
  size_t i = 0;  // position in the path
  size_t p = 0;  // position in the pattern
  while (p < pattern.size()) {
    char ch = pattern[p];
    if (ch == '*') {
      c.params["*"] = std::string(path.substr(i));
      c.kinds.insert(c.kinds.end(), path.size() - i, kRest);
      // A wildcard that takes nothing still ranks below an exact literal match.
      c.kinds.push_back(kRest);
      return c;
    }
    if (ch == ':') {
      size_t end = pattern.find_first_of("/*", p + 1);
      if (end == std::string_view::npos) end = pattern.size();
      std::string name(pattern.substr(p + 1, end - p - 1));
      size_t stop = path.find('/', i);
      if (stop == std::string_view::npos) stop = path.size();
      c.params[name] = std::string(path.substr(i, stop - i));
      // One mark more than the bytes taken, so that an empty parameter still
      // ranks below a literal match ("/" over "/:redirect").
      c.kinds.insert(c.kinds.end(), stop - i + 1, kParam);
      i = stop;
      p = end;
      continue;
    }
    size_t end = pattern.find_first_of(":*", p);
    if (end == std::string_view::npos) end = pattern.size();
    std::string_view literal = pattern.substr(p, end - p);
    if (path.substr(i, literal.size()) != literal) return std::nullopt;
    c.kinds.insert(c.kinds.end(), literal.size(), kLiteral);
    i += literal.size();
    p = end;
  }
  if (i != path.size()) return std::nullopt;
  return c;
}

}  // namespace

void Router::Add(std::string method, std::string pattern, Handler handler, std::vector<Middleware> middleware,
                 Runs runs) {
  for (auto& r : routes_) {
    if (r.method == method && r.pattern == pattern) {
      r.handler = std::move(handler);
      r.middleware = std::move(middleware);
      r.runs = runs;
      return;
    }
  }
  routes_.push_back(Route{std::move(method), std::move(pattern), std::move(handler), std::move(middleware), runs});
}

RouteMatch Router::Find(std::string_view method, std::string_view path) const {
  auto best = [&](std::string_view m) {
    RouteMatch out;
    std::optional<Candidate> top;
    for (const auto& r : routes_) {
      if (r.method != m) continue;
      auto c = matchPattern(r.pattern, path);
      if (!c) continue;
      if (!top || c->kinds < top->kinds) {
        top = std::move(c);
        out.route = &r;
      }
    }
    if (top) out.params = std::move(top->params);
    return out;
  };
  RouteMatch found = best(method);
  if (found.route == nullptr && method == "HEAD") found = best("GET");
  if (found.route != nullptr) return found;
  for (const auto& r : routes_) {
    if (r.method == method) continue;
    if (!matchPattern(r.pattern, path)) continue;
    if (std::find(found.allowed.begin(), found.allowed.end(), r.method) == found.allowed.end()) {
      found.allowed.push_back(r.method);
    }
  }
  std::sort(found.allowed.begin(), found.allowed.end());
  return found;
}

}  // namespace tavlo::server
