#pragma once
// Internal to src/server: the connection loop under cpp-httplib's request
// parser. The library's own loop polls before every read and write and asks the
// kernel for both addresses on every request (eleven system calls for one
// small answer); this one waits once per request, reads through a buffer and
// sends the header block together with the first body bytes, and lets idle
// keep-alive connections go at once when the server stops.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tavlo::server {

class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int sock, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout);
  ~ConnectionStream() override;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

  // Sends what is held back; false when the connection failed.
  bool Flush() const;
  // Whether bytes of a next request were read already.
  bool Buffered() const { return read_pos_ < read_len_; }
  // Waits for the first bytes of the next request (up to the read time-out);
  // false when the connection closed, failed or stayed silent.
  bool Fill();

 private:
  bool waitFor(short events, std::chrono::milliseconds timeout) const;
  bool sendAll(const char* a, size_t alen, const char* b, size_t blen) const;

  int sock_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  std::string remote_ip_;
  int remote_port_ = 0;
  std::string local_ip_;
  int local_port_ = 0;
  char read_buf_[8192];
  size_t read_pos_ = 0;
  size_t read_len_ = 0;
  // A response's header block waits here for the first body bytes.
  mutable std::string pending_;
  mutable bool failed_ = false;
};

// The worker pool. Each connection holds a worker for its whole life, so when
// a new connection finds every worker busy, the pool asks for one connection
// that only waits for a next request to be let go, and the newcomer does not
// wait out someone else's keep-alive time.
class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t workers, std::function<void()> on_saturated);
  ~WorkerPool() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;
  // Whether more connections are queued than workers are free to take them.
  bool Waiting() const;

 private:
  void work();

  std::function<void()> on_saturated_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class TunedServer : public httplib::Server {
 public:
  TunedServer();
  ~TunedServer() override;

  // Sizes the worker pool; call before listening.
  void SetWorkers(size_t workers);

  // cpp-httplib's own listen() uses a backlog of 5, which stalls bursts of new
  // connections: this binds, then listens again with the backlog we want.
  bool BindAndListen(const std::string& host, int port, int backlog, int& bound_port);
  // Ends every connection that waits for its next request (after stop()).
  void ReleaseIdleConnections();
  // Ends one connection that has been answered and waits for a next request;
  // false when there is none.
  bool ReleaseOneIdleConnection();

 private:
  struct Connection {
    int sock;
    std::atomic<bool> idle{true};
    std::atomic<bool> answered{false};
    bool released = false;  // guarded by mu_
  };
  bool process_and_close_socket(socket_t sock) override;
  // Waits for the next request; false when the connection should end.
  bool awaitRequest(ConnectionStream& strm, Connection& conn, int keep_alive_ms);
  bool awaitFirstRequest(ConnectionStream& strm, Connection& conn);

  int stop_fd_;
  // The pool of the running listen, made by new_task_queue; its workers are
  // the only callers of awaitRequest, so it outlives every use.
  std::atomic<WorkerPool*> pool_{nullptr};
  std::mutex mu_;
  std::unordered_set<Connection*> connections_;  // guarded by mu_
  std::atomic<bool> releasing_{false};
};

}  // namespace tavlo::server
