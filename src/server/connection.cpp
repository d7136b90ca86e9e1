#include "server/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavlo::server {
namespace {

bool isHeaderBlock(const char* p, size_t n) {
  return n >= 11 && std::memcmp(p, "HTTP/1.", 7) == 0 && std::memcmp(p + n - 4, "\r\n\r\n", 4) == 0;
}

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    // An IPv4 client on the dual-stack socket shows as itself, not as ::ffff:a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, reinterpret_cast<const unsigned char*>(&a->sin6_addr) + 12, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

ConnectionStream::ConnectionStream(int sock, std::chrono::milliseconds read_timeout,
                                   std::chrono::milliseconds write_timeout)
    : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {
  timeval rt = toTimeval(read_timeout);
  timeval wt = toTimeval(write_timeout);
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, remote_ip_, remote_port_);
  len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, local_ip_, local_port_);
}

ConnectionStream::~ConnectionStream() { Flush(); }

bool ConnectionStream::waitFor(short events, std::chrono::milliseconds timeout) const {
  pollfd p{sock_, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool ConnectionStream::is_readable() const {
  if (read_pos_ < read_len_) return true;
  if (!Flush()) return false;
  return waitFor(POLLIN, read_timeout_);
}

bool ConnectionStream::is_writable() const {
  if (!Flush()) return false;
  return waitFor(POLLOUT, write_timeout_);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (read_pos_ < read_len_) {
    size_t n = std::min(size, read_len_ - read_pos_);
    std::memcpy(ptr, read_buf_ + read_pos_, n);
    read_pos_ += n;
    return static_cast<ssize_t>(n);
  }
  // An answer held back (a "100 Continue") must go out before waiting for the client.
  if (!Flush()) return -1;
  ssize_t n;
  if (size >= sizeof read_buf_) {
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  do {
    n = ::recv(sock_, read_buf_, sizeof read_buf_, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  read_len_ = static_cast<size_t>(n);
  read_pos_ = std::min(size, read_len_);
  std::memcpy(ptr, read_buf_, read_pos_);
  return static_cast<ssize_t>(read_pos_);
}

bool ConnectionStream::Fill() {
  if (Buffered()) return true;
  if (!Flush()) return false;
  ssize_t n;
  do {
    n = ::recv(sock_, read_buf_, sizeof read_buf_, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  read_pos_ = 0;
  read_len_ = static_cast<size_t>(n);
  return true;
}

bool ConnectionStream::sendAll(const char* a, size_t alen, const char* b, size_t blen) const {
  iovec iov[2] = {{const_cast<char*>(a), alen}, {const_cast<char*>(b), blen}};
  int count = 2;
  iovec* v = iov;
  if (alen == 0) {
    v = iov + 1;
    count = 1;
  }
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = v;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(sock_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= v->iov_len) {
      left -= v->iov_len;
      ++v;
      --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + left;
      v->iov_len -= left;
    }
  }
  return true;
}

bool ConnectionStream::Flush() const {
  if (failed_) return false;
  if (pending_.empty()) return true;
  bool ok = sendAll(pending_.data(), pending_.size(), nullptr, 0);
  pending_.clear();
  failed_ = !ok;
  return ok;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (failed_) return -1;
  if (pending_.empty() && isHeaderBlock(ptr, size)) {
    pending_.assign(ptr, size);
    return static_cast<ssize_t>(size);
  }
  bool ok = sendAll(pending_.data(), pending_.size(), ptr, size);
  pending_.clear();
  failed_ = !ok;
  return ok ? static_cast<ssize_t>(size) : -1;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_ip_;
  port = local_port_;
}

WorkerPool::WorkerPool(size_t workers, std::function<void()> on_saturated) : on_saturated_(std::move(on_saturated)) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
  bool saturated;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    saturated = idle_ < jobs_.size();
  }
  cv_.notify_one();
  if (saturated && on_saturated_) on_saturated_();
}

bool WorkerPool::Waiting() const {
  std::lock_guard lock(mu_);
  return jobs_.size() > idle_;
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    fn();
  }
}

TunedServer::TunedServer() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TunedServer::SetWorkers(size_t workers) {
  new_task_queue = [this, workers] {
    auto* pool = new WorkerPool(workers, [this] { ReleaseOneIdleConnection(); });
    pool_.store(pool);
    return pool;
  };
}

bool TunedServer::ReleaseOneIdleConnection() {
  std::lock_guard lock(mu_);
  for (Connection* c : connections_) {
    if (c->idle && c->answered && !c->released) {
      c->released = true;
      ::shutdown(c->sock, SHUT_RD);
      return true;
    }
  }
  return false;
}

TunedServer::~TunedServer() {
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool TunedServer::BindAndListen(const std::string& host, int port, int backlog, int& bound_port) {
  if (port == 0) {
    bound_port = bind_to_any_port(host);
    if (bound_port <= 0) return false;
  } else {
    if (!bind_to_port(host, port)) return false;
    bound_port = port;
  }
  return ::listen(svr_sock_, backlog) == 0;
}

void TunedServer::ReleaseIdleConnections() {
  releasing_ = true;
  // The counter is never read back, so the descriptor stays readable for every
  // connection that polls it from now on.
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  // Connections blocked in a read for their next request wake with the end of
  // their input; one whose request is under way keeps it.
  std::lock_guard lock(mu_);
  for (Connection* c : connections_) {
    if (c->idle) ::shutdown(c->sock, SHUT_RD);
  }
}

bool TunedServer::awaitRequest(ConnectionStream& strm, Connection& conn, int keep_alive_ms) {
  if (strm.Buffered()) return true;
  conn.idle = true;
  bool got = false;
  if (!releasing_ && !conn.answered) {
    got = awaitFirstRequest(strm, conn);
  } else if (!releasing_) {
    if (keep_alive_ms == static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000)) {
      // The usual case: the socket's read time-out is the keep-alive time-out,
      // so a plain read waits for the next request without a poll per request.
      got = strm.Fill();
    } else {
      pollfd fds[2] = {{conn.sock, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int rc;
      do {
        rc = ::poll(fds, 2, keep_alive_ms);
      } while (rc < 0 && errno == EINTR);
      got = rc > 0 && (fds[1].revents & POLLIN) == 0 && strm.Fill();
    }
  }
  conn.idle = false;
  return got && !releasing_;
}

// A connection that has sent nothing yet (a browser's preconnected socket, or
// a client that never speaks) gives its worker up as soon as other connections
// queue for one, instead of holding it for the whole read time-out. Real
// clients send their request together with the end of the handshake, so a
// connection still silent after a slice has nothing under way.
bool TunedServer::awaitFirstRequest(ConnectionStream& strm, Connection& conn) {
  constexpr int kSliceMs = 250;
  int left = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  while (left > 0 && !releasing_) {
    pollfd fds[2] = {{conn.sock, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int slice = std::min(left, kSliceMs);
    int rc;
    do {
      rc = ::poll(fds, 2, slice);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || (fds[1].revents & POLLIN) != 0) return false;
    if (rc > 0) return strm.Fill();
    left -= slice;
    WorkerPool* pool = pool_.load();
    if (pool != nullptr && pool->Waiting()) return false;
  }
  return false;
}

bool TunedServer::process_and_close_socket(socket_t sock) {
  auto ms = [](time_t s, time_t us) { return std::chrono::milliseconds(s * 1000 + us / 1000); };
  Connection conn;
  conn.sock = sock;
  {
    std::lock_guard lock(mu_);
    connections_.insert(&conn);
  }
  bool ret = false;
  {
    ConnectionStream strm(sock, ms(read_timeout_sec_, read_timeout_usec_), ms(write_timeout_sec_, write_timeout_usec_));
    std::string remote_ip, local_ip;
    int remote_port = 0, local_port = 0;
    strm.get_remote_ip_and_port(remote_ip, remote_port);
    strm.get_local_ip_and_port(local_ip, local_port);
    int keep_alive_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    for (size_t count = keep_alive_max_count_; count > 0; --count) {
      if (svr_sock_ == INVALID_SOCKET || !awaitRequest(strm, conn, keep_alive_ms)) break;
      bool closed = false;
      ret = process_request(strm, count == 1, closed, [&](httplib::Request& req) {
        req.remote_addr = remote_ip;
        req.remote_port = remote_port;
        req.local_addr = local_ip;
        req.local_port = local_port;
      });
      conn.answered = true;
      if (!strm.Flush() || !ret || closed) break;
    }
  }
  {
    std::lock_guard lock(mu_);
    connections_.erase(&conn);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace tavlo::server
