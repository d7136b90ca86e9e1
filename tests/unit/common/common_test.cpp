/*
 * Checks the process-wide object that New() returns, with its secret and its reaction to signals,
 * and the copy of a request made by CopyContext. Tests in which a signal must kill the process run
 * in a child process, where reaching the exit call means that the signal was swallowed.
 */
#include "common/common.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "common/context_copy.hpp"

namespace tavlo::common {
namespace {

using namespace std::chrono_literals;

TEST(Common, EachStartHasItsOwnSharedSecret) {
  std::string first, second;
  {
    auto c = New();
    ASSERT_TRUE(c.has_value()) << c.error().message;
    first = c->Secret();
  }
  {
    auto c = New();
    ASSERT_TRUE(c.has_value());
    second = c->Secret();
  }
  for (const auto& s : {first, second}) {
    ASSERT_EQ(s.size(), 64u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
  EXPECT_NE(first, second);
}

TEST(Common, TheFirstSignalEndsTheProcessContext) {
  for (int sig : {SIGINT, SIGTERM}) {
    auto c = New();
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE(c->Context().Done());
    std::raise(sig);
    // The context may end on another thread after raise returns, hence a wait and not a plain
    // check.
    EXPECT_TRUE(c->Context().WaitFor(5s)) << "signal " << sig;
  }
}

TEST(Common, EndingTheContextOtherwiseGivesTheSignalsBack) {
  // Threadsafe style runs the binary anew for the child, which then doesn't inherit a fork of a
  // process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto c = New();
        c->Context().Cancel();
        std::this_thread::sleep_for(100ms);
        std::raise(SIGTERM);
        std::this_thread::sleep_for(5s);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// The first signal just ends the context; the second must kill. Exit code 2 tells a first signal
// that had no effect from a second one that was ignored.
TEST(Common, ASecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto c = New();
        std::raise(SIGTERM);
        if (!c->Context().WaitFor(5s)) std::exit(2);
        std::this_thread::sleep_for(100ms);
        std::raise(SIGTERM);
        std::this_thread::sleep_for(5s);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(ContextCopy, OwnsItsHeadersAndKeepsTheRequestUrl) {
  server::Request bare;
  bare.path = "/asset/new";
  bare.target = "/asset/new";
  server::Response none;
  none.headers.Del("Content-Type");
  utils::Context process;
  auto empty = CopyContext(bare, none, process);
  EXPECT_TRUE(empty.RequestHeader.Empty());
  EXPECT_EQ(empty.URL.String(), "/asset/new");

  server::Request req;
  req.path = "/a b";
  // The path is decoded but the target is not, so the copy must keep the %20 to give back the same
  // address.
  req.target = "/a%20b?x=1&y=2";
  req.headers.Add("tavlo-device-id", "device-1");
  server::Response res;
  res.SetHeader("X-Request-Id", "abc");
  auto copy = CopyContext(req, res, process);
  copy.RequestHeader.Set("tavlo-device-id", "changed");
  copy.ResponseHeader.Del("X-Request-Id");
  EXPECT_EQ(req.Header("tavlo-device-id"), "device-1");
  EXPECT_EQ(res.Header("X-Request-Id"), "abc");
  EXPECT_EQ(copy.URL.Path, "/a b");
  EXPECT_EQ(copy.URL.RawQuery, "x=1&y=2");
  EXPECT_EQ(copy.URL.String(), "/a%20b?x=1&y=2");
  EXPECT_EQ(copy.URL.String(), req.Url());
  process.Cancel();
  EXPECT_TRUE(copy.Ctx.Done()) << "the copy ends with the context it was given";
}

}  // namespace
}  // namespace tavlo::common
