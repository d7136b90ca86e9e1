#include <algorithm>
#include <array>
#include <cctype>

#include "templates/html/html.hpp"

namespace tavlo::html {

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The URL as a browser's parser sees it before reading the scheme: C0 controls
// and blanks cut from both ends, tabs and line breaks removed everywhere.
std::string BrowserView(std::string_view url) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  size_t b = 0, e = url.size();
  while (b < e && is_c0_or_space(url[b])) ++b;
  while (e > b && is_c0_or_space(url[e - 1])) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c);
  }
  return out;
}

constexpr std::array<std::string_view, 6> kAllowedSchemes = {"http", "https", "mailto", "tel", "ftp", "ftps"};

// Functions that only compute a value; anything that loads a resource (url,
// image, image-set) or ran script in old browsers (expression) is left out.
constexpr std::array<std::string_view, 26> kCSSFunctions = {
    "rgb",       "rgba",       "hsl",        "hsla",        "calc",        "min",        "max",
    "clamp",     "var",        "scale",      "scale3d",     "scalex",      "scaley",     "translate",
    "translatex", "translatey", "translate3d", "translatez", "rotate",     "rotatez",    "cubic-bezier",
    "steps",     "linear-gradient", "radial-gradient", "blur", "brightness"};

bool IsCSSValueChar(char c) {
  if (IsAsciiAlpha(c) || IsAsciiDigit(c)) return true;
  switch (c) {
    case ' ': case '#': case '%': case '+': case ',': case '-': case '.': case '/': case '!': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The bytes EscapeTo replaces; everything else is copied in runs, which
// matters for slides: their data URLs are megabytes with nothing to escape.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'&', '\'', '<', '>', '"', '\0'}) t[c] = true;
  return t;
}();

void EscapeTo(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!kEscaped[static_cast<unsigned char>(text[i])]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += "\xEF\xBF\xBD"; break;  // NUL
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeTo(out, text);
  return out;
}

bool IsSafeURL(std::string_view url) {
  std::string u = BrowserView(url);
  // "//host" and "\\host" (browsers read a backslash as a slash in web URLs)
  // leave the page's site while looking like a path.
  if (u.size() >= 2 && (u[0] == '/' || u[0] == '\\') && (u[1] == '/' || u[1] == '\\')) return false;
  // A scheme is a letter followed by letters, digits, "+", "-" or "." up to the
  // first ":"; a ":" after "/", "?" or "#" belongs to a relative URL.
  size_t colon = u.find(':');
  if (colon == std::string::npos) return true;
  size_t stop = u.find_first_of("/?#");
  if (stop != std::string::npos && stop < colon) return true;
  std::string_view scheme(u.data(), colon);
  if (scheme.empty() || !IsAsciiAlpha(scheme[0])) return true;
  for (char c : scheme) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return true;
  }
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return std::find(kAllowedSchemes.begin(), kAllowedSchemes.end(), lower) != kAllowedSchemes.end();
}

std::string SanitizeURL(std::string_view url) { return IsSafeURL(url) ? std::string(url) : std::string(kInvalidURL); }

std::string SanitizeCSSProperty(std::string_view property) {
  std::string p(property);
  std::transform(p.begin(), p.end(), p.begin(), Lower);
  size_t i = 0;
  while (i < p.size() && i < 2 && p[i] == '-') ++i;
  if (i == p.size() || !IsAsciiAlpha(p[i])) return std::string(kInvalidCSS);
  for (; i < p.size(); ++i) {
    if (!IsAsciiAlpha(p[i]) && !IsAsciiDigit(p[i]) && p[i] != '-') return std::string(kInvalidCSS);
  }
  return p;
}

std::string SanitizeCSSValue(std::string_view value) {
  int depth = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '(') {
      size_t b = i;
      while (b > 0 && (IsAsciiAlpha(value[b - 1]) || IsAsciiDigit(value[b - 1]) || value[b - 1] == '-')) --b;
      std::string fn(value.substr(b, i - b));
      std::transform(fn.begin(), fn.end(), fn.begin(), Lower);
      // A bare "(" is allowed inside a function (calc((1 + 2) * 3)).
      bool known = std::find(kCSSFunctions.begin(), kCSSFunctions.end(), fn) != kCSSFunctions.end();
      if (!known && !(fn.empty() && depth > 0)) return std::string(kInvalidCSS);
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return std::string(kInvalidCSS);
    } else if (!IsCSSValueChar(c)) {
      return std::string(kInvalidCSS);
    }
  }
  if (depth != 0) return std::string(kInvalidCSS);
  return std::string(value);
}

namespace {

// These characters occur only inside strings of a dump, where a \u escape
// means the same to every JSON and JavaScript reader.
std::string escapeDump(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

template <class Json>
std::string dumpEscaped(const Json& value) {
  std::string text;
  try {
    text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    text = "null";
  }
  return escapeDump(text);
}

}  // namespace

std::string JSON(const nlohmann::json& value) { return dumpEscaped(value); }
std::string OrderedJSON(const nlohmann::ordered_json& value) { return dumpEscaped(value); }

bool IsScriptName(std::string_view name) {
  bool at_start = true;
  for (char c : name) {
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
      continue;
    }
    bool ident_start = IsAsciiAlpha(c) || c == '_' || c == '$';
    if (at_start ? !ident_start : !(ident_start || IsAsciiDigit(c))) return false;
    at_start = false;
  }
  return !at_start;
}

Decl Css(std::string_view property, std::string_view value) {
  return Decl(SanitizeCSSProperty(property), SanitizeCSSValue(value));
}

Decl CssURL(std::string_view property, std::string_view url) {
  std::string value = "url(";
  for (char c : SanitizeURL(url)) {
    bool plain = IsAsciiAlpha(c) || IsAsciiDigit(c) || std::string_view("/?&=%._~:+,#@!$*-").find(c) != std::string_view::npos;
    if (plain) {
      value.push_back(c);
    } else {
      // A CSS hex escape; the blank ends it.
      value += fmt::format("\\{:x} ", static_cast<unsigned char>(c));
    }
  }
  value.push_back(')');
  return Decl(SanitizeCSSProperty(property), value);
}

}  // namespace tavlo::html
