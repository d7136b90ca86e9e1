#pragma once
// Internal to src/server: answering the requests of one connection on a
// worker, with cpp-httplib's request parser. The event loop hands a worker a
// connection whose request has arrived whole; the worker reads it from the
// bytes the loop has buffered, sends the header block together with the first
// body bytes, and gives the connection back to the loop to wait for the next
// request (or to feed an event stream).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/event_loop.hpp"
#include "server/worker_pool.hpp"

namespace tavlo::server {

// The socket of the connection this worker thread serves; -1 outside one.
int CurrentSocket();

// The library's view of a connection while a request is answered on it.
// Reads come from what the loop buffered first. On a worker, reads past it and
// writes the socket does not take at once wait up to the read or write
// time-out; on the loop nothing waits: there are no reads past the buffered
// request, and what the socket does not take is kept for the loop to send.
class ConnectionStream : public httplib::Stream {
 public:
  // Waiting time-outs, or none to answer on the loop.
  struct Waits {
    std::chrono::milliseconds read;
    std::chrono::milliseconds write;
  };
  ConnectionStream(Connection& c, std::optional<Waits> waits);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return c_.fd; }

  // Sends what is held back; false when the connection failed.
  bool Flush() const;
  // Drops the bytes the requests so far have taken, keeping any that were
  // read ahead.
  void Settle();

 private:
  bool waitFor(short events, std::chrono::milliseconds timeout) const;
  ssize_t receive(char* ptr, size_t size);
  bool sendAll(const char* a, size_t alen, const char* b, size_t blen) const;

  Connection& c_;
  std::optional<Waits> waits_;
  size_t pos_ = 0;  // bytes of c_.in already read
  // A response's header block waits here for the first body bytes.
  mutable std::string pending_;
  mutable bool failed_ = false;
};

// cpp-httplib's server with our own listening, event loop and workers.
class TunedServer : public httplib::Server {
 public:
  TunedServer();
  ~TunedServer() override;

  // cpp-httplib's own listen() uses a backlog of 5, which stalls bursts of new
  // connections: this binds, then listens again with the backlog we want.
  bool BindAndListen(const std::string& host, int port, int backlog, int& bound_port);
  // Whether a request for the method and path may be answered on the event
  // loop: its handler never waits (on files, locks held long, other servers).
  using QuickRoute = std::function<bool(std::string_view method, std::string_view path)>;
  // Makes the loops and the workers; call once, after binding.
  void Prepare(size_t loops, size_t workers, LoopLimits limits, QuickRoute quick);
  // Starts the loop threads.
  void Start();
  // Returns once Stop has been called and the last connection has closed;
  // false when a loop failed.
  bool Wait();
  void Stop();

  // Called by an answer's content provider on the worker: the connection
  // that answer goes out on becomes the feed's once its headers are out.
  // False when no connection is being served on this thread.
  static bool AdoptFeed(std::shared_ptr<Feed> feed);

 private:
  void dispatch(Connection* c);
  // Answers the requests on the connection until it must wait for the client;
  // on a worker, or on the connection's loop.
  void serve(Connection* c, bool on_loop);
  bool quick(std::string_view request) const;

  LoopShared shared_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::unique_ptr<WorkerPool> pool_;
  QuickRoute quick_;
  std::vector<std::thread> threads_;
  std::atomic<bool> failed_{false};
  int listen_fd_ = -1;
};

}  // namespace tavlo::server
