#pragma once
// Failures travel as values. An Error's message is the chain of what was being
// done in front of the cause: "selecting asset: fetching assets: HTTP 500".
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace tavlo {

struct Error {
  std::string message;
  // The HTTP status of a photo-server or peer answer behind the failure, 0 when
  // the failure did not come from an HTTP answer.
  int status = 0;
  // The peer could not be reached at all (refused, timed out, cut off) even
  // after the call's own retries; another call right away would fare no better.
  bool unreachable = false;

  Error() = default;
  explicit Error(std::string msg, int http_status = 0) : message(std::move(msg)), status(http_status) {}
  const std::string& what() const { return message; }
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message, int http_status = 0) {
  return tl::unexpected<Error>(Error(std::move(message), http_status));
}
inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// Puts what was being done in front of the cause, keeping the cause's status
// and whether the peer was unreachable.
inline Error wrap(std::string_view doing, const Error& cause) {
  Error e(std::string(doing) + ": " + cause.message, cause.status);
  e.unreachable = cause.unreachable;
  return e;
}
inline tl::unexpected<Error> Wrap(std::string_view doing, const Error& cause) {
  return tl::unexpected<Error>(wrap(doing, cause));
}

inline Status Ok() { return {}; }

}  // namespace tavlo
