/*
 * Moves connections between the event loops and the code that answers them. A loop passes a
 * connection to dispatch, which answers a quick route on the spot and queues the rest for a
 * worker. serve lets the library answer through ConnectionStream until the connection is parked,
 * queued, closed, given to a feed or left to the loop for sending; after such a hand-off it must
 * not touch the connection again, as another thread may have it. BindAndListen, Prepare, Start and
 * Wait are called in that order, and Stop lets Wait return.
 */
#include "server/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavlo::server {
namespace {

// Read from the socket into the connection's buffer this much at a time.
constexpr size_t kReadChunk = 8192;

// Set around process_request so that code running beneath it can find its connection; one per
// thread, since several threads serve at once.
thread_local Connection* serving = nullptr;

// Eleven bytes are the 7 of the prefix and the 4 of the blank line; testing the length first keeps
// both comparisons inside the buffer.
bool isHeaderBlock(const char* p, size_t n) {
  return n >= 11 && std::memcmp(p, "HTTP/1.", 7) == 0 && std::memcmp(p + n - 4, "\r\n\r\n", 4) == 0;
}

}  // namespace

ConnectionStream::ConnectionStream(Connection& c, std::optional<Waits> waits) : c_(c), waits_(waits) {}

// A hang-up or error also counts as ready, so that the following recv or send reports it. A
// time-out gives false; an interrupted poll starts over with the full time-out.
bool ConnectionStream::waitFor(short events, std::chrono::milliseconds timeout) const {
  pollfd p{c_.fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool ConnectionStream::is_readable() const {
  if (pos_ < c_.in.size()) return true;
  // On the loop nothing follows the buffered bytes. On a worker, what is held back goes out first,
  // since the client may be waiting for it.
  if (!waits_ || !Flush()) return false;
  return waitFor(POLLIN, waits_->read);
}

bool ConnectionStream::is_writable() const {
  if (!Flush()) return false;
  // On the loop a full socket is no obstacle: sendAll queues what it does not take.
  return !waits_ || waitFor(POLLOUT, waits_->write);
}

// The socket does not block: past the buffered bytes, a read waits for more
// up to the read time-out.
ssize_t ConnectionStream::receive(char* ptr, size_t size) {
  for (;;) {
    ssize_t n = ::recv(c_.fd, ptr, size, 0);
    // Zero means that the client has closed its side; it is passed on as it is.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!waits_ || !waitFor(POLLIN, waits_->read)) return -1;
  }
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (pos_ == c_.in.size()) {
    // An answer held back (a "100 Continue") must go out before waiting for the client.
    if (!Flush()) return -1;
    c_.in.clear();
    pos_ = 0;
    // A large read goes straight into the caller's memory and saves a copy; smaller ones share one
    // chunk, so that many short reads cost one recv.
    if (size >= kReadChunk) return receive(ptr, size);
    c_.in.resize(kReadChunk);
    ssize_t n = receive(c_.in.data(), kReadChunk);
    // After an end or a failure the buffer is empty again and matches pos_ at 0.
    c_.in.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) return n;
  }
  // May give less than asked: with 100 bytes left, a read of 500 returns 100.
  size_t n = std::min(size, c_.in.size() - pos_);
  std::memcpy(ptr, c_.in.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

void ConnectionStream::Settle() {
  // With "AAABB" buffered and pos_ at 3, "BB" stays as the start of the next request.
  c_.in.erase(0, pos_);
  pos_ = 0;
  // An idle connection keeps no buffer.
  if (c_.in.empty()) std::string().swap(c_.in);
}

bool ConnectionStream::sendAll(const char* a, size_t alen, const char* b, size_t blen) const {
  // On the loop, bytes queued already go first: what follows them waits too.
  if (!waits_ && !c_.out.empty()) {
    c_.out.append(a, alen);
    c_.out.append(b, blen);
    return true;
  }
  // One sendmsg takes both pieces without joining them first. iovec has no const form, hence the
  // casts; the bytes are not changed.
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
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::sendmsg(c_.fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!waits_) {
        // The rest is copied because the caller's memory is not ours after the return. True then
        // means accepted, not sent.
        for (int i = 0; i < count; ++i) c_.out.append(static_cast<const char*>(v[i].iov_base), v[i].iov_len);
        return true;
      }
      if (waitFor(POLLOUT, waits_->write)) continue;
      return false;
    }
    auto left = static_cast<size_t>(n);
    // Skips what went out whole. Of pieces of 100 and 50 bytes with 120 sent, the first is dropped
    // and the second goes on at byte 20 with 30 left. An empty second piece is dropped here too.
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
  // A failure sticks: part of the bytes may be out, and later ones would land at the wrong place
  // in the stream.
  failed_ = !ok;
  return ok;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (failed_) return -1;
  // Reported as written but held, to leave in one send with the first body bytes. If no body
  // follows, the Flush in serve sends it.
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
  ip = c_.remote_ip;
  port = c_.remote_port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  // Asked of the kernel once per connection, when the library first wants it.
  if (c_.local_port != 0) {
    ip = c_.local_ip;
    port = c_.local_port;
    return;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // A failed lookup gives an empty address and port 0, and is not remembered.
  ip.clear();
  port = 0;
  if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  AddressText(addr, ip, port);
  c_.local_ip = ip;
  c_.local_port = port;
}

TunedServer::TunedServer() = default;

TunedServer::~TunedServer() {
  // The workers go first, because serve still calls the loop of its connection.
  pool_.reset();
  loops_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool TunedServer::BindAndListen(const std::string& host, int port, int backlog, int& bound_port) {
  if (port == 0) {
    bound_port = bind_to_any_port(host);
    if (bound_port <= 0) return false;
  } else {
    if (!bind_to_port(host, port)) return false;
    bound_port = port;
  }
  if (::listen(svr_sock_, backlog) != 0) return false;
  // Kept apart from svr_sock_, which Stop invalidates while this descriptor still has to be
  // closed.
  listen_fd_ = svr_sock_;
  return true;
}

void TunedServer::Prepare(size_t loops, size_t workers, LoopLimits limits, QuickRoute quick) {
  quick_ = std::move(quick);
  shared_.limits = limits;
  pool_ = std::make_unique<WorkerPool>(workers, [this](Connection* c) { serve(c, false); });
  // Makes one loop even when asked for none. The raw pointers in shared_.loops stay valid while
  // loops_ grows, as each loop has its own allocation.
  for (size_t i = 0; i < std::max<size_t>(1, loops); ++i) {
    loops_.push_back(std::make_unique<EventLoop>(shared_, [this](Connection* c) { dispatch(c); }));
    loops_.back()->Listen(listen_fd_);
    shared_.loops.push_back(loops_.back().get());
  }
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
}

void TunedServer::Start() {
  for (auto& loop : loops_) {
    threads_.emplace_back([this, l = loop.get()] {
      if (!l->Run()) failed_ = true;
    });
  }
}

bool TunedServer::Wait() {
  // The loops end first: they are what queues connections, so the pool gets no new work from them
  // while it shuts down.
  for (auto& t : threads_) t.join();
  threads_.clear();
  pool_->Shutdown();
  ::close(listen_fd_);
  listen_fd_ = -1;
  return !failed_;
}

void TunedServer::Stop() {
  // Chunked answers of the library's own end once it sees no listening socket.
  svr_sock_ = INVALID_SOCKET;
  for (auto& loop : loops_) loop->Stop();
}

int CurrentSocket() { return serving == nullptr ? -1 : serving->fd; }

bool TunedServer::AdoptFeed(std::shared_ptr<Feed> feed) {
  if (serving == nullptr) return false;
  // Just stored here; serve passes it on after process_request has returned.
  serving->feed = std::move(feed);
  return true;
}

bool TunedServer::quick(std::string_view request) const {
  std::string_view method, path;
  // Without a quick route, or when the request's target cannot be read, the answer is no and a
  // worker takes the request.
  return quick_ && RequestTarget(request, method, path) && quick_(method, path);
}

void TunedServer::dispatch(Connection* c) {
  if (quick(c->in)) {
    serve(c, true);
  } else {
    pool_->Enqueue(c);
  }
}

void TunedServer::serve(Connection* c, bool on_loop) {
  EventLoop& loop = *c->loop;
  // 5 s and 250000 us give 5250 ms.
  auto ms = [](time_t s, time_t us) { return std::chrono::milliseconds(s * 1000 + us / 1000); };
  std::optional<ConnectionStream::Waits> waits;
  if (!on_loop) {
    waits = ConnectionStream::Waits{ms(read_timeout_sec_, read_timeout_usec_), ms(write_timeout_sec_, write_timeout_usec_)};
  }
  ConnectionStream strm(*c, waits);
  for (;;) {
    // Counted before answering: with a maximum of 100, the 100th answer is the last, and the
    // library is told so.
    bool last = ++c->answered >= keep_alive_max_count_ || loop.Stopping();
    bool closed = false;
    serving = c;
    bool ok = process_request(strm, last, closed, nullptr);
    serving = nullptr;
    bool flushed = strm.Flush();
    // Puts bytes read ahead at the front of c->in, where the scan below looks for the next
    // request.
    strm.Settle();
    if (c->feed) {
      // A feed takes the connection over whatever last and closed say; if the headers did not get
      // out, it is told and the connection closes.
      auto feed = std::move(c->feed);
      if (flushed) {
        loop.StartFeed(c, std::move(feed));
        return;
      }
      feed->Ended(Feed::End::WriteFailed);
      loop.Close(c);
      return;
    }
    // Stopping is asked again, as the stop may have come while the answer was being made.
    bool end = !flushed || !ok || closed || last || loop.Stopping();
    if (on_loop && flushed && !c->out.empty()) {
      // The loop sends the queued rest and learns from end whether to close afterwards; a request
      // read ahead stays in c->in.
      loop.Send(c, end);
      return;
    }
    if (end) {
      loop.Close(c);
      return;
    }
    // A next request sent before this answer (pipelining) is answered at once,
    // by a worker when its route may wait.
    HeadScan scan;
    // A next request that is not ready goes back to the loop with its bytes kept, so no thread is
    // held waiting for the remainder.
    if (c->in.empty() ||
        ScanRequest(c->in, scan, EventLoop::kMaxHead, EventLoop::kMaxBufferedBody) != HeadState::Ready) {
      loop.Park(c);
      return;
    }
    if (on_loop && !quick(c->in)) {
      pool_->Enqueue(c);
      return;
    }
  }
}

}  // namespace tavlo::server
