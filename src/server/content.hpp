#pragma once
// A file answered as HTTP defines static content: conditional requests
// (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since) against
// the file's entity tag and modification time, and byte ranges with If-Range,
// several ranges as one multipart/byteranges answer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"
#include "utils/files.hpp"

namespace tavlo::server {

struct ContentInfo {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};
  // The entity tag without its quotes; empty: none is sent or matched.
  std::string etag;
  std::string content_type;
};

// More ranges in one request than this, or ranges that add up to more than
// the file, are answered with the whole file: a client may always ask for all
// of it, but not make the server cut it into a thousand parts.
inline constexpr size_t kMaxRanges = 16;

// Sets the status, the content headers and the body of the answer: 200 with
// the whole file, 206 with one range or a multipart answer, 304, 412 or 416.
// The status and headers that were set before are replaced where HTTP says
// what they must be; others (Cache-Control) are kept.
void ServeContent(const Request& req, Response& res, std::shared_ptr<const utils::FileHandle> file,
                  const ContentInfo& info);

// One range of a Range header, resolved against a size.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const Span&) const = default;
};

struct RangeRequest {
  enum class Kind { Whole, Ranges, Unsatisfiable } kind = Kind::Whole;
  std::vector<Span> spans;
};

// What a Range header asks of a body of the size: a header that does not
// parse, or that asks for too much (see kMaxRanges), gives the whole body;
// one where no range overlaps the body is unsatisfiable.
RangeRequest ParseRanges(std::string_view header, std::uint64_t size);

// HTTP dates: written as "Sun, 06 Nov 1994 08:49:37 GMT"; read also in the
// two obsolete forms. Nothing for a text that is not a date.
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);

}  // namespace tavlo::server
