// Clients that send their request head one byte at a time, each byte well
// inside a read time-out, while the latency of GET /health is measured on
// fresh connections beside them.
//
//   bench_http_trickle <port> [clients=500] [seconds=10] [byte every ms=2000]
//
// A trickling connection that the server closes (its head deadline) is opened
// again at once, so the count stays up for the whole run. Prints the
// latencies of the probes (one request per connection, ten a second) and exits
// 1 when one took longer than 50 ms or failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Trickler {
  int fd = -1;
  size_t sent = 0;
};

const std::string kHead = "GET /health HTTP/1.1\r\nHost: bench\r\nX-Trickle: " + std::string(4096, 't') + "\r\n\r\n";

// One probe: a fresh connection, GET /health, the whole answer. Milliseconds, or -1.
double probe(int port) {
  auto begin = Clock::now();
  int fd = tavlo::testing::ConnectLoopback(port);
  if (fd < 0) return -1;
  std::string req = "GET /health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (got.find("\r\n\r\nOK") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (got.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [clients] [seconds] [byte every ms]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  int clients = argc > 2 ? std::atoi(argv[2]) : 500;
  int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  auto every = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 2000);

  std::atomic<bool> done{false};
  std::atomic<long> reopened{0};
  std::atomic<long> open_now{0};
  std::thread trickle([&] {
    std::vector<Trickler> ts(static_cast<size_t>(clients));
    // Spread over the interval, so that bytes do not all come at once.
    auto next = Clock::now();
    size_t turn = 0;
    while (!done) {
      Trickler& t = ts[turn];
      if (t.fd < 0) {
        t.fd = tavlo::testing::ConnectLoopback(port);
        t.sent = 0;
      }
      if (t.fd >= 0) {
        char byte = kHead[t.sent % kHead.size()];
        if (::send(t.fd, &byte, 1, MSG_NOSIGNAL) != 1) {
          ::close(t.fd);
          t.fd = -1;
          ++reopened;
        } else {
          ++t.sent;
          // A closed connection (the server's head deadline) shows as readable.
          pollfd p{t.fd, POLLIN, 0};
          if (::poll(&p, 1, 0) > 0) {
            ::close(t.fd);
            t.fd = -1;
            ++reopened;
          }
        }
      }
      long n = 0;
      for (const auto& x : ts) n += x.fd >= 0;
      open_now = n;
      turn = (turn + 1) % ts.size();
      next += every / clients;
      std::this_thread::sleep_until(next);
    }
    for (auto& t : ts) {
      if (t.fd >= 0) ::close(t.fd);
    }
  });

  std::this_thread::sleep_for(every * 2);  // every trickler has begun
  std::vector<double> ms;
  long failed = 0;
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    double t = probe(port);
    if (t < 0) {
      ++failed;
    } else {
      ms.push_back(t);
    }
    std::this_thread::sleep_for(100ms);
  }
  done = true;
  trickle.join();

  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%d trickling clients (a byte every %lld ms, %ld reopened after the server closed them), %ld open at the end\n",
              clients, static_cast<long long>(every.count()), reopened.load(), open_now.load());
  std::printf("GET /health on fresh connections: %zu answered, %ld failed; p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              ms.size(), failed, at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back());
  bool ok = failed == 0 && !ms.empty() && ms.back() <= 50;
  std::printf("%s: every probe answered within 50 ms\n", ok ? "target met" : "target missed");
  return ok ? 0 : 1;
}
