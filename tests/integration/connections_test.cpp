// The real binary under many connections: idle keep-alive displays and a
// descriptor limit below the connection bound.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "integration/tavlo_process.hpp"
#include "support/raw_connection.hpp"

namespace tavlo::testing {
namespace {

const std::string kGetHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// Opens the connections, each answered once and then left waiting.
std::vector<RawConnection> idleConnections(int port, size_t count) {
  std::vector<RawConnection> idle;
  for (size_t i = 0; i < count; ++i) {
    idle.emplace_back(port);
    idle.back().Send(kGetHealth);
  }
  for (auto& c : idle) c.ReadUntil("\r\n\r\nOK");
  return idle;
}

TEST(Connections, AThousandIdleKeepAliveConnectionsDoNotStopHealthFromAnswering) {
  TavloProcess tavlo;
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto idle = idleConnections(tavlo.Port(), 1000);
  size_t answered = 0;
  for (auto& c : idle) answered += c.Received().find("\r\n\r\nOK") != std::string::npos;
  EXPECT_EQ(answered, idle.size());
  for (int i = 0; i < 5; ++i) {
    auto r = tavlo.Client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "OK");
  }
  EXPECT_EQ(tavlo.Stop(), 0);
}

TEST(Connections, BelowTheDescriptorLimitWaitingConnectionsMakeRoomForNewOnes) {
  // 600 descriptors leave room for 344 connections.
  TavloProcess tavlo({.descriptor_limit = 600});
  ASSERT_TRUE(tavlo.Start()) << tavlo.Stderr();
  auto idle = idleConnections(tavlo.Port(), 500);
  for (int i = 0; i < 5; ++i) {
    auto r = tavlo.Client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "OK");
  }
  // The loop that holds a connection closes it, a moment after another one
  // chose it: count until they are in.
  constexpr size_t kRoom = 344;
  size_t closed = 0;
  std::vector<bool> seen(idle.size());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (closed < idle.size() - kRoom && std::chrono::steady_clock::now() < until) {
    for (size_t i = 0; i < idle.size(); ++i) {
      if (!seen[i] && idle[i].ClosedWithin(std::chrono::milliseconds(0))) {
        seen[i] = true;
        ++closed;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(closed, idle.size() - kRoom) << "the oldest waiting connections were closed to make room";
  EXPECT_EQ(tavlo.Stderr().find("Accepting connections paused"), std::string::npos) << tavlo.Stderr();
  EXPECT_EQ(tavlo.Stop(), 0);
}

}  // namespace
}  // namespace tavlo::testing
