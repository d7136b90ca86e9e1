/*
 * Copies what later work needs out of a request and its response, and joins the parts of a URL
 * back into text.
 */
#include "common/context_copy.hpp"

namespace tavlo::common {

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Host.empty() || !User.empty()) out += "//" + (User.empty() ? "" : User + "@") + Host;
  out += RawPath.empty() ? Path : RawPath;
  if (!RawQuery.empty() || ForceQuery) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + Fragment;
  return out;
}

ContextCopy CopyContext(const server::Request& req, const server::Response& res, const utils::Context& ctx) {
  ContextCopy c;
  c.RequestHeader = req.headers;
  c.ResponseHeader = res.headers;
  c.URL.Path = req.path;
  std::string raw = req.RawPath();
  // The encoded form is kept only where decoding changed the path: /a%20b is stored beside "/a b",
  // while /ab leaves it empty.
  if (!raw.empty() && raw != req.path) c.URL.RawPath = raw;
  c.URL.RawQuery = req.RawQuery();
  // Keeps "/a?" distinct from "/a", since the query is empty in both.
  c.URL.ForceQuery = c.URL.RawQuery.empty() && req.target.find('?') != std::string::npos;
  c.Ctx = ctx;
  return c;
}

}  // namespace tavlo::common
