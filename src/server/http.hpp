#pragma once
// The request and response that handlers and middleware see. They are plain
// data with inline helpers: the HTTP library stays behind server.cpp, and code
// that only reads a request (the background copies of package common) needs no
// link to this folder's library.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/context.hpp"
#include "utils/files.hpp"
#include "utils/text.hpp"
#include "utils/values.hpp"

namespace tavlo::server {

// ASCII only, as header names are; the C library's tolower costs a call per byte.
constexpr unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
      return AsciiLower(x) < AsciiLower(y);
    });
  }
};

using utils::EqualsIgnoreCase;

// Header names compare without regard to case; each name keeps its values in
// the order they came.
struct Headers {
  std::map<std::string, std::vector<std::string>, CaseInsensitiveLess> items;

  bool Has(std::string_view name) const { return items.find(name) != items.end(); }
  // The first value of the header, or empty.
  std::string Get(std::string_view name) const {
    auto it = items.find(name);
    return it == items.end() || it->second.empty() ? std::string() : it->second.front();
  }
  const std::vector<std::string>& All(std::string_view name) const {
    static const std::vector<std::string> none;
    auto it = items.find(name);
    return it == items.end() ? none : it->second;
  }
  void Set(std::string name, std::string value) { items[std::move(name)] = {std::move(value)}; }
  void Add(std::string name, std::string value) { items[std::move(name)].push_back(std::move(value)); }
  void Del(std::string_view name) {
    auto it = items.find(name);
    if (it != items.end()) items.erase(it);
  }
  bool Empty() const { return items.empty(); }
};

struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method;
  // The decoded path, with one trailing "/" removed (except for "/" itself).
  std::string path;
  // The pattern of the route that matched ("/image/:imageID"); empty when none did.
  std::string route;
  // Path parameters by name; the rest-of-path wildcard is under "*".
  std::map<std::string, std::string, std::less<>> params;
  utils::Values query;
  // Values of an urlencoded or multipart body; file parts go to files.
  utils::Values form;
  std::vector<UploadedFile> files;
  // Why the body's form could not be read; empty when it could (or there was none).
  std::string form_error;
  Headers headers;
  std::string body;
  // The peer of the connection, and the client address that logs and limits
  // use (from X-Forwarded-For when the server runs behind a proxy).
  std::string remote_addr;
  int remote_port = 0;
  std::string client_ip;
  // The request target as it came on the request line ("/a%20b?x=1"), with the
  // same trailing "/" removed from its path.
  std::string target;
  std::string version;
  // Gives the request's context; set by the server while it handles the request.
  std::function<utils::Context()> client_context;

  std::string Header(std::string_view name) const { return headers.Get(name); }
  // Ends when the client goes away while the request is handled (a closed
  // tab, a cut connection) or when the server stops; the calls a handler makes
  // to other servers on its behalf run under it. Outside a server (tests), a
  // context that never ends.
  utils::Context ClientContext() const { return client_context ? client_context() : utils::Context(); }
  std::string Param(std::string_view name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  // The path as it was encoded on the request line.
  std::string RawPath() const {
    std::string raw = target.substr(0, target.find('?'));
    return raw.empty() ? path : raw;
  }
  std::string RawQuery() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
  // The request URL as handlers report and key it: the encoded path and the raw query.
  std::string Url() const {
    auto q = RawQuery();
    return q.empty() ? RawPath() : RawPath() + "?" + q;
  }
};

// Handed to a streaming producer. Each Write goes out as one chunk at once;
// it fails when the client is gone or did not take the bytes before the
// server's write time-out.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool Write(std::string_view data) = 0;
  // False once the client has closed the connection.
  virtual bool Alive() const = 0;
  // Ends when the server shuts down; producers that wait must watch it.
  virtual const utils::Context& Context() const = 0;
};
using StreamProducer = std::function<void(StreamWriter&)>;

// A long-lived answer (server-sent events) fed by the server's event loop: it
// holds no worker while it waits. Next runs once as the answer starts, then on
// every tick of the interval; what it returns goes out as one chunk. Calls come
// from one thread at a time, never from two at once.
class Feed {
 public:
  enum class End { Done, ClientGone, WriteFailed, ServerStopping };
  virtual ~Feed() = default;
  // The bytes to send now (empty: nothing this time), or nothing to end the answer.
  virtual std::optional<std::string> Next() = 0;
  // Once, when the answer has ended, with the reason.
  virtual void Ended(End) {}
  virtual std::chrono::milliseconds Interval() const { return std::chrono::seconds(1); }
  // Bytes the client has not taken within this time end the answer.
  virtual std::chrono::milliseconds WriteDeadline() const { return std::chrono::seconds(10); }
};

// One part of an answer cut from a file: a text (a part's headers in a
// multi-range answer), then length bytes of the file from offset.
struct FilePiece {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class Response {
 public:
  enum class Mode { Body, Bytes, File, Stream, Push, Pieces };

  int status = 200;
  Headers headers;
  std::string body;

  void SetHeader(std::string name, std::string value) { headers.Set(std::move(name), std::move(value)); }
  std::string Header(std::string_view name) const { return headers.Get(name); }

  void Send(int code, std::string_view content_type, std::string content) {
    reset(Mode::Body, code, content_type);
    body = std::move(content);
  }
  void Text(int code, std::string text) { Send(code, "text/plain; charset=UTF-8", std::move(text)); }
  void Html(int code, std::string html) { Send(code, "text/html; charset=UTF-8", std::move(html)); }
  void NoContent(int code = 204) {
    reset(Mode::Body, code, "");
    headers.Del("Content-Type");
  }
  // Bytes that outlive the response (embedded files), served with byte ranges.
  void Bytes(std::string_view content_type, std::string_view data) {
    reset(Mode::Bytes, 200, content_type);
    bytes_ = data;
  }
  // A file on disk, served with byte ranges; 404 when it cannot be opened.
  void File(std::string path, std::string_view content_type) {
    reset(Mode::File, 200, content_type);
    file_ = std::move(path);
  }
  // Pieces of a file the handler has opened, sent one after the other as the
  // body, with the status and headers as they are (ServeContent works them
  // out); the server applies no range of its own.
  void FilePieces(std::shared_ptr<const utils::FileHandle> file, std::vector<FilePiece> pieces) {
    int code = status;
    reset(Mode::Pieces, code, "");
    handle_ = std::move(file);
    pieces_ = std::move(pieces);
  }
  // A streaming answer: the producer runs after the headers have gone out and
  // writes until it returns, holding a worker all the while (an answer that
  // mostly waits is a Push).
  void Stream(std::string_view content_type, StreamProducer producer) {
    reset(Mode::Stream, 200, content_type);
    producer_ = std::move(producer);
  }
  // A streaming answer fed by the event loop (see Feed).
  void Push(std::string_view content_type, std::shared_ptr<Feed> feed) {
    reset(Mode::Push, 200, content_type);
    feed_ = std::move(feed);
  }

  Mode mode() const { return mode_; }
  std::string_view bytes() const { return bytes_; }
  const std::string& file() const { return file_; }
  const StreamProducer& producer() const { return producer_; }
  const std::shared_ptr<Feed>& feed() const { return feed_; }
  const std::shared_ptr<const utils::FileHandle>& file_handle() const { return handle_; }
  const std::vector<FilePiece>& pieces() const { return pieces_; }

 private:
  void reset(Mode m, int code, std::string_view content_type) {
    mode_ = m;
    status = code;
    body.clear();
    bytes_ = {};
    file_.clear();
    producer_ = nullptr;
    feed_ = nullptr;
    handle_.reset();
    pieces_.clear();
    if (!content_type.empty()) headers.Set("Content-Type", std::string(content_type));
  }

  Mode mode_ = Mode::Body;
  std::string_view bytes_;
  std::string file_;
  StreamProducer producer_;
  std::shared_ptr<Feed> feed_;
  std::shared_ptr<const utils::FileHandle> handle_;
  std::vector<FilePiece> pieces_;
};

using Handler = std::function<void(Request&, Response&)>;
// A step around the handler: it calls next to go on, or answers itself.
using Middleware = std::function<void(Request&, Response&, const Handler& next)>;

}  // namespace tavlo::server
