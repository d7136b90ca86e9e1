#pragma once
// Internal to src/server: the threads that answer requests. A worker gets a
// connection only once a whole request has arrived on it and gives it back
// once the answer has gone out, so the number of workers bounds the requests
// being answered at once, not the connections that are open.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavlo::server {

struct Connection;

class WorkerPool {
 public:
  using Work = std::function<void(Connection*)>;
  WorkerPool(size_t workers, Work work);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // A connection has at most one request queued or under way, so the
  // connection bound bounds the queue.
  void Enqueue(Connection* c);
  // Lets the workers finish what is queued, then joins them.
  void Shutdown();

 private:
  void run();

  Work work_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Connection*> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace tavlo::server
