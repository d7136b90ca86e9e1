#pragma once
// A plain TCP connection to a loopback port, for tests that must control the
// bytes a client sends and when (trickled heads, pipelined requests, clients
// that never read) or read exactly what the server wrote.
//
//   RawConnection c(port);
//   c.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
//   std::string answer = c.ReadUntil("OK");        // what came, up to the time-out
//   EXPECT_TRUE(c.ClosedWithin(2s));
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "support/loopback.hpp"

namespace tavlo::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(ConnectLoopback(port)) {}
  ~RawConnection() { Close(); }
  RawConnection(RawConnection&& o) noexcept : fd_(o.fd_), got_(std::move(o.got_)), closed_(o.closed_) { o.fd_ = -1; }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // A small receive buffer, so that a client that does not read fills up soon.
  void ShrinkReceiveBuffer() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything received so far, and more until the text has come (counted from
  // the start of the connection), the peer closed, or the time ran out.
  const std::string& ReadUntil(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (got_.find(text) == std::string::npos && !closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (!readSome(std::max(left, std::chrono::milliseconds(0)))) break;
    }
    return got_;
  }
  // True when the peer closed the connection within the time; what it sent
  // before is kept.
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    ReadUntil(std::string_view("\0never\0", 7), timeout);
    return closed_;
  }
  const std::string& Received() const { return got_; }
  void Forget() { got_.clear(); }

 private:
  bool readSome(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string got_;
  bool closed_ = false;
};

}  // namespace tavlo::testing
