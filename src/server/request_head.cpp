#include "server/request_head.hpp"

#include <algorithm>
#include <charconv>

#include "server/http.hpp"

namespace tavlo::server {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The body bytes the loop waits for after the head: the Content-Length when
// it is one plain number within the bound and nothing else asks for the body
// to be read by the worker; otherwise 0.
size_t bufferedBody(std::string_view head, size_t max_body) {
  size_t length = 0;
  bool has_length = false;
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    pos = end;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trimmed(line.substr(0, colon));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Transfer-Encoding") || EqualsIgnoreCase(name, "Expect")) return 0;
    if (EqualsIgnoreCase(name, "Content-Length")) {
      // Two lengths, or one that is not a number, are the worker's to refuse.
      if (has_length) return 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || p != value.data() + value.size()) return 0;
      has_length = true;
    }
  }
  return has_length && length <= max_body ? length : 0;
}

}  // namespace

HeadState ScanRequest(std::string_view data, HeadScan& scan, size_t max_head, size_t max_body) {
  if (scan.head_end == 0) {
    // The blank line may straddle the bytes searched before and the new ones.
    size_t from = scan.searched >= 3 ? scan.searched - 3 : 0;
    size_t end = data.find("\r\n\r\n", from);
    if (end == std::string_view::npos) {
      scan.searched = data.size();
      return data.size() > max_head ? HeadState::TooLarge : HeadState::Incomplete;
    }
    scan.head_end = end + 4;
    if (scan.head_end > max_head) return HeadState::TooLarge;
    scan.ready_at = scan.head_end + bufferedBody(data.substr(0, scan.head_end), max_body);
  }
  return data.size() >= scan.ready_at ? HeadState::Ready : HeadState::Incomplete;
}

bool RequestTarget(std::string_view request, std::string_view& method, std::string_view& path) {
  std::string_view line = request.substr(0, request.find("\r\n"));
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return false;
  method = line.substr(0, sp);
  std::string_view rest = line.substr(sp + 1);
  size_t end = rest.find(' ');
  if (end == std::string_view::npos || end == 0) return false;
  path = rest.substr(0, std::min(end, rest.find('?')));
  return true;
}

}  // namespace tavlo::server
