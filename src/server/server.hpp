#pragma once
// The HTTP server: our router and middleware chain over cpp-httplib's request
// parser, with an event loop that holds every connection waiting for a request
// and every event stream, so that only requests being answered take a worker;
// and a shutdown that waits for running requests only up to a bound.
//
//   server::Server srv({.port = 3000});
//   srv.Pre(server::NoCache());
//   srv.Use(server::Recover());
//   srv.Get("/health", [](server::Request&, server::Response& res) { res.Text(200, "OK"); });
//   if (auto st = srv.Start(); !st) ...;       // bound and listening once it returns
//   srv.Wait(ctx);                              // until ctx ends or serving fails
//   srv.Shutdown(std::chrono::seconds(10));
//
// Routes and middleware are added before Start (or the first Handle).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/http.hpp"
#include "server/router.hpp"
#include "utils/context.hpp"
#include "utils/error.hpp"

namespace tavlo::server {

struct Options {
  // Empty: every interface (IPv6 and IPv4).
  std::string host = "";
  // 0: a free port that the system picks (see Port()).
  int port = 3000;
  // Threads that answer requests; connections that wait for a request and
  // event streams hold none.
  size_t workers = 128;
  // Event-loop threads; 0: one per processor.
  size_t loops = 0;
  bool behind_proxy = false;
  int backlog = 1024;
  // Open connections at once; at the bound the one that has waited longest
  // for a request is closed to make room.
  size_t max_connections = 10000;
  // A new connection's wait for its first request, and each read of a body
  // that is read by the worker.
  std::chrono::seconds read_timeout{5};
  // From the first byte of a request to the end of its head: a client that
  // trickles its head in is cut off here, however often it sends a byte.
  std::chrono::milliseconds head_timeout{5000};
  // The deadline of each write to a client, event streams included.
  std::chrono::seconds write_timeout{5};
  std::chrono::seconds keep_alive_timeout{5};
  size_t keep_alive_max = 1000;
  size_t max_body = 32u << 20;
};

// What a Range header asks of a body of the given size. Anything but one
// "bytes=" range that parses is ignored (the whole body is sent); a range that
// starts past the end is unsatisfiable (416).
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  size_t start = 0;
  size_t length = 0;
};
ByteRange ResolveRange(std::string_view header, size_t size);

// The worker count from the environment variable TAVLO_HTTP_WORKERS; the
// default when it is unset, and (with a warning) when it is not a whole number
// from 1 to 4096.
size_t WorkersFromEnvironment(size_t fallback = 128);

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Steps before routing (after the trailing-slash removal) and after it.
  void Pre(Middleware m);
  void Use(Middleware m);
  void Add(std::string method, std::string pattern, Handler handler, std::vector<Middleware> middleware = {},
           Runs runs = Runs::OnWorker);
  void Get(std::string pattern, Handler handler, std::vector<Middleware> middleware = {}, Runs runs = Runs::OnWorker);
  void Post(std::string pattern, Handler handler, std::vector<Middleware> middleware = {});

  // Runs one request through the whole chain without a socket.
  void Handle(Request& req, Response& res);

  // Binds and listens, then accepts on a thread of its own. The error says why
  // the port could not be had ("listen tcp :3000: Address already in use").
  Status Start();
  // The port being listened on.
  int Port() const;
  // Blocks until the context ends (an ok result) or serving stops by itself
  // (its error).
  Status Wait(const utils::Context& ctx);
  // Stops accepting, ends event streams, and waits for running requests for at
  // most the bound. False when requests were still running at the bound; the
  // server is then left to the process's exit.
  bool Shutdown(std::chrono::milliseconds bound);
  // Ends when Shutdown begins; streaming producers watch it.
  const utils::Context& Stopping() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::server
