/*
 * Connects cpp-httplib to the program's own router and middleware: each library request is copied
 * into a Request, run through one composed handler chain, and the Response is written back as a
 * body, a file span, a stream or a pushed feed. The chain is composed once, by Start or by the
 * first Handle, so Pre, Use and Add must come before either; later additions have no effect. Start
 * binds the port and leaves a thread waiting on the library, and Wait, Shutdown and the destructor
 * learn of its end through flags guarded by one mutex. All of this state sits in Impl, which the
 * library's callbacks refer to and which must therefore outlive them.
 */
#include "server/server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "server/client_watch.hpp"
#include "server/connection.hpp"
#include "server/middleware.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"

namespace tavlo::server {
namespace {

// The results are not checked: on an IPv4 socket the second option fails, which changes nothing
// there.
void socketOptions(int sock) {
  int yes = 1;
  int no = 0;
  // Reuse of an address in TIME_WAIT only: never SO_REUSEPORT, which would let
  // a second server share the port silently.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // One socket for IPv6 and IPv4 when bound to "::".
  setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

// Compares only the first 19 characters, the length of "multipart/form-data", because a boundary
// parameter follows them.
bool isMultipart(std::string_view content_type) {
  return content_type.size() >= 19 && EqualsIgnoreCase(content_type.substr(0, 19), "multipart/form-data");
}

bool isUrlencoded(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole text;
  // "application/x-www-form-urlencoded; charset=UTF-8" loses its parameter here.
  auto base = content_type.substr(0, content_type.find(';'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return EqualsIgnoreCase(base, "application/x-www-form-urlencoded");
}

// Accepts digits only. from_chars takes no sign or leading blank for an unsigned type, a rest such
// as the "a" in "12a" leaves end short of the text's end, and a value too large for size_t sets
// ec.
std::optional<size_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// What a stream producer writes through. A failed write sticks: every later Write returns false
// without touching the sink. It holds references only, so it must not outlive the provider call
// that made it.
class SinkWriter : public StreamWriter {
 public:
  SinkWriter(httplib::DataSink& sink, const utils::Context& ctx) : sink_(sink), ctx_(ctx) {}
  bool Write(std::string_view data) override {
    if (failed_) return false;
    // An empty write sends nothing and only tells whether the client can still be written to.
    if (data.empty()) return Alive();
    if (!sink_.write(data.data(), data.size())) failed_ = true;
    return !failed_;
  }
  bool Alive() const override { return !failed_ && sink_.is_writable(); }
  const utils::Context& Context() const override { return ctx_; }
  bool failed() const { return failed_; }

 private:
  httplib::DataSink& sink_;
  const utils::Context& ctx_;
  bool failed_ = false;
};

// Wraps from the last step to the first, so that the first in the list ends up outermost: {A, B}
// around H runs as A(B(H)). A step that does not call its next ends the request there. Steps are
// copied in, so the result does not depend on the list.
Handler compose(const std::vector<Middleware>& chain, Handler last) {
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    last = [m = *it, next = std::move(last)](Request& req, Response& res) { m(req, res, next); };
  }
  return last;
}

void logProviderFailure(const char* what) { log::Error("Writing response failed", {{"error", what}}); }

// Descriptors the process keeps for what is not a client connection: calls to
// the photo server, files, the loops' own.
constexpr size_t kReservedDescriptors = 256;

// The connections the descriptor limit leaves room for, so that the bound
// makes room by closing a waiting connection before accepting fails.
size_t descriptorsForConnections() {
  rlimit lim{};
  // With no limit to go by, SIZE_MAX lets the configured maximum decide in Start.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t n = static_cast<size_t>(lim.rlim_cur);
  // A limit of 1024 leaves 1024 - 256 = 768 connections. At 512 or less half is taken instead, so
  // 400 gives 200 and the subtraction can't wrap.
  return n > 2 * kReservedDescriptors ? n - kReservedDescriptors : n / 2;
}

}  // namespace

// Turns a Range header into a start and a length. A header it can't read, or doesn't serve, yields
// the whole content, as if none had been sent; Unsatisfiable is kept for readable ranges that
// cover no byte. For 1000 bytes, "bytes=0-99" gives start 0 and length 100, "bytes=900-5000" gives
// start 900 and length 100, and "bytes=1000-" is unsatisfiable.
ByteRange ResolveRange(std::string_view header, size_t size) {
  ByteRange whole;
  whole.length = size;
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  if (header.size() < 6 || !EqualsIgnoreCase(header.substr(0, 6), "bytes=")) return whole;
  std::string_view spec = header.substr(6);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  // Several ranges would need a multipart answer, which is not built here; the client gets
  // everything.
  if (spec.find(',') != std::string_view::npos) return whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  ByteRange out;
  out.kind = ByteRange::Kind::Part;
  // The suffix form asks for the last bytes: "bytes=-200" of 1000 gives start 800 and length 200.
  // A suffix longer than the content is cut to its size, so start can't go below 0.
  if (dash == 0) {
    auto suffix = parseNumber(spec.substr(1));
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return ByteRange{ByteRange::Kind::Unsatisfiable, 0, 0};
    out.length = std::min(*suffix, size);
    out.start = size - out.length;
    return out;
  }
  auto first = parseNumber(spec.substr(0, dash));
  if (!first) return whole;
  std::string_view last_text = spec.substr(dash + 1);
  // Guards against size - 1 wrapping for empty content; the check against size further down then
  // refuses any first position.
  size_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = parseNumber(last_text);
    // An end before the start ("5-3") makes the header invalid rather than unsatisfiable, so it is
    // ignored.
    if (!l || *l < *first) return whole;
    last = std::min(*l, last);
  }
  // Past this check first lies below size and not above last, so the length below is at least 1.
  if (*first >= size) return ByteRange{ByteRange::Kind::Unsatisfiable, 0, 0};
  out.start = *first;
  out.length = last - *first + 1;
  return out;
}

// Unset and empty both mean the fallback without a word; anything but a plain number from 1 to
// 4096 means the fallback with a warning.
size_t WorkersFromEnvironment(size_t fallback) {
  const char* env = std::getenv("TAVLO_HTTP_WORKERS");
  if (env == nullptr || *env == '\0') return fallback;
  auto n = parseNumber(env);
  if (!n || *n < 1 || *n > 4096) {
    log::Warn("Invalid TAVLO_HTTP_WORKERS, using the default", {{"value", env}, {"default", fallback}});
    return fallback;
  }
  return *n;
}

struct Server::Impl {
  Options options;
  Router router;
  // Steps around the routing itself: they run before a route is looked up, and for unmatched paths
  // too.
  std::vector<Middleware> pre;
  // Steps that run after the lookup, ahead of the route's own; the 404 and 405 answers pass
  // through them as well.
  std::vector<Middleware> use;

  std::once_flag frozen;
  Handler entry;  // the whole chain, composed once
  // The routes with their chains already folded into the handlers. Set by freeze, which Start
  // calls before any loop can ask onLoop.
  std::shared_ptr<Router> composed;

  // Whether the request's route runs on the event loop. The path is as it was
  // sent: one with escapes is left to a worker rather than decoded twice.
  bool onLoop(std::string_view method, std::string_view path) const {
    if ((method != "GET" && method != "HEAD") || path.find('%') != std::string_view::npos) return false;
    // The same trimming as in handle, so that the loop's decision and the later dispatch find the
    // same route.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    RouteMatch m = composed->Find(method, path);
    // A path without a route goes to a worker, which then answers 404 or 405.
    return m.route != nullptr && m.route->runs == Runs::OnLoop;
  }

  TunedServer http;
  int port = 0;
  // Cancelled by Shutdown. Stream producers see it as their context, and each request's client
  // watch is given it too.
  utils::Context stopping;
  ClientWatch clients;

  std::thread loop;
  // Guards loop_done and loop_failed, which the waiting thread sets and Wait, Shutdown and the
  // destructor read.
  std::mutex mu;
  std::condition_variable cv;
  bool loop_done = false;
  bool loop_failed = false;

  // Called by both Start and handle, so that requests can be handled without a listening server.
  // Concurrent first callers wait in call_once until the chain is complete.
  void freeze() {
    std::call_once(frozen, [this] {
      auto routes = std::make_shared<Router>();
      for (const auto& r : router.Routes()) {
        std::vector<Middleware> chain = use;
        chain.insert(chain.end(), r.middleware.begin(), r.middleware.end());
        // The middleware list is passed on empty because the steps are now inside the handler;
        // dispatch calls the handler alone.
        routes->Add(r.method, r.pattern, compose(chain, r.handler), {}, r.runs);
      }
      composed = routes;
      Handler not_found = compose(use, [](Request&, Response& res) { res.Text(404, "Not Found"); });
      Handler not_allowed = compose(use, [](Request&, Response& res) { res.Text(405, "Method Not Allowed"); });
      // Holds its own share of the routes, so the pointer in a RouteMatch stays valid while the
      // request runs.
      Handler dispatch = [routes, not_found, not_allowed](Request& req, Response& res) {
        RouteMatch m = routes->Find(req.method, req.path);
        if (m.route != nullptr) {
          // Set before the handler's chain starts, so the Use steps can read the pattern. A Pre
          // step sees it only once its next has returned.
          req.route = m.route->pattern;
          req.params = std::move(m.params);
          m.route->handler(req, res);
          return;
        }
        if (!m.allowed.empty()) {
          std::string allow;
          // Find has sorted the methods and dropped duplicates, giving for example "GET, POST".
          for (const auto& a : m.allowed) allow += (allow.empty() ? "" : ", ") + a;
          res.SetHeader("Allow", allow);
          not_allowed(req, res);
          return;
        }
        not_found(req, res);
      };
      entry = compose(pre, std::move(dispatch));
    });
  }

  void handle(Request& req, Response& res) {
    freeze();
    // One trailing slash is dropped, so "/a/" is served by the route "/a"; "/" itself stays.
    if (req.path.size() > 1 && req.path.back() == '/') {
      req.path.pop_back();
      // The target is kept in step with the path: in "/a/?x=1" the query starts at 3 and the slash
      // at 2 is erased, leaving "/a?x=1". Without a query, min turns npos into the target's
      // length.
      size_t end = std::min(req.target.find('?'), req.target.size());
      if (end > 1 && req.target[end - 1] == '/') req.target.erase(end - 1, 1);
    }
    entry(req, res);
  }

  Request toRequest(const httplib::Request& h) const {
    Request req;
    req.method = h.method;
    req.path = h.path.empty() ? "/" : h.path;
    req.target = h.target;
    req.version = h.version;
    // Repeated headers are added one by one. This must come before the client address is worked
    // out, which reads X-Forwarded-For from the copy.
    for (const auto& [k, v] : h.headers) req.headers.Add(k, v);
    req.remote_addr = h.remote_addr;
    req.remote_port = h.remote_port;
    req.client_ip = ClientAddress(h.remote_addr, req.headers.All("X-Forwarded-For"), options.behind_proxy);
    req.query = utils::ParseQuery(req.RawQuery());
    return req;
  }

  // Fills body, form and files from whichever source the request has. A failed read does not stop
  // the request: form_error is set and the chain still runs, with whatever had arrived by then.
  void readBody(Request& req, const httplib::Request& h, const httplib::ContentReader* reader) {
    std::string content_type = req.Header("Content-Type");
    if (reader == nullptr) {
      req.body = h.body;
    } else if (isMultipart(content_type)) {
      // The first callback opens a part and the second appends to the latest one, so a part's
      // header has to come before its data.
      bool ok = (*reader)(
          [&](const httplib::MultipartFormData& part) {
            req.files.push_back(UploadedFile{part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            req.files.back().content.append(data, n);
            return true;
          });
      if (!ok) req.form_error = "reading multipart form";
      std::vector<UploadedFile> files;
      for (auto& part : req.files) {
        // A part without a file name is an ordinary form field; only the others stay in files.
        if (part.filename.empty()) {
          req.form.Add(part.field, std::move(part.content));
        } else {
          files.push_back(std::move(part));
        }
      }
      req.files = std::move(files);
      // Multipart content never goes into req.body, so there is nothing left to parse as a
      // urlencoded form.
      return;
    } else {
      bool ok = (*reader)([&](const char* data, size_t n) {
        req.body.append(data, n);
        return true;
      });
      if (!ok) req.form_error = "reading request body";
    }
    if (isUrlencoded(content_type)) {
      // A pair with a broken escape is passed over, as in a query: the rest of
      // the form, the access password with it, still counts.
      req.form = utils::ParseQuery(req.body);
    }
  }

  void serve(const httplib::Request& h, httplib::Response& out, const httplib::ContentReader* reader) {
    // Compression and byte ranges are ours: without these cpp-httplib would
    // compress by content type (brotli first) and answer unsatisfiable ranges
    // of sized bodies with 206. The request object is the library's own
    // non-const local, so changing it here is sound.
    Request req = toRequest(h);
    // The copy in req was taken first, so our own steps still see Accept-Encoding and applyRange
    // still sees Range.
    auto& library_request = const_cast<httplib::Request&>(h);
    library_request.headers.erase("Accept-Encoding");
    library_request.ranges.clear();
    readBody(req, h, reader);
    // The client is watched only from the moment a handler asks for its context.
    ClientWatch::Scope client(clients, CurrentSocket(), stopping);
    req.client_context = [&client] { return client.Context(); };
    Response res;
    handle(req, res);
    // The function refers to client, a local of this call, so it is dropped as soon as the
    // handlers are done with it.
    req.client_context = nullptr;
    write(req, std::move(res), out);
  }

  void write(const Request& req, Response res, httplib::Response& out) {
    // The library frames the answer itself, from the body or the provider. The copy loop below
    // adds headers rather than replacing them, so a handler's value would stand beside the
    // library's.
    res.headers.Del("Content-Length");
    res.headers.Del("Transfer-Encoding");
    std::string content_type = res.Header("Content-Type");
    out.status = res.status;
    switch (res.mode()) {
      case Response::Mode::Body:
        out.body = std::move(res.body);
        break;
      case Response::Mode::Bytes:
        writeBytes(req, res, out, res.bytes());
        break;
      case Response::Mode::File:
        writeFile(req, res, out, content_type);
        break;
      case Response::Mode::Stream:
        writeStream(res.producer(), out, content_type);
        break;
      case Response::Mode::Push:
        writePush(res.feed(), out, content_type);
        break;
      case Response::Mode::Pieces:
        writePieces(res, out, content_type);
        break;
    }
    // The content providers have set Content-Type already.
    bool typed = out.has_header("Content-Type");
    // Copied last, because the writers above may still add Content-Range or turn the response into
    // a 404 or 416.
    for (const auto& [name, values] : res.headers.items) {
      if (typed && EqualsIgnoreCase(name, "Content-Type")) continue;
      for (const auto& v : values) out.headers.emplace(name, v);
    }
  }

  // Fills in status and headers for a ranged answer; false when there is nothing to send.
  static bool applyRange(const Request& req, Response& res, size_t size, ByteRange& range) {
    res.SetHeader("Accept-Ranges", "bytes");
    // Only a 200 answer is cut to a range; an error body or any other status goes out whole.
    range = res.status == 200 ? ResolveRange(req.Header("Range"), size) : ByteRange{ByteRange::Kind::Whole, 0, size};
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      res.Text(416, "Range Not Satisfiable");
      return false;
    }
    if (range.kind == ByteRange::Kind::Part) {
      res.status = 206;
      // The end position is inclusive: start 0 and length 100 of 1000 bytes read "bytes
      // 0-99/1000".
      res.SetHeader("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size));
    }
    return true;
  }

  void writeBytes(const Request& req, Response& res, httplib::Response& out, std::string_view data) {
    ByteRange range;
    if (!applyRange(req, res, data.size(), range)) {
      out.status = res.status;
      out.body = std::move(res.body);
      return;
    }
    out.status = res.status;
    // A copy, so that the header block and the bytes leave in one send.
    out.body.assign(data.substr(range.start, range.length));
  }

  void writeFile(const Request& req, Response& res, httplib::Response& out, const std::string& content_type) {
    // Shared because the provider reads the file after this function has returned.
    auto file = std::make_shared<utils::FileHandle>(::open(res.file().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The checks use the open descriptor, not the path, so type and size belong to the very file
    // that will be read. A directory counts as not found.
    if (file->fd() < 0 || ::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
      res.Text(404, "Not Found");
      out.status = 404;
      out.body = std::move(res.body);
      return;
    }
    ByteRange range;
    if (!applyRange(req, res, static_cast<size_t>(st.st_size), range)) {
      out.status = res.status;
      out.body = std::move(res.body);
      return;
    }
    out.status = res.status;
    // An empty file needs no provider; status and headers are enough.
    if (range.length == 0) return;
    sendPieces(out, content_type, std::move(file), {FilePiece{"", range.start, range.length}});
  }

  static void writePieces(const Response& res, httplib::Response& out, const std::string& content_type) {
    sendPieces(out, content_type, res.file_handle(), res.pieces());
  }

  // Texts and spans of the file, one after the other, read as the client takes them.
  static void sendPieces(httplib::Response& out, const std::string& content_type,
                         std::shared_ptr<const utils::FileHandle> file, std::vector<FilePiece> list) {
    auto pieces = std::make_shared<const std::vector<FilePiece>>(std::move(list));
    size_t total = 0;
    // The total is announced to the client, so the provider must deliver exactly this many bytes
    // or break off.
    for (const auto& p : *pieces) total += p.text.size() + p.length;
    if (total == 0 || !file) return;
    // Offset counts over all pieces laid end to end. One call writes everything from there on,
    // whatever length the library asks for. With a piece of 10 text bytes and 100 file bytes from
    // position 500, offset 40 skips the text and reads from 500 + 30 = 530.
    out.set_content_provider(total, content_type, [file, pieces](size_t offset, size_t, httplib::DataSink& sink) {
      try {
        std::string buf;
        size_t at = 0;
        for (const auto& p : *pieces) {
          const size_t end = at + p.text.size() + p.length;
          // This piece was sent in full by an earlier call.
          if (offset >= end) {
            at = end;
            continue;
          }
          if (offset < at + p.text.size()) {
            const size_t from = offset - at;
            if (!sink.write(p.text.data() + from, p.text.size() - from)) return false;
            offset = at + p.text.size();
          }
          // Allocated at most once per call, and not at all when the pieces hold only text.
          if (buf.empty() && p.length > 0) buf.resize(256 * 1024);
          while (offset < end) {
            // Can't go below zero: offset is already past this piece's text.
            const size_t within = offset - at - p.text.size();
            const size_t want = std::min<size_t>(buf.size(), p.length - within);
            // pread leaves the descriptor's own position alone, so answers that share one handle
            // don't disturb each other.
            ssize_t n = ::pread(file->fd(), buf.data(), want, static_cast<off_t>(p.offset + within));
            // Zero means the file is now shorter than the length already announced; the answer can
            // only be broken off.
            if (n <= 0) return false;
            if (!sink.write(buf.data(), static_cast<size_t>(n))) return false;
            offset += static_cast<size_t>(n);
          }
          at = end;
        }
        return true;
      } catch (const std::exception& e) {
        // The headers may be gone by now, so an exception can no longer become a 500: it is logged
        // and the answer ends incomplete.
        logProviderFailure(e.what());
      } catch (...) {
        logProviderFailure("unknown exception");
      }
      return false;
    });
  }

  // The first step of a feed goes out with the headers; then the connection
  // is the event loop's, and the library must not end the answer itself.
  void writePush(std::shared_ptr<Feed> feed, httplib::Response& out, const std::string& content_type) {
    out.set_chunked_content_provider(content_type, [feed = std::move(feed)](size_t, httplib::DataSink& sink) {
      std::optional<std::string> first;
      try {
        first = feed->Next();
      } catch (const std::exception& e) {
        logProviderFailure(e.what());
      } catch (...) {
        logProviderFailure("unknown exception");
      }
      // No step means the feed is over, or that Next threw above; either way the answer is closed
      // properly.
      if (!first) {
        feed->Ended(Feed::End::Done);
        sink.done();
        return true;
      }
      // An empty step means nothing to send yet, so it is not written and the feed goes on to the
      // loop.
      if (!first->empty() && !sink.write(first->data(), first->size())) {
        feed->Ended(Feed::End::WriteFailed);
        return false;
      }
      // On success the false returned below reports no failure: it makes the library leave without
      // writing the closing chunk. Wherever the feed is not adopted, Ended is called here, once.
      if (!TunedServer::AdoptFeed(feed)) {
        feed->Ended(Feed::End::ServerStopping);
        sink.done();
        return true;
      }
      return false;
    });
  }

  void writeStream(StreamProducer producer, httplib::Response& out, const std::string& content_type) {
    // Copied into the provider, which then needs neither this object nor its lifetime; the writer
    // refers to that copy.
    utils::Context ctx = stopping;
    out.set_chunked_content_provider(content_type, [producer = std::move(producer), ctx](size_t, httplib::DataSink& sink) {
      SinkWriter w(sink, ctx);
      try {
        // The producer writes the whole stream within this one call, keeping the thread until it
        // returns.
        producer(w);
      } catch (const std::exception& e) {
        logProviderFailure(e.what());
        // Leaving without sink.done() omits the final chunk, so the client can tell a cut stream
        // from a finished one.
        return false;
      } catch (...) {
        logProviderFailure("unknown exception");
        return false;
      }
      if (w.failed()) return false;
      sink.done();
      return true;
    });
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Server::~Server() {
  // Not joinable means Start never got as far as the thread, or Shutdown has already joined it.
  if (!impl_->loop.joinable()) return;
  bool done;
  {
    std::lock_guard lock(impl_->mu);
    done = impl_->loop_done;
  }
  if (done) {
    impl_->loop.join();
    return;
  }
  // Requests still run past the shutdown bound: the accept thread and the
  // library's workers still use this state, so it is left to the process's exit.
  impl_->loop.detach();
  (void)impl_.release();
}

void Server::Pre(Middleware m) { impl_->pre.push_back(std::move(m)); }
void Server::Use(Middleware m) { impl_->use.push_back(std::move(m)); }
void Server::Add(std::string method, std::string pattern, Handler handler, std::vector<Middleware> middleware,
                 Runs runs) {
  impl_->router.Add(std::move(method), std::move(pattern), std::move(handler), std::move(middleware), runs);
}
void Server::Get(std::string pattern, Handler handler, std::vector<Middleware> middleware, Runs runs) {
  Add("GET", std::move(pattern), std::move(handler), std::move(middleware), runs);
}
void Server::Post(std::string pattern, Handler handler, std::vector<Middleware> middleware) {
  Add("POST", std::move(pattern), std::move(handler), std::move(middleware));
}

// Runs a request through the full chain without a socket; body, form and client address are taken
// as the caller filled them in.
void Server::Handle(Request& req, Response& res) { impl_->handle(req, res); }

// Every failure is returned before a thread is started, so a failed Start leaves nothing to shut
// down. The options have to be set before the port is bound, and the limits given before the loops
// start.
Status Server::Start() {
  Impl& s = *impl_;
  s.freeze();
  const Options& o = s.options;
  // The socket layer keeps only the low 16 bits: port 70000 would be served on
  // 4464 while the banner announced 70000.
  if (o.port < 0 || o.port > 65535) {
    return Fail("listen tcp " + o.host + ":" + std::to_string(o.port) + ": invalid port");
  }
  s.http.set_socket_options(socketOptions);
  s.http.set_keep_alive_max_count(std::max<size_t>(1, o.keep_alive_max));
  s.http.set_keep_alive_timeout(o.keep_alive_timeout.count());
  s.http.set_read_timeout(o.read_timeout.count(), 0);
  s.http.set_write_timeout(o.write_timeout.count(), 0);
  s.http.set_payload_max_length(o.max_body);

  // The callbacks refer to Impl, not to Server, so they stay valid when the destructor lets go of
  // Impl.
  auto plain = [&s](const httplib::Request& h, httplib::Response& out) { s.serve(h, out, nullptr); };
  auto with_body = [&s](const httplib::Request& h, httplib::Response& out, const httplib::ContentReader& reader) {
    s.serve(h, out, &reader);
  };
  // Requests without a body are answered before the library's routing, which
  // would match a regular expression and look for a body first. Without
  // Content-Length and Transfer-Encoding a request has no body whatever its
  // method (a bare `curl -X POST`): the library would wait the read time-out
  // for one and fail the request.
  s.http.set_pre_routing_handler([&s](const httplib::Request& h, httplib::Response& out) {
    // A request that announces a body goes on to the catch-all routes below, where the library
    // supplies a reader for it.
    if (h.has_header("Content-Length") || h.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    s.serve(h, out, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  // One pattern takes every path, since the real choice of route is made by our own router.
  s.http.Get(".*", plain);
  s.http.Options(".*", plain);
  s.http.Post(".*", with_body);
  s.http.Put(".*", with_body);
  s.http.Patch(".*", with_body);
  s.http.Delete(".*", with_body);
  // Answers the library makes itself (a bad request line, a body too large)
  // still carry a request identifier and no-store.
  s.http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& out) {
        // Error answers from our own chain may pass here too; the checks keep the headers they
        // already carry.
        if (!out.has_header("X-Request-Id")) out.set_header("X-Request-Id", NewRequestID());
        if (!out.has_header("Cache-Control")) out.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  // The last resort for what escapes serve, such as an exception thrown outside the recovery step.
  s.http.set_exception_handler([](const httplib::Request& h, httplib::Response& out, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::Error("Request handler failed", {{"error", what}, {"method", h.method}, {"path", h.path}});
    out.status = 500;
    out.set_content("Internal Server Error", "text/plain; charset=UTF-8");
  });

  auto bind = [&](const std::string& host) {
    // Cleared first so that an old error is not reported; a failure that leaves errno at 0 is
    // reported as EADDRNOTAVAIL.
    errno = 0;
    bool ok = s.http.BindAndListen(host, o.port, o.backlog, s.port);
    return ok ? 0 : (errno != 0 ? errno : EADDRNOTAVAIL);
  };
  int err;
  if (o.host.empty()) {
    err = bind("::");
    // A machine without IPv6 still serves IPv4; a taken port stays an error.
    if (err != 0 && err != EADDRINUSE && err != EACCES) err = bind("0.0.0.0");
  } else {
    err = bind(o.host);
  }
  if (err != 0) {
    return Fail("listen tcp " + o.host + ":" + std::to_string(o.port) + ": " + std::strerror(err));
  }
  LoopLimits limits;
  limits.first_request = o.read_timeout;
  limits.keep_alive = o.keep_alive_timeout;
  limits.head = o.head_timeout;
  // The smaller of the setting and what the descriptors allow, but at least 1: a setting of 10000
  // under a limit of 1024 gives 768.
  limits.max_connections = std::max<size_t>(1, std::min(o.max_connections, descriptorsForConnections()));
  limits.write = o.write_timeout;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  size_t loops = o.loops != 0 ? o.loops : std::max(1u, std::thread::hardware_concurrency());
  s.http.Prepare(loops, std::max<size_t>(1, o.workers), limits,
                 [&s](std::string_view method, std::string_view path) { return s.onLoop(method, path); });
  s.http.Start();
  s.loop = std::thread([&s] {
    bool ok = s.http.Wait();
    std::lock_guard lock(s.mu);
    s.loop_done = true;
    // An unsuccessful end counts as a failure only when nobody asked the server to stop.
    s.loop_failed = !ok && !s.stopping.Done();
    s.cv.notify_all();
  });
  return Ok();
}

int Server::Port() const { return impl_->port; }

Status Server::Wait(const utils::Context& ctx) {
  Impl& s = *impl_;
  // Made before the lock is taken: it runs at once when the context has ended.
  std::stop_callback wake(ctx.Token(), [&s] {
    // Taking the lock keeps the notification from falling between the waiter's check and its
    // sleep, where it would be lost.
    std::lock_guard inner(s.mu);
    s.cv.notify_all();
  });
  // Declared after the callback and so released before it is destroyed: that destructor may wait
  // for a running callback, which itself needs this mutex.
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.loop_done || ctx.Done(); });
  if (s.loop_done && s.loop_failed) return Fail("accepting connections failed");
  // The end of the context is no error and stops nothing; the caller still has to call Shutdown.
  return Ok();
}

bool Server::Shutdown(std::chrono::milliseconds bound) {
  Impl& s = *impl_;
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Cancelled before the library is stopped, so that running streams and watched requests can end
  // within the bound.
  s.stopping.Cancel();
  if (!s.loop.joinable()) return true;
  s.http.Stop();
  std::unique_lock lock(s.mu);
  // On a time-out the thread stays joinable: Shutdown may be called again, and otherwise the
  // destructor detaches it.
  if (!s.cv.wait_until(lock, deadline, [&] { return s.loop_done; })) return false;
  lock.unlock();
  s.loop.join();
  return true;
}

const utils::Context& Server::Stopping() const { return impl_->stopping; }

}  // namespace tavlo::server
