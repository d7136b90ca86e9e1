#pragma once
// A snapshot of one request for work that goes on after its answer has been
// sent (prefetching, offline downloads, webhook deliveries): it owns copies of
// the headers and the URL, and carries the context the work should end with
// (the process context, not the request's).
#include <string>

#include "server/http.hpp"
#include "utils/context.hpp"

namespace tavlo::common {

// The request URL as the request line gave it (origin form: scheme, user and
// host stay empty there).
struct Url {
  std::string Scheme;
  std::string User;
  std::string Host;
  std::string Path;     // decoded
  std::string RawPath;  // the encoded path when it differs from Path, else empty
  std::string RawQuery;
  std::string Fragment;
  bool ForceQuery = false;  // a "?" with nothing after it

  // The path (encoded) with its query: the text handlers key caches by.
  std::string String() const;
};

struct ContextCopy {
  server::Headers RequestHeader;
  server::Headers ResponseHeader;
  Url URL;
  utils::Context Ctx;
};

ContextCopy CopyContext(const server::Request& req, const server::Response& res, const utils::Context& ctx);

}  // namespace tavlo::common
