/*
 * Answers one request for a file by turning its headers into a status, content headers and a list
 * of file pieces. ServeContent first has evaluate compare the request's tags and dates with
 * ContentInfo; a 304 or 412 ends there, before a range is looked at. Otherwise a GET's Range
 * header goes through rangeStillApplies and ParseRanges, and the resulting spans become one piece
 * or a multipart body. Dates are compared in whole seconds, and ParseHTTPDate reads back what
 * FormatHTTPDate writes. The functions share no changing state; the parsing helpers return views
 * into the header text, which must outlive them.
 */
#include "server/content.hpp"

#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "utils/crypto.hpp"

namespace tavlo::server {
namespace {

using SysClock = std::chrono::system_clock;

// Sunday comes first because FormatHTTPDate indexes this table with tm_wday, where 0 is Sunday.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a number too large for 64 bits counts as the largest, which
// every position in a file is below.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Checked before the range error: from_chars consumes all the digits even of a number that
  // overflows, so "99999999999999999999" passes here and is capped below, while "12x" or "-5"
  // stops early and is refused.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// The width must match exactly: with n = 2, "06" gives 6 while "6" and "006" give nothing. Callers
// ask for at most four digits, so v cannot overflow.
std::optional<int> digits(std::string_view s, size_t n) {
  if (s.size() != n) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Case-sensitive, and counted from 0 as tm_mon expects: "Nov" gives 10.
std::optional<int> monthOf(std::string_view s) {
  for (int i = 0; i < 12; ++i) {
    if (s == kMonths[i]) return i;
  }
  return std::nullopt;
}

// "08:49:37" into the broken-down time.
bool clock(std::string_view s, std::tm& tm) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  auto h = digits(s.substr(0, 2), 2), m = digits(s.substr(3, 2), 2), sec = digits(s.substr(6, 2), 2);
  // Second 60 is let through for leap seconds; timegm later carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return false;
  tm.tm_hour = *h;
  tm.tm_min = *m;
  tm.tm_sec = *sec;
  return true;
}

// Runs of spaces count as one separator and no item is ever empty, so callers may use back() on an
// item, and "Nov  6" splits like "Nov 6".
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// One entity tag of a list: its opaque part, and whether it was marked weak.
// Tags without quotes are taken as they stand: answers of older versions
// wrote the tag so, and browsers send it back as they got it.
struct EntityTag {
  std::string_view opaque;
  bool weak = false;
};

std::vector<EntityTag> entityTags(std::string_view list) {
  std::vector<EntityTag> out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == ',')) ++i;
    if (i >= list.size()) break;
    EntityTag tag;
    if (list.compare(i, 2, "W/") == 0) {
      tag.weak = true;
      i += 2;
    }
    if (i < list.size() && list[i] == '"') {
      // The closing quote is searched for directly, so a comma or space inside quotes stays part
      // of the tag. If it is missing, parsing stops and only the tags already read count.
      size_t close = list.find('"', i + 1);
      if (close == std::string_view::npos) break;
      tag.opaque = list.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t start = i;
      while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
      tag.opaque = list.substr(start, i - start);
    }
    out.push_back(tag);
  }
  return out;
}

// The star must stand alone; inside a list it is read as an unquoted tag instead.
bool isStar(std::string_view header) { return trimOWS(header) == "*"; }

// Strong comparison (If-Match, If-Range): a weak tag never matches.
bool strongMatch(std::string_view header, const std::string& etag) {
  // Without this check, an empty quoted tag in the header would equal the empty etag that stands
  // for "no tag".
  if (etag.empty()) return false;
  for (const auto& t : entityTags(header)) {
    if (!t.weak && t.opaque == etag) return true;
  }
  return false;
}

// Weak comparison (If-None-Match): the marks are ignored.
bool weakMatch(std::string_view header, const std::string& etag) {
  if (etag.empty()) return false;
  for (const auto& t : entityTags(header)) {
    if (t.opaque == etag) return true;
  }
  return false;
}

// HTTP dates carry no fractions. A file modified at 10:00:00.7 is announced as 10:00:00, and
// unless cut to that it would look newer than the date the client sends back.
SysClock::time_point seconds(SysClock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

enum class Precondition { None, NotModified, Failed };

// A tag header outranks its date counterpart: when If-Match is present, If-Unmodified-Since is not
// read, and likewise for the second pair. Passing the first pair does not settle the answer, as
// the second can still give NotModified or Failed. A date that does not parse is ignored.
Precondition evaluate(const Request& req, const ContentInfo& info) {
  const bool read = req.method == "GET" || req.method == "HEAD";
  const auto modified = seconds(info.modified);
  if (req.headers.Has("If-Match")) {
    std::string h = req.Header("If-Match");
    if (!isStar(h) && !strongMatch(h, info.etag)) return Precondition::Failed;
  } else if (req.headers.Has("If-Unmodified-Since")) {
    auto since = ParseHTTPDate(req.Header("If-Unmodified-Since"));
    if (since && modified > *since) return Precondition::Failed;
  }
  if (req.headers.Has("If-None-Match")) {
    std::string h = req.Header("If-None-Match");
    // Here a match is the unwanted case: a reader already has the content, while for other methods
    // it means the condition does not hold.
    if (isStar(h) || weakMatch(h, info.etag)) return read ? Precondition::NotModified : Precondition::Failed;
  } else if (read && req.headers.Has("If-Modified-Since")) {
    auto since = ParseHTTPDate(req.Header("If-Modified-Since"));
    if (since && modified <= *since) return Precondition::NotModified;
  }
  return Precondition::None;
}

// Whether the Range header still applies: without If-Range always; with it
// only when it names the file as it is now (its tag, or its exact date).
bool rangeStillApplies(const Request& req, const ContentInfo& info) {
  if (!req.headers.Has("If-Range")) return true;
  // Copied into a string because trimOWS returns only a view of what Header gave. The date is
  // tried first; a text that is no date is then compared as a tag.
  std::string h = std::string(trimOWS(req.Header("If-Range")));
  if (auto date = ParseHTTPDate(h)) return *date == seconds(info.modified);
  return strongMatch(h, info.etag);
}

// The last position is inclusive, so start 0 and length 500 of 1234 give "bytes 0-499/1234". The
// length must be at least 1, which ParseRanges ensures for each span it adds.
std::string contentRange(const Span& s, std::uint64_t size) {
  return fmt::format("bytes {}-{}/{}", s.start, s.start + s.length - 1, size);
}

}  // namespace

RangeRequest ParseRanges(std::string_view header, std::uint64_t size) {
  // Stays at Kind::Whole and is returned at each refusal, so spans already gathered in out are
  // dropped with it.
  RangeRequest whole;
  header = trimOWS(header);
  if (header.size() < 6 || !EqualsIgnoreCase(header.substr(0, 6), "bytes=")) return whole;
  std::string_view list = header.substr(6);
  RangeRequest out;
  size_t asked = 0;
  std::uint64_t total = 0;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trimOWS(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Empty list items are skipped before counting: "bytes=,,0-1" asks for one range.
    if (item.empty()) continue;
    if (++asked > kMaxRanges) return whole;
    size_t dash = item.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view first = trimOWS(item.substr(0, dash)), last = trimOWS(item.substr(dash + 1));
    Span span;
    if (first.empty()) {
      auto suffix = number(last);
      if (!suffix) return whole;
      if (*suffix == 0 || size == 0) continue;
      // A suffix longer than the file means all of it: "-500" of 200 bytes gives start 0, length
      // 200.
      span.length = std::min(*suffix, size);
      span.start = size - span.length;
    } else {
      auto from = number(first);
      if (!from) return whole;
      std::uint64_t to = size == 0 ? 0 : size - 1;
      if (!last.empty()) {
        auto l = number(last);
        if (!l || *l < *from) return whole;
        to = std::min(*l, to);
      }
      // A start past the end drops this item but not the others. For 100 bytes, "100-" is skipped
      // and "90-200" becomes start 90, length 10. It also covers size 0, and keeps the subtraction
      // below from wrapping, since to is then never less than from.
      if (*from >= size) continue;
      span.start = *from;
      span.length = to - *from + 1;
    }
    total += span.length;
    out.spans.push_back(span);
  }
  // Nothing asked, as in "bytes=,", differs from asked but out of reach: the first gives the whole
  // file, the second is unsatisfiable.
  if (asked == 0) return whole;
  if (out.spans.empty()) {
    out.kind = RangeRequest::Kind::Unsatisfiable;
    return out;
  }
  // Overlaps count twice: "0-99,0-0" of 100 bytes adds up to 101 and gets the whole file.
  if (total > size) return whole;
  out.kind = RangeRequest::Kind::Ranges;
  return out;
}

void ServeContent(const Request& req, Response& res, std::shared_ptr<const utils::FileHandle> file,
                  const ContentInfo& info) {
  res.SetHeader("Accept-Ranges", "bytes");
  res.SetHeader("Last-Modified", FormatHTTPDate(info.modified));
  if (info.etag.empty()) {
    // Removes a tag set earlier on the response, which strongMatch and weakMatch would not
    // recognise when the client sent it back.
    res.headers.Del("ETag");
  } else {
    res.SetHeader("ETag", "\"" + info.etag + "\"");
  }
  switch (evaluate(req, info)) {
    case Precondition::NotModified:
      res.NoContent(304);
      return;
    case Precondition::Failed:
      res.Text(412, "Precondition Failed");
      return;
    case Precondition::None:
      break;
  }

  RangeRequest ranges;
  if (req.method == "GET" && req.headers.Has("Range") && rangeStillApplies(req, info)) {
    ranges = ParseRanges(req.Header("Range"), info.size);
  }
  switch (ranges.kind) {
    case RangeRequest::Kind::Unsatisfiable:
      // The star form names no range but tells the client the current size, from which it can ask
      // again.
      res.SetHeader("Content-Range", fmt::format("bytes */{}", info.size));
      res.Text(416, "Range Not Satisfiable");
      return;
    case RangeRequest::Kind::Whole:
      res.status = 200;
      res.SetHeader("Content-Type", info.content_type);
      res.FilePieces(std::move(file), {FilePiece{"", 0, info.size}});
      return;
    case RangeRequest::Kind::Ranges:
      break;
  }
  res.status = 206;
  if (ranges.spans.size() == 1) {
    const Span& s = ranges.spans.front();
    res.SetHeader("Content-Type", info.content_type);
    res.SetHeader("Content-Range", contentRange(s, info.size));
    res.FilePieces(std::move(file), {FilePiece{"", s.start, s.length}});
    return;
  }
  std::string boundary = utils::GenerateUUID();
  // Removing the dashes leaves a boundary of letters and digits, which needs no quotes in the
  // Content-Type header.
  std::erase(boundary, '-');
  std::vector<FilePiece> pieces;
  for (size_t i = 0; i < ranges.spans.size(); ++i) {
    const Span& s = ranges.spans[i];
    // The line break before a delimiter belongs to the delimiter, not to the part before it, so
    // the first one goes without.
    std::string head = fmt::format("{}--{}\r\n", i == 0 ? "" : "\r\n", boundary);
    if (!info.content_type.empty()) head += "Content-Type: " + info.content_type + "\r\n";
    head += "Content-Range: " + contentRange(s, info.size) + "\r\n\r\n";
    pieces.push_back(FilePiece{std::move(head), s.start, s.length});
  }
  // The closing delimiter takes no bytes from the file, hence length 0.
  pieces.push_back(FilePiece{fmt::format("\r\n--{}--\r\n", boundary), 0, 0});
  res.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  // In a multipart answer each part carries its own Content-Range, so one left on the response
  // itself must go.
  res.headers.Del("Content-Range");
  res.FilePieces(std::move(file), std::move(pieces));
}

std::string FormatHTTPDate(SysClock::time_point t) {
  std::time_t secs = SysClock::to_time_t(t);
  std::tm tm{};
  // Broken down in UTC, as the fixed "GMT" requires; the names come from the tables above, so the
  // process locale has no effect.
  gmtime_r(&secs, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<SysClock::time_point> ParseHTTPDate(std::string_view text) {
  auto w = words(trimOWS(text));
  std::tm tm{};
  auto dayName = [](std::string_view s, const char* const* names) {
    for (int i = 0; i < 7; ++i) {
      if (s == names[i]) return true;
    }
    return false;
  };
  // The day name must be a known one but is not compared with the date itself.
  if (w.size() == 6 && w[0].size() == 4 && w[0].back() == ',' && dayName(w[0].substr(0, 3), kDays) && w[5] == "GMT") {
    // Sun, 06 Nov 1994 08:49:37 GMT
    auto day = digits(w[1], 2);
    auto month = monthOf(w[2]);
    auto year = digits(w[3], 4);
    if (!day || !month || !year || !clock(w[4], tm)) return std::nullopt;
    tm.tm_mday = *day;
    tm.tm_mon = *month;
    tm.tm_year = *year - 1900;
  } else if (w.size() == 4 && w[0].back() == ',' && dayName(w[0].substr(0, w[0].size() - 1), kLongDays) &&
             w[3] == "GMT" && w[1].size() == 9 && w[1][2] == '-' && w[1][6] == '-') {
    // Sunday, 06-Nov-94 08:49:37 GMT: two-digit years are read as 1970-2069.
    auto day = digits(w[1].substr(0, 2), 2);
    auto month = monthOf(w[1].substr(3, 3));
    auto year = digits(w[1].substr(7, 2), 2);
    if (!day || !month || !year || !clock(w[2], tm)) return std::nullopt;
    tm.tm_mday = *day;
    tm.tm_mon = *month;
    // tm_year counts from 1900: "94" stays 94 for 1994, and "06" becomes 106 for 2006.
    tm.tm_year = *year < 70 ? *year + 100 : *year;
  } else if (w.size() == 5 && dayName(w[0], kDays)) {
    // Sun Nov  6 08:49:37 1994
    auto month = monthOf(w[1]);
    auto day = w[2].size() == 1 ? digits(w[2], 1) : digits(w[2], 2);
    auto year = digits(w[4], 4);
    if (!day || !month || !year || !clock(w[3], tm)) return std::nullopt;
    tm.tm_mday = *day;
    tm.tm_mon = *month;
    tm.tm_year = *year - 1900;
  } else {
    return std::nullopt;
  }
  if (tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the server's time zone.
  std::time_t secs = timegm(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return SysClock::from_time_t(secs);
}

}  // namespace tavlo::server
