#pragma once
// Internal to src/server: the event loops that hold every connection that is
// not being answered by a worker. A loop accepts connections, reads request
// heads as they arrive (however slowly), answers requests for routes that
// never wait itself, hands a worker only a connection whose request is whole,
// takes connections back to wait for their next request, and feeds event
// streams with non-blocking writes. A few loop threads serve them all, so
// idle keep-alive connections, clients that trickle their heads in and open
// event streams cost no worker each.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/http.hpp"
#include "server/request_head.hpp"

namespace tavlo::server {

using LoopClock = std::chrono::steady_clock;
class EventLoop;

// The address as text and the port; an IPv4 peer of a dual-stack socket shows
// as itself, not as ::ffff:a.b.c.d.
void AddressText(const sockaddr_storage& addr, std::string& ip, int& port);

struct Connection {
  enum class State : uint8_t {
    Waiting,  // the loop's: for the rest of a request
    Busy,     // being answered, by a worker or by the loop itself
    Sending,  // the loop's: the rest of an answer goes out, then it waits again
    Feeding,  // the loop's: an event stream
    Closed,
  };

  Connection(int fd, EventLoop* loop, uint64_t id) : fd(fd), loop(loop), id(id) {}
  int fd;
  EventLoop* loop;
  uint64_t id;  // unique for the life of the server
  std::atomic<State> state{State::Waiting};
  bool registered = false;  // in the loop's epoll set
  std::string remote_ip;
  int remote_port = 0;
  std::string local_ip;
  int local_port = 0;
  // Bytes read and not yet taken by a request.
  std::string in;
  HeadScan scan;
  // While waiting: the time it began (other loops read it to choose whom
  // to close at the connection bound) and when it ends.
  std::atomic<LoopClock::rep> since{0};
  // Chosen to make room at the connection bound; not chosen twice.
  std::atomic<bool> evicting{false};
  LoopClock::time_point deadline;
  size_t answered = 0;
  // Bytes the client has not taken yet (of an answer, or of a stream), and
  // the time by which it must have.
  std::string out;
  size_t out_sent = 0;
  LoopClock::time_point write_by;
  bool close_after = false;  // once out has gone
  // While feeding.
  std::shared_ptr<Feed> feed;
  bool want_write = false;
  LoopClock::time_point next_tick;
};

struct LoopLimits {
  // A new connection's wait for the first byte of its first request.
  std::chrono::milliseconds first_request{5000};
  // An answered connection's wait for the first byte of its next request.
  std::chrono::milliseconds keep_alive{5000};
  // From the first byte of a request to its whole head (and small body).
  std::chrono::milliseconds head{5000};
  // For the rest of an answer the loop sends.
  std::chrono::milliseconds write{5000};
  // Open connections, all loops together.
  size_t max_connections = 10000;
};

// What the loops share: their limits, the count of open connections, and
// each other, to make room at the connection bound wherever it can be made.
struct LoopShared {
  LoopLimits limits;
  std::atomic<size_t> open{0};
  std::atomic<uint64_t> next_id{1};
  std::vector<EventLoop*> loops;
};

class EventLoop {
 public:
  // Browsers send heads of 1-2 KB; a head past this is not one of ours.
  static constexpr size_t kMaxHead = 32 * 1024;
  // The pages' form posts (history entries, client data) are a few KB.
  static constexpr size_t kMaxBufferedBody = 1 << 20;
  // A stream client that lets this much pile up has stopped reading.
  static constexpr size_t kMaxFeedBacklog = 256 * 1024;

  // Called on the loop's thread with a connection whose request is whole
  // (state Busy): it answers it there or hands it to a worker.
  using Dispatch = std::function<void(Connection*)>;
  EventLoop(LoopShared& shared, Dispatch dispatch);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Accepts on the listening socket too (shared with the other loops, each
  // connection taken by one of them). The caller closes it after Run.
  void Listen(int fd);
  // Runs on the calling thread until Stop has been called and every one of
  // its connections is gone; false when the loop itself failed.
  bool Run();
  // Begins the end: no new connections, waiting ones closed, streams ended,
  // connections being answered closed once their answer is out.
  void Stop();
  bool Stopping() const { return stopping_.load(); }

  // From whoever has answered on the connection (a worker, or the loop):
  // wait for its next request,
  void Park(Connection* c);
  // end it,
  void Close(Connection* c);
  // or feed the event stream whose headers have gone out.
  void StartFeed(Connection* c, std::shared_ptr<Feed> feed);
  // From the loop's own answer: send the rest of it (c->out), then wait for
  // the next request or, with close_after, end the connection.
  void Send(Connection* c, bool close_after);

 private:
  bool onLoopThread() const { return std::this_thread::get_id() == thread_; }
  void wake();
  void acceptAll(LoopClock::time_point now);
  void admit(int fd, const void* addr, LoopClock::time_point now);
  bool evictOne();
  // The connection of this loop that has waited longest and is not being
  // closed already, with its id and start.
  Connection* oldestWaiting(uint64_t& id, LoopClock::rep& since);
  // Asks the loop to close the connection if it still waits.
  void evict(Connection* c, uint64_t id);
  void takeEvictions();
  void onWaiting(Connection* c, LoopClock::time_point now);
  void takeRequest(Connection* c, LoopClock::time_point now);
  void onSending(Connection* c, LoopClock::time_point now);
  void onFeeding(Connection* c, uint32_t events, LoopClock::time_point now);
  void takeHandoffs(LoopClock::time_point now);
  void scan(LoopClock::time_point now);
  void tick(Connection* c, LoopClock::time_point now);
  void flushFeed(Connection* c, LoopClock::time_point now);
  void endFeed(Connection* c, Feed::End why);
  bool arm(Connection* c, uint32_t events);
  // Closes a connection the loop holds; freed after the current batch of
  // events, which may still name it.
  void closeLater(Connection* c);
  void forget(Connection* c);
  void reply(Connection* c, std::string_view status);
  void setListening(bool on);

  LoopShared& shared_;
  Dispatch dispatch_;
  int epoll_fd_;
  int wake_fd_;
  int listen_fd_ = -1;
  bool listening_ = false;
  LoopClock::time_point resume_accept_{};
  std::atomic<bool> stopping_{false};
  std::thread::id thread_;

  // Every open connection of this loop; workers remove the ones they close.
  std::mutex mu_;
  std::unordered_set<Connection*> conns_;

  std::mutex handoff_mu_;
  std::vector<Connection*> handoffs_;
  std::vector<std::pair<Connection*, uint64_t>> evictions_;

  std::vector<std::unique_ptr<Connection>> graveyard_;
  std::vector<Connection*> expired_;
  std::vector<Connection*> due_;
};

}  // namespace tavlo::server
