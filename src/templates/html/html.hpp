#pragma once
// The markup layer: components are plain functions that write one response
// into one Writer. Everything that reaches the buffer goes through a context
// that knows how to make it harmless:
//   w.text(v)                        HTML text, escaped
//   w.tag("a").attr("title", v)      attribute text, escaped
//   w.tag("a").url("href", v)        a URL from configuration or a query: only
//                                    http, https, mailto, tel, ftp, ftps or relative
//   w.tag("img").trusted_url("src", v)  a URL the server built itself (data URLs,
//                                    /video/...), escaped only
//   w.tag("div").json("hx-vals", j)  JSON in an attribute
//   w.json_script("tavlo-data", j)   JSON in a script element
//   w.script_call("tavlo.x", {a, b}) one call of a browser function
//   style_class(...) in cls({...})   a generated class, its rule written once
//   w.markup(m)                      an html::Markup: escaped text or fixed markup
//   w.trusted_markup("<!doctype html>")  fixed markup, the only unescaped path
//
// Elements are built with attributes in the order they are added (attribute
// maps in ascending name order) and finished by children(...), text(...),
// open() or simply by going out of scope:
//   w.tag("div").cls({"frame", black ? "frame-black-bg" : ""}).children([&] {
//     w.tag("img").trusted_url("src", data).attr("alt", "Main image");
//   });
#include <concepts>
#include <functional>
#include <initializer_list>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace tavlo::html {

// What a refused URL becomes: it parses, points nowhere and runs nothing.
inline constexpr std::string_view kInvalidURL = "about:invalid#zTavloz";
// What a refused CSS property or value becomes: browsers drop the declaration.
inline constexpr std::string_view kInvalidCSS = "zTavloz";

// HTML escaping for text and attribute values: & ' < > " as &amp; &#39; &lt;
// &gt; &#34;, and NUL as U+FFFD.
void EscapeTo(std::string& out, std::string_view text);
std::string Escape(std::string_view text);

// A URL is allowed when it is relative (no scheme, not "//host") or its scheme
// is http, https, mailto, tel, ftp or ftps in any case. The scheme is read the
// way browsers read it: leading blanks and control characters, and tabs and
// line breaks anywhere, do not count.
bool IsSafeURL(std::string_view url);
// The URL unchanged when it is allowed, else kInvalidURL.
std::string SanitizeURL(std::string_view url);

// A property is lower-cased and must be a plain CSS name; a value may hold
// letters, digits, blanks, # % + , - . / ! * and calls of a few harmless
// functions (rgb, calc, scale, ...). Anything else becomes kInvalidCSS.
std::string SanitizeCSSProperty(std::string_view property);
std::string SanitizeCSSValue(std::string_view value);

// Compact JSON with object keys in ascending order and <, >, &, U+2028 and
// U+2029 written as \u escapes, so that the text is safe inside a script
// element and inside JavaScript. Invalid UTF-8 becomes U+FFFD.
std::string JSON(const nlohmann::json& value);
// The same for a record whose members keep their declared order.
std::string OrderedJSON(const nlohmann::ordered_json& value);

// A browser function name: identifiers joined by dots (tavlo.tavloClass).
bool IsScriptName(std::string_view name);

class Decl;
// A declaration whose property and value pass the CSS checks above.
Decl Css(std::string_view property, std::string_view value);
// A declaration whose value is url(...) of a sanitised URL, CSS-escaped.
Decl CssURL(std::string_view property, std::string_view url);

// One CSS declaration. Only Css and CssURL make them, so every rule that a
// generated class writes has been checked.
class Decl {
 public:
  const std::string& property() const { return property_; }
  const std::string& value() const { return value_; }

 private:
  friend Decl Css(std::string_view, std::string_view);
  friend Decl CssURL(std::string_view, std::string_view);
  Decl(std::string property, std::string value) : property_(std::move(property)), value_(std::move(value)) {}
  std::string property_;
  std::string value_;
};

// A generated class: the block name, "_" and the first 8 hexadecimal digits of
// the SHA-256 of its declarations ("prop:value;" each, no blanks). The Writer
// writes its rule ".name{decls}" in a style element right before the first
// element of the response that uses it.
class StyleClass {
 public:
  StyleClass(std::string_view block, const std::vector<Decl>& decls);
  const std::string& name() const { return name_; }
  const std::string& rule() const { return rule_; }
  const std::string& declarations() const { return decls_; }

 private:
  std::string name_;
  std::string decls_;
  std::string rule_;
};
StyleClass style_class(std::string_view block, const std::vector<Decl>& decls);

// An attribute map: rendered in ascending order of the names.
using Attrs = std::map<std::string, std::string, std::less<>>;

// One entry of a class list: a plain name (empty names are skipped, so
// `cond ? "x" : ""` reads naturally) or a generated class.
struct Class {
  Class(const char* n) : name(n ? n : "") {}
  Class(std::string_view n) : name(n) {}
  Class(const std::string& n) : name(n) {}
  Class(const StyleClass& s) : name(s.name()), style(&s) {}
  std::string_view name;
  const StyleClass* style = nullptr;
};

class Writer;

// The program's own markup: a text fixed when the program is built (a string
// literal), so that no value from outside can become one.
class FixedMarkup {
 public:
  consteval FixedMarkup(const char* literal) : text_(literal) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A piece of markup that is safe to write as it stands. Only the escaper
// (Markup::Text), the program's fixed markup (Markup::Fixed), a rendering
// (Markup::Render) and the joins of such pieces make one, so a plain text
// cannot reach the page through it unescaped.
class Markup {
 public:
  Markup() = default;
  static Markup Text(std::string_view text);
  static Markup Fixed(FixedMarkup fixed);
  // What the component writes; the first write failure instead.
  static Result<Markup> Render(const std::function<Status(Writer&)>& component);
  // The pieces with the separator between them.
  static Markup Join(const std::vector<Markup>& pieces, const Markup& separator);

  Markup& operator+=(const Markup& more) {
    s_ += more.s_;
    return *this;
  }
  friend Markup operator+(Markup a, const Markup& b) { return a += b; }
  bool operator==(const Markup&) const = default;

  const std::string& str() const { return s_; }
  bool empty() const { return s_.empty(); }

 private:
  explicit Markup(std::string s) : s_(std::move(s)) {}
  std::string s_;
};

// An element under construction. Its start tag is written when it is finished:
// by children(), text(), open() or end(), or else as an empty element when it
// is destroyed (for a temporary, at the end of the statement that made it).
class Element {
 public:
  Element(Writer& w, std::string_view tag, std::source_location loc);
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  Element(Element&& other) noexcept;
  Element& operator=(Element&&) = delete;
  ~Element();

  // Attribute text, escaped. For URL attributes (href, src, action, poster,
  // ...) the value is sanitised as by url(); use trusted_url() for URLs the
  // server built itself.
  Element& attr(std::string_view name, std::string_view value);
  Element& attr(std::string_view name, const char* value) { return attr(name, std::string_view(value ? value : "")); }
  Element& attr(std::string_view name, const std::string& value) { return attr(name, std::string_view(value)); }
  template <class N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>)
  Element& attr(std::string_view name, N number) {
    return attr(name, std::string_view(fmt::format("{}", number)));
  }
  Element& attr_if(bool on, std::string_view name, std::string_view value) { return on ? attr(name, value) : *this; }
  Element& id(std::string_view value) { return attr("id", value); }
  // A bare boolean attribute (autoplay, hidden), written only when on.
  Element& flag(std::string_view name, bool on = true);
  // A URL from configuration or a query, sanitised and escaped.
  Element& url(std::string_view name, std::string_view value);
  // A URL that the server made itself (data URLs, /video/<id>, QR codes): escaped only.
  Element& trusted_url(std::string_view name, std::string_view value);
  // JSON in an attribute (hx-vals, hx-headers, hx-request).
  Element& json(std::string_view name, const nlohmann::json& value);
  // A browser call in an event attribute: fn(arg,...) with JSON arguments.
  Element& call(std::string_view name, std::string_view fn, const std::vector<nlohmann::json>& args = {});
  // Every entry of the map, in ascending name order, as by attr().
  Element& attrs(const Attrs& map);
  // The class attribute from the non-empty entries, joined by single blanks.
  Element& cls(std::initializer_list<Class> classes);
  Element& cls(const std::vector<Class>& classes);

  // Start tag, the body, end tag. A body that returns a failed Status fails the writer.
  template <class F>
  void children(F&& body) {
    if (!start(true)) return;
    if constexpr (std::is_same_v<std::invoke_result_t<F>, Status>) {
      Status st = std::forward<F>(body)();
      if (!st) fail_body(st.error());
    } else {
      std::forward<F>(body)();
    }
    end_tag();
  }
  // Start tag, the escaped text, end tag.
  void text(std::string_view content);
  // The empty element now (void elements get no end tag).
  void end();

  // Start tag now, end tag when the returned guard ends (or on close()).
  class [[nodiscard]] Open {
   public:
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    Open(Open&& o) noexcept : w_(std::exchange(o.w_, nullptr)), tag_(std::move(o.tag_)) {}
    Open& operator=(Open&&) = delete;
    ~Open() { close(); }
    void close();

   private:
    friend class Element;
    Open(Writer* w, std::string tag) : w_(w), tag_(std::move(tag)) {}
    Writer* w_;
    std::string tag_;
  };
  Open open();

 private:
  void add(std::string_view name, std::string_view rendered_value, bool bare = false);
  bool start(bool with_children);
  void end_tag();
  void fail_body(const Error& e);

  Writer* w_;
  std::string tag_;
  std::source_location loc_;
  std::string attrs_;                 // rendered ` name="value"` pairs
  std::vector<StyleClass> styles_;    // generated classes this element uses
  bool done_ = false;
  bool valid_ = true;
};

// One response's markup. Not safe for concurrent use: one writer per request.
class Writer {
 public:
  Writer() = default;

  Element tag(std::string_view name, std::source_location loc = std::source_location::current()) {
    return Element(*this, name, loc);
  }
  // Escaped text.
  void text(std::string_view content) { EscapeTo(buf_, content); }
  // The one unescaped path: fixed markup of the program (a doctype, an inline
  // script of its own) or trusted configuration (the operator's style sheet).
  // Never pass a value from a request, the photo server or a translation.
  void trusted_markup(std::string_view markup) { buf_.append(markup); }
  // Markup that went through the escaper or is the program's own.
  void markup(const Markup& m) { buf_.append(m.str()); }
  // <script id="..." type="application/json">JSON\n</script>
  void json_script(std::string_view id, const nlohmann::json& value);
  // The same for a record whose members keep their declared order.
  void ordered_json_script(std::string_view id, const nlohmann::ordered_json& value);
  // <script>fn(arg,...)</script>; a name that is not a plain dotted identifier
  // fails the writer and writes nothing.
  void script_call(std::string_view fn, const std::vector<nlohmann::json>& args = {},
                   std::source_location loc = std::source_location::current());
  // <style>css</style> for rules a component printed itself; "</" is broken up
  // so that the text cannot end the element.
  void style(std::string_view css);
  // Writes the style element for the classes whose rules this response has not
  // written yet (elements do this themselves; for rules needed elsewhere).
  void style_rules(const std::vector<StyleClass>& classes);

  // Records the first failure of the rendering, with the file and line.
  void fail(const Error& e, std::source_location loc = std::source_location::current());
  bool ok() const { return !failed_; }
  Status status() const;

  const std::string& str() const { return buf_; }
  std::string take() { return std::move(buf_); }
  size_t size() const { return buf_.size(); }

 private:
  friend class Element;
  void jsonScript(std::string_view id, const std::string& json);
  std::string buf_;
  std::unordered_set<std::string> written_classes_;
  bool failed_ = false;
  Error error_;
};

}  // namespace tavlo::html
