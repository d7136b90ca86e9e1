/*
 * Splits a URL text into its parts by cutting them off one after another: fragment, scheme, query,
 * authority, and what remains is the path. The order matters, since a '?' or ':' after the '#'
 * belongs to the fragment and must not be taken for a delimiter. The first malformed part ends the
 * parse with an error that quotes the whole text.
 */
#include "routes/url.hpp"

#include <cctype>
#include <optional>

#include "utils/query.hpp"

namespace tavlo::routes {
namespace {

bool schemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// The last '@' ends the user part, so "a@b@host" gives the user "a@b". Host keeps brackets and
// port, as in "[::1]:8080"; the port is cut out only to check its digits, and an empty one passes.
Status parseAuthority(std::string_view authority, common::Url& u) {
  auto at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    u.User = std::string(authority.substr(0, at));
    host = authority.substr(at + 1);
  }
  std::string_view port;
  // Colons inside the brackets belong to the address, so a port is looked for only after the ']'.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Fail("invalid port after host");
    if (!after.empty()) port = after.substr(1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return Fail("invalid port \":" + std::string(port) + "\" after host");
  }
  // The decoding is only a check; the host is stored as written.
  if (!utils::PathUnescape(host)) return Fail("invalid URL escape in host");
  u.Host = std::string(host);
  return Ok();
}

}  // namespace

Result<common::Url> parseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Fail("parse \"" + std::string(text) + "\": invalid control character in URL");
  }
  auto failed = [&](const std::string& why) { return Fail("parse \"" + std::string(text) + "\": " + why); };

  common::Url u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (!utils::PathUnescape(rest.substr(hash + 1))) return failed("invalid URL escape in fragment");
    u.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  // A scheme ends at the first ':' if only scheme characters precede it. "localhost:8080/x"
  // therefore has the scheme "localhost", while "/a:b" stops at the slash and has none.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return failed("missing protocol scheme");
      u.Scheme = std::string(rest.substr(0, i));
      for (char& ch : u.Scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      rest = rest.substr(i + 1);
      break;
    }
    if (!schemeChar(c, i == 0)) break;
  }

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    // Tells "/a?" from "/a", which both have an empty RawQuery.
    u.ForceQuery = u.RawQuery.empty();
    rest = rest.substr(0, q);
  }

  // "1a:b" gets here because a scheme cannot start with a digit, and is refused; "./a:b" passes,
  // as its first segment is ".".
  if (u.Scheme.empty()) {
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return failed("first path segment in URL cannot contain colon");
  }
  if (rest.substr(0, 2) == "//" && (!u.Scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view after = rest.substr(2);
    auto slash = after.find('/');
    if (auto st = parseAuthority(after.substr(0, slash), u); !st) return failed(st.error().message);
    rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  }

  auto path = utils::PathUnescape(rest);
  if (!path) return failed("invalid URL escape in path");
  u.Path = *path;
  // RawPath is filled only when decoding changed the path, so "/a%20b" keeps its written form
  // there and "/a" leaves it empty.
  if (*path != rest) u.RawPath = std::string(rest);
  return u;
}

}  // namespace tavlo::routes
