/*
 * Checks how ScanRequest judges the bytes received so far: incomplete, ready to hand on, or with
 * too large a head. The caller keeps one HeadScan per request and passes it in again with the
 * grown buffer. These tests bound the head at 128 bytes and the body waited for at 1000.
 */
#include "server/request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::server {
namespace {

// Turns a state into text, so that a failed EXPECT_STREQ prints words.
const char* name(HeadState s) {
  switch (s) {
    case HeadState::Incomplete:
      return "incomplete";
    case HeadState::Ready:
      return "ready";
    case HeadState::TooLarge:
      return "too large";
  }
  return "?";
}

// A declared body of 5 bytes is waited for, but one of 2000 exceeds the bound and is ready at
// once. Unreadable or conflicting lengths are ready too.
TEST(ScanRequest, ReadyOnceTheHeadAndASmallBodyHaveCome) {
  struct Case {
    std::string data;
    HeadState want;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (const auto& c : std::vector<Case>{
           {"", HeadState::Incomplete},
           {get, HeadState::Incomplete},
           {get + "\r\n", HeadState::Ready},
           {get + "\r\nGET /next", HeadState::Ready},
           {get + "Content-Length: 5\r\n\r\nabc", HeadState::Incomplete},
           {get + "content-length:  5 \r\n\r\nabcde", HeadState::Ready},
           // The worker reads these bodies itself.
           {get + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n", HeadState::Ready},
           {get + "Transfer-Encoding: chunked\r\n\r\n", HeadState::Ready},
           {get + "Content-Length: 2000\r\n\r\n", HeadState::Ready},
           {get + "Content-Length: 5x\r\n\r\n", HeadState::Ready},
           {get + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", HeadState::Ready},
           // The bound counts the head, not the body after it.
           {get + "Content-Length: 900\r\n\r\n" + std::string(900, 'b'), HeadState::Ready},
           {get + "X: " + std::string(200, 'h'), HeadState::TooLarge},
           {get + "X: " + std::string(200, 'h') + "\r\n\r\n", HeadState::TooLarge},
       }) {
    HeadScan scan;
    EXPECT_STREQ(name(ScanRequest(c.data, scan, 128, 1000)), name(c.want)) << c.data;
  }
}

TEST(ScanRequest, AHeadThatTricklesInIsFoundWhereverItsEndFalls) {
  const std::string request = "POST /f HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  // Lives across all calls, so the blank line is split at each possible point.
  HeadScan scan;
  std::string got;
  for (size_t i = 0; i < request.size(); ++i) {
    got += request[i];
    HeadState want = i + 1 == request.size() ? HeadState::Ready : HeadState::Incomplete;
    ASSERT_STREQ(name(ScanRequest(got, scan, 128, 1000)), name(want)) << i;
  }
  // The offset just past the blank line, with the three body bytes after it.
  EXPECT_EQ(scan.head_end, request.size() - 3);
}

}  // namespace
}  // namespace tavlo::server
