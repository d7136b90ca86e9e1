/*
 * Turns element calls into text in one growing buffer. An element gathers its attributes and
 * generated classes privately until start() writes the class rules still missing and then the
 * start tag; the body writes to the same buffer, and the end tag follows. Attributes therefore
 * have to be added before children(), text(), open() or end(). Bad names and misuse are recorded
 * in the writer, which keeps the first failure while rendering goes on, so callers need status()
 * before they use the text.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "templates/html/html.hpp"
#include "utils/crypto.hpp"

namespace tavlo::html {

namespace {

// HTML gives these elements no end tag and no content: start() refuses children for them and
// end_tag() writes nothing.
constexpr std::array<std::string_view, 14> kVoidElements = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                                            "input", "link", "meta", "param", "source", "track", "wbr"};

// Attributes whose value the browser loads or follows as a URL.
constexpr std::array<std::string_view, 14> kURLAttributes = {
    "action", "background", "cite",     "codebase", "data", "formaction", "href",
    "icon",   "longdesc",   "manifest", "ping",     "poster", "src",      "xlink:href"};

// Script and style content is not HTML text: escaping would corrupt it and not
// escaping would let it end the element, so they get their own calls.
bool IsRawTextElement(std::string_view tag) { return tag == "script" || tag == "style"; }

bool IsVoid(std::string_view tag) {
  return std::find(kVoidElements.begin(), kVoidElements.end(), tag) != kVoidElements.end();
}

bool IsURLAttribute(std::string_view name) {
  // HTML attribute names ignore case, so "SRC" has to be caught as well as "src".
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kURLAttributes.begin(), kURLAttributes.end(), lower) != kURLAttributes.end();
}

bool IsTagName(std::string_view tag) {
  if (tag.empty() || !std::isalpha(static_cast<unsigned char>(tag[0]))) return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Names as components write them: hx-on::after-request, x-webkit-airplay,
// data-tags, xlink:href. No blank, quote, "=", "<", ">" or "/" can pass.
bool IsAttributeName(std::string_view name) {
  if (name.empty()) return false;
  char first = name[0];
  if (!std::isalpha(static_cast<unsigned char>(first)) && first != '_' && first != ':' && first != '@') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.' || c == '@';
  });
}

// Builds fn(arg,...) as in tavlo.x("a",1). The name is copied as it stands, so callers check it
// with IsScriptName first.
std::string CallText(std::string_view fn, const std::vector<nlohmann::json>& args) {
  std::string out(fn);
  out.push_back('(');
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += JSON(args[i]);
  }
  out.push_back(')');
  return out;
}

std::string BaseName(const char* path) {
  std::string_view p(path);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

// --- StyleClass ---

StyleClass::StyleClass(std::string_view block, const std::vector<Decl>& decls) {
  for (const Decl& d : decls) decls_ += d.property() + ":" + d.value() + ";";
  std::string base;
  for (char c : block) base.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_');
  // A CSS class name cannot start with a bare digit: "3d" becomes "c3d", and an empty block
  // becomes "c".
  if (base.empty() || std::isdigit(static_cast<unsigned char>(base[0]))) base.insert(0, "c");
  // The name depends only on block and declarations, in their given order, so equal styles share a
  // name and style_rules() can write their rule once.
  name_ = base + "_" + utils::Sha256Hex(decls_).substr(0, 8);
  rule_ = "." + name_ + "{" + decls_ + "}";
}

StyleClass style_class(std::string_view block, const std::vector<Decl>& decls) { return StyleClass(block, decls); }

// --- Element ---

Element::Element(Writer& w, std::string_view tag, std::source_location loc) : w_(&w), tag_(tag), loc_(loc) {
  if (!IsTagName(tag)) {
    // start() returns false from now on, so neither the tag nor its body is written.
    valid_ = false;
    w.fail(Error("invalid element name \"" + std::string(tag) + "\""), loc);
  }
}

Element::Element(Element&& other) noexcept
    : w_(other.w_),
      tag_(std::move(other.tag_)),
      loc_(other.loc_),
      attrs_(std::move(other.attrs_)),
      styles_(std::move(other.styles_)),
      done_(other.done_),
      valid_(other.valid_) {
  // Keeps the destructor of the moved-from element from writing a second, empty tag.
  other.done_ = true;
}

Element::~Element() {
  if (!done_) end();
}

// Takes the raw value and escapes it here; a value escaped earlier would be escaped twice.
// Repeated names are not merged, and HTML parsers keep the first of them, so put all classes into
// one cls() call. A refused name drops the attribute but not the element.
void Element::add(std::string_view name, std::string_view value, bool bare) {
  if (!IsAttributeName(name)) {
    w_->fail(Error("invalid attribute name \"" + std::string(name) + "\" on <" + tag_ + ">"), loc_);
    return;
  }
  attrs_.push_back(' ');
  attrs_.append(name);
  if (bare) return;
  attrs_ += "=\"";
  EscapeTo(attrs_, value);
  attrs_.push_back('"');
}

Element& Element::attr(std::string_view name, std::string_view value) {
  if (IsURLAttribute(name)) return url(name, value);
  add(name, value);
  return *this;
}

Element& Element::flag(std::string_view name, bool on) {
  // Off means no attribute at all, because a boolean attribute counts as on whatever its value,
  // even "false".
  if (on) add(name, {}, true);
  return *this;
}

Element& Element::url(std::string_view name, std::string_view value) {
  add(name, SanitizeURL(value));
  return *this;
}

Element& Element::trusted_url(std::string_view name, std::string_view value) {
  // Skips the scheme check, since url() would turn a data: URL into kInvalidURL.
  add(name, value);
  return *this;
}

Element& Element::json(std::string_view name, const nlohmann::json& value) {
  add(name, JSON(value));
  return *this;
}

Element& Element::call(std::string_view name, std::string_view fn, const std::vector<nlohmann::json>& args) {
  if (!IsScriptName(fn)) {
    w_->fail(Error("invalid script function name \"" + std::string(fn) + "\""), loc_);
    return *this;
  }
  add(name, CallText(fn, args));
  return *this;
}

Element& Element::attrs(const Attrs& map) {
  for (const auto& [name, value] : map) attr(name, value);
  return *this;
}

Element& Element::cls(std::initializer_list<Class> classes) { return cls(std::vector<Class>(classes)); }

Element& Element::cls(const std::vector<Class>& classes) {
  std::string joined;
  for (const Class& c : classes) {
    if (c.name.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(c.name);
    // Copied because the entry may point to a temporary that is gone by the time start() writes
    // the rules.
    if (c.style) styles_.push_back(*c.style);
  }
  add("class", joined);
  return *this;
}

bool Element::start(bool with_children) {
  // Set before the checks, so that a refused element is not tried again by its destructor.
  done_ = true;
  if (!valid_) return false;
  // Empty script elements still pass through end(), for example one with just a src attribute.
  if (with_children && (IsVoid(tag_) || IsRawTextElement(tag_))) {
    w_->fail(Error("<" + tag_ + "> cannot hold children here"), loc_);
    return false;
  }
  // Must come before the "<" below, or the style element would land inside this start tag.
  w_->style_rules(styles_);
  std::string& out = w_->buf_;
  out.push_back('<');
  out += tag_;
  out += attrs_;
  out.push_back('>');
  return true;
}

void Element::end_tag() {
  if (IsVoid(tag_)) return;
  w_->buf_ += "</" + tag_ + ">";
}

void Element::fail_body(const Error& e) { w_->fail(e, loc_); }

void Element::text(std::string_view content) {
  if (!start(true)) return;
  EscapeTo(w_->buf_, content);
  end_tag();
}

void Element::end() {
  if (done_) return;
  if (!start(false)) return;
  end_tag();
}

Element::Open Element::open() {
  // A guard without a writer closes nothing, so a refused start tag gets no stray end tag.
  if (!start(true)) return Open(nullptr, {});
  return Open(w_, tag_);
}

void Element::Open::close() {
  if (!w_) return;
  w_->buf_ += "</" + tag_ + ">";
  w_ = nullptr;
}

// --- Writer ---

void Writer::json_script(std::string_view id, const nlohmann::json& value) { jsonScript(id, JSON(value)); }

void Writer::ordered_json_script(std::string_view id, const nlohmann::ordered_json& value) {
  jsonScript(id, OrderedJSON(value));
}

void Writer::jsonScript(std::string_view id, const std::string& json) {
  buf_ += "<script id=\"";
  EscapeTo(buf_, id);
  buf_ += "\" type=\"application/json\">";
  buf_ += json;
  buf_ += "\n</script>";
}

void Writer::script_call(std::string_view fn, const std::vector<nlohmann::json>& args, std::source_location loc) {
  if (!IsScriptName(fn)) {
    fail(Error("invalid script function name \"" + std::string(fn) + "\""), loc);
    return;
  }
  buf_ += "<script>";
  buf_ += CallText(fn, args);
  buf_ += "</script>";
}

void Writer::style(std::string_view css) {
  buf_ += "<style>";
  for (size_t i = 0; i < css.size(); ++i) {
    buf_.push_back(css[i]);
    // "<\/" means the same as "</" inside CSS strings and cannot close the element.
    if (css[i] == '<' && i + 1 < css.size() && css[i + 1] == '/') buf_.push_back('\\');
  }
  buf_ += "</style>";
}

void Writer::style_rules(const std::vector<StyleClass>& classes) {
  std::string rules;
  for (const StyleClass& c : classes) {
    // insert() reports false for a name already written, which also drops duplicates within this
    // list.
    if (written_classes_.insert(c.name()).second) rules += c.rule();
  }
  if (rules.empty()) return;
  buf_ += "<style type=\"text/css\">";
  buf_ += rules;
  buf_ += "</style>";
}

void Writer::fail(const Error& e, std::source_location loc) {
  // Later failures are ignored, so the message names the earliest cause.
  if (failed_) return;
  failed_ = true;
  // The message gains its place, as in "video.cpp:70: ...", and the error keeps its status.
  error_ = Error(fmt::format("{}:{}: {}", BaseName(loc.file_name()), loc.line(), e.message), e.status);
}

Status Writer::status() const {
  if (failed_) return Fail(error_);
  return Ok();
}

Markup Markup::Text(std::string_view text) { return Markup(Escape(text)); }

Markup Markup::Fixed(FixedMarkup fixed) { return Markup(std::string(fixed.text())); }

Result<Markup> Markup::Render(const std::function<Status(Writer&)>& component) {
  // A fresh writer knows nothing of classes written elsewhere, so the piece carries its own rules
  // even if the page already has them.
  Writer w;
  Status st = component(w);
  // A component may return success although its writer recorded a failure; either one discards the
  // partial markup.
  if (st && !w.ok()) st = w.status();
  if (!st) return tl::unexpected(st.error());
  return Markup(w.take());
}

Markup Markup::Join(const std::vector<Markup>& pieces, const Markup& separator) {
  Markup out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Three pieces get two separators; empty pieces still count, and an empty list gives empty
    // markup.
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

}  // namespace tavlo::html
