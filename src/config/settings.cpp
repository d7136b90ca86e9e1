/*
 * Reads configuration text as YAML into a tree of Node values and carries that tree into typed
 * form. ParseYAML builds the tree through converter, which bounds its size and depth. From there
 * two walks guided by the field table are possible: ConvertConfigTypes gives JSON for the schema
 * check, and Decode writes into the record. The JSON side leaves a value it cannot convert as it
 * stands, for the schema to report, while Decode collects its own errors and returns them
 * together.
 */
#include "config/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include "config/schema.hpp"

namespace tavlo::config {

// Searches in file order and returns the first match, or null when the key is absent.
const Node* Node::Find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The cast is valid because this object is not const; it lets both forms share one search.
Node* Node::Find(std::string_view key) {
  return const_cast<Node*>(static_cast<const Node*>(this)->Find(key));
}

// Returns the named member and creates it when it is absent. A node that is not a map loses its
// contents and becomes an empty map first, so a path can be built through a scalar.
Node& Node::Member(std::string_view key) {
  if (type != Type::Map) {
    *this = Node{};
    type = Type::Map;
  }
  if (Node* n = Find(key)) return *n;
  members.emplace_back(std::string(key), Node{});
  return members.back().second;
}

namespace {

// yaml-cpp counts lines and columns from zero, people from one.
std::string where(const YAML::Mark& m) { return fmt::format("line {}, column {}", m.line + 1, m.column + 1); }

// yaml-cpp takes a quoted scalar that is still open at the end of the file as if
// it had been closed there; a file cut off in the middle of a value is broken.
bool quoteIsClosed(std::string_view text, const YAML::Mark& m) {
  // A mark outside the text cannot be judged and counts as closed.
  if (m.pos < 0 || static_cast<size_t>(m.pos) >= text.size()) return true;
  char q = text[m.pos];
  if (q != '"' && q != '\'') return true;
  for (size_t i = m.pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (q == '"' && c == '\\') {
      // In double quotes a backslash protects the next character, so the \" in "a\"b" does not end
      // the value.
      ++i;
    } else if (c == q) {
      // In single quotes a doubled quote stands for one quote: 'it''s' goes on after the pair.
      if (q == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      return true;
    }
  }
  return false;
}

// Turns yaml-cpp's node graph into the tree. An alias is one node of the graph
// however often it is used, but the tree holds a copy per use: a few lines of
// nested aliases would expand to gigabytes, and an alias inside its own anchor
// to an endless tree. The copies are counted against the bounds, and a node
// that is its own ancestor is refused.
struct converter {
  // The source text, which the marks of the nodes index into. It is a view, so the text must
  // outlive the conversion.
  std::string_view text;
  // Both totals run over the whole tree, not per branch, so that copies made from aliases add up
  // wherever they occur.
  size_t nodes = 0;
  size_t bytes = 0;
  std::vector<YAML::Node> path;  // the nodes being converted, outermost first

  // Called before a value is copied, so the conversion stops at the bound and does not first build
  // what exceeds it. Exactly the maximum still passes.
  Status count(const YAML::Node& y, size_t textBytes) {
    if (++nodes > kMaxConfigNodes) {
      return Fail(fmt::format("too many nodes: more than {} once aliases are expanded", kMaxConfigNodes));
    }
    bytes += textBytes;
    if (bytes > kMaxConfigTextBytes) {
      return Fail(fmt::format("{}: too much text: more than {} bytes once aliases are expanded", where(y.Mark()),
                              kMaxConfigTextBytes));
    }
    return Ok();
  }

  // Converts one node and, through sequence and map, everything below it. The search compares
  // identity with the open ancestors only: one anchor used twice side by side is fine, one used
  // inside itself is refused.
  Result<Node> operator()(const YAML::Node& y) {
    if (y.Type() != YAML::NodeType::Sequence && y.Type() != YAML::NodeType::Map) return leaf(y);
    for (const auto& outer : path) {
      if (outer.is(y)) return Fail(where(y.Mark()) + ": an alias refers to a value that contains it");
    }
    // Only lists and maps enter the path, so scalars at the deepest level do not add one.
    if (path.size() >= kMaxConfigDepth) {
      return Fail(fmt::format("{}: nesting too deep: more than {} levels", where(y.Mark()), kMaxConfigDepth));
    }
    if (auto st = count(y, 0); !st) return tl::unexpected(st.error());
    path.push_back(y);
    auto n = y.Type() == YAML::NodeType::Sequence ? sequence(y) : map(y);
    // The helpers return their errors, so the node leaves the path on failure too. If it stayed, a
    // later alias to it would look like a cycle.
    path.pop_back();
    return n;
  }

  Result<Node> leaf(const YAML::Node& y) {
    Node n;
    // A null gives the default node and is not counted against the bounds.
    if (y.Type() != YAML::NodeType::Scalar) return n;
    if (auto st = count(y, y.Scalar().size()); !st) return tl::unexpected(st.error());
    if (!quoteIsClosed(text, y.Mark())) return Fail(where(y.Mark()) + ": quoted value is never closed");
    const std::string& tag = y.Tag();
    // yaml-cpp tags a quoted scalar with "!". This keeps "5" in quotes a text, while a bare 5
    // stays Plain and is resolved later.
    n.type = (tag == "!" || tag == "tag:yaml.org,2002:str") ? Node::Type::Text : Node::Type::Plain;
    n.text = y.Scalar();
    return n;
  }

  Result<Node> sequence(const YAML::Node& y) {
    Node n;
    n.type = Node::Type::List;
    for (const auto& item : y) {
      auto c = (*this)(item);
      if (!c) return c;
      n.items.push_back(std::move(*c));
    }
    return n;
  }

  Result<Node> map(const YAML::Node& y) {
    Node n;
    n.type = Node::Type::Map;
    std::set<std::string> seen;
    for (const auto& kv : y) {
      if (!kv.first.IsScalar()) return Fail(where(kv.first.Mark()) + ": a key must be a plain text");
      if (!quoteIsClosed(text, kv.first.Mark())) return Fail(where(kv.first.Mark()) + ": quoted key is never closed");
      const std::string& key = kv.first.Scalar();
      // Keys count as nodes as well: a map with three scalar members counts as 1 + 3 + 3 = 7.
      if (auto st = count(kv.first, key.size()); !st) return tl::unexpected(st.error());
      // Repeats have to be refused because the two walks would disagree: Find returns the first
      // member of a name, while the assignments in convertRecord keep the last.
      if (!seen.insert(key).second) return Fail(where(kv.first.Mark()) + ": key \"" + key + "\" is repeated");
      auto c = (*this)(kv.second);
      if (!c) return c;
      n.members.emplace_back(key, std::move(*c));
    }
    return n;
  }
};

// An empty text is not a number, so the lone sign "-" stays a text in ResolvePlain.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isHex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Guards the call to strtod, which would also take "nan" or just the start of "12abc". Accepted
// are "1.", ".5" and "1e3"; refused are ".", "1e" and "1.2.3".
bool looksLikeFloat(std::string_view s) {
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t intStart = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  bool intDigits = i > intStart;
  bool fracDigits = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t f = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    fracDigits = i > f;
  }
  if (!intDigits && !fracDigits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t e = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == e) return false;
  }
  return i == s.size();
}

// Writes a whole value as a JSON integer, so 60.0 becomes 60. The bound lies just below 2^63,
// about 9.22e18, which keeps the cast defined; infinity and NaN stay floating point.
nlohmann::json number(double v) {
  if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9.2e18) return static_cast<int64_t>(v);
  return v;
}

// Converts without knowing the field: bare scalars go through ResolvePlain, quoted ones stay
// texts.
nlohmann::json raw(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Plain: return ResolvePlain(n.text);
    case Node::Type::Text: return n.text;
    case Node::Type::List: {
      auto a = nlohmann::json::array();
      for (const auto& i : n.items) a.push_back(raw(i));
      return a;
    }
    case Node::Type::Map: {
      auto o = nlohmann::json::object();
      for (const auto& [k, v] : n.members) o[k] = raw(v);
      return o;
    }
  }
  return nullptr;
}

// Declared ahead because convertField and convertRecord call each other for nested records.
nlohmann::json convertRecord(const Node& map, const Table& t);

// Brings a value to the field's type where it can be read as that type. Otherwise the raw value is
// returned unchanged, so that the schema check reports the mismatch; no error is raised here.
nlohmann::json convertField(const Node& v, const Field& f) {
  nlohmann::json r = raw(v);
  switch (f.kind) {
    case Kind::Bool:
      // A number other than zero is true, as in the decoder: 2 gives true.
      if (r.is_number()) return r.get<double>() != 0;
      if (r.is_string()) {
        if (auto b = ParseBool(r.get<std::string>())) return *b;
      }
      return r;
    case Kind::Int:
      if (r.is_string()) {
        if (auto i = ParseInt(r.get<std::string>())) return *i;
      }
      return r;
    case Kind::Number:
    case Kind::Number32: {
      std::optional<double> d;
      if (r.is_number()) d = r.get<double>();
      if (r.is_string()) {
        if (auto p = ParseNumber(r.get<std::string>())) d = *p;
      }
      if (!d || (f.kind == Kind::Number32 && !FitsNumber32(*d))) return r;
      // Rounding through float shows the schema the value the record will hold: 0.1 becomes about
      // 0.100000001.
      return number(f.kind == Kind::Number32 ? static_cast<double>(static_cast<float>(*d)) : *d);
    }
    case Kind::Text:
    case Kind::TextMap: return r;
    case Kind::TextList:
    case Kind::IntList: {
      // A text that the schema would refuse is checked as the list the decoding
      // will read from it, as the environment can only give texts.
      if (!r.is_string() || SchemaAcceptsText(f)) return r;
      auto a = nlohmann::json::array();
      for (const auto& part : SplitList(r.get<std::string>())) {
        if (f.kind == Kind::IntList) {
          if (auto i = ParseInt(part)) {
            a.push_back(*i);
            continue;
          }
        }
        // A part that is no integer stays a text, so the schema check can name its index: the
        // parts "1", "x", "3" give [1, "x", 3].
        a.push_back(part);
      }
      return a;
    }
    case Kind::Record: return v.type == Node::Type::Map ? convertRecord(v, *f.sub) : r;
    case Kind::RecordList: {
      if (v.type != Node::Type::List) return r;
      auto a = nlohmann::json::array();
      // An item that is not a map is kept as it is and not dropped, so the later items keep their
      // indexes.
      for (const auto& item : v.items) a.push_back(item.type == Node::Type::Map ? convertRecord(item, *f.sub) : raw(item));
      return a;
    }
  }
  return r;
}

nlohmann::json convertRecord(const Node& map, const Table& t) {
  auto o = nlohmann::json::object();
  for (const auto& [k, v] : map.members) {
    const Field* f = t.ByFile(k);
    // Unknown keys are kept, so that the schema, which allows no additional properties, can report
    // them.
    o[k] = f ? convertField(v, *f) : raw(v);
  }
  return o;
}

// Writes the tree into a record through the table. An error does not stop the walk, so one run
// reports the problems of several keys. A plain field or list that fails keeps the value it had.
struct decoder {
  std::vector<std::string> errors;

  void fail(const std::string& key, std::string_view what, const Node& v) {
    errors.push_back(fmt::format("cannot parse '{}' as {}: \"{}\"", key, what, v.text));
  }
  void wrongShape(const std::string& key, std::string_view what) {
    errors.push_back(fmt::format("'{}' expected {}", key, what));
  }

  std::optional<int64_t> integer(const std::string& key, const Node& v) {
    if (auto i = ParseInt(v.text)) return *i;
    // A whole number written with a fraction ("60.0") still reads.
    if (auto d = ParseNumber(v.text); d && std::floor(*d) == *d && std::fabs(*d) < 9.2e18) {
      return static_cast<int64_t>(*d);
    }
    fail(key, "integer", v);
    return std::nullopt;
  }

  void field(const std::string& key, const Node& v, const Field& f, void* rec) {
    // A key without a value keeps what the record already holds, such as a default.
    if (v.type == Node::Type::Null) return;
    switch (f.kind) {
      case Kind::Bool: {
        if (!v.IsScalar()) return wrongShape(key, "a boolean");
        if (auto b = ParseBool(v.text)) {
          f.Ref<bool>(rec) = *b;
        } else if (auto i = ParseInt(v.text)) {
          f.Ref<bool>(rec) = *i != 0;
        } else {
          fail(key, "boolean", v);
        }
        return;
      }
      case Kind::Int: {
        if (!v.IsScalar()) return wrongShape(key, "an integer");
        if (auto i = integer(key, v)) f.Ref<int64_t>(rec) = *i;
        return;
      }
      case Kind::Number:
      case Kind::Number32: {
        if (!v.IsScalar()) return wrongShape(key, "a number");
        auto d = ParseNumber(v.text);
        if (!d || (f.kind == Kind::Number32 && !FitsNumber32(*d))) return fail(key, "number", v);
        if (f.kind == Kind::Number) f.Ref<double>(rec) = *d;
        else f.Ref<float>(rec) = static_cast<float>(*d);
        return;
      }
      case Kind::Text: {
        if (!v.IsScalar()) return wrongShape(key, "a text");
        // The text is taken as written, not as resolved: 007 stays "007" and does not become 7.
        f.Ref<std::string>(rec) = v.text;
        return;
      }
      case Kind::TextList: {
        Texts out;
        if (v.IsScalar()) {
          out = SplitList(v.text);
        } else if (v.type == Node::Type::List) {
          for (const auto& i : v.items) {
            if (i.type == Node::Type::Null) {
              // A null item becomes an empty text, so the items after it keep their positions.
              out.emplace_back();
            } else if (i.IsScalar()) {
              out.push_back(i.text);
            } else {
              return wrongShape(key, "a list of texts");
            }
          }
        } else {
          return wrongShape(key, "a list of texts");
        }
        f.Ref<Texts>(rec) = std::move(out);
        return;
      }
      case Kind::IntList: {
        Integers out;
        std::vector<const Node*> parts;
        // Owns the nodes made from a split text, while parts only points at them. The vector is
        // filled completely before the first pointer is taken, because growing it would move the
        // nodes.
        std::vector<Node> splitNodes;
        if (v.IsScalar()) {
          for (auto& s : SplitList(v.text)) splitNodes.push_back(Node::MakeText(s));
          for (auto& n : splitNodes) parts.push_back(&n);
        } else if (v.type == Node::Type::List) {
          for (const auto& i : v.items) {
            if (!i.IsScalar()) return wrongShape(key, "a list of integers");
            parts.push_back(&i);
          }
        } else {
          return wrongShape(key, "a list of integers");
        }
        for (const Node* p : parts) {
          auto i = integer(key, *p);
          // integer() has already recorded the error; returning here leaves the old list
          // untouched.
          if (!i) return;
          out.push_back(*i);
        }
        f.Ref<Integers>(rec) = std::move(out);
        return;
      }
      case Kind::TextMap: {
        if (v.type != Node::Type::Map) return wrongShape(key, "a map of texts");
        TextMap out;
        for (const auto& [k, m] : v.members) {
          if (m.type == Node::Type::Null) {
            out[k] = "";
          } else if (m.IsScalar()) {
            out[k] = m.text;
          } else {
            return wrongShape(key + "." + k, "a text");
          }
        }
        // The map from the file replaces the old one as a whole; entries are not merged.
        f.Ref<TextMap>(rec) = std::move(out);
        return;
      }
      case Kind::Record: {
        if (v.type != Node::Type::Map) return wrongShape(key, "a map");
        // Nested records are merged: fields that the file does not mention keep their values.
        record(key + ".", v, *f.sub, f.member(rec));
        return;
      }
      case Kind::RecordList: {
        if (v.type != Node::Type::List) return wrongShape(key, "a list");
        void* list = f.member(rec);
        // Shrinking to zero first drops the old elements, so nothing of them shows through in the
        // new ones. The second resize sets the final length before element pointers are taken.
        f.list->resize(list, 0);
        f.list->resize(list, v.items.size());
        for (size_t i = 0; i < v.items.size(); ++i) {
          void* elem = f.list->at(list, i);
          // The defaults come before the test for null, so an empty item still yields an element
          // with its defaults.
          ApplyDefaults(*f.sub, elem);
          std::string k = fmt::format("{}[{}]", key, i);
          if (v.items[i].type == Node::Type::Null) continue;
          if (v.items[i].type != Node::Type::Map) {
            wrongShape(k, "a map");
            continue;
          }
          record(k + ".", v.items[i], *f.sub, elem);
        }
        return;
      }
    }
  }

  // Walks the table, not the map, so keys without a field are ignored here; the schema check is
  // what reports them.
  void record(const std::string& prefix, const Node& map, const Table& t, void* rec) {
    for (const auto& f : t.fields) {
      if (f.file.empty()) continue;
      if (const Node* v = map.Find(f.file)) field(prefix + f.file, *v, f, rec);
    }
  }
};

}  // namespace

Result<Node> ParseYAML(std::string_view text) {
  YAML::Node doc;
  try {
    // Syntax errors arrive as exceptions and are turned into a failed result. DeepRecursion is
    // itself a YAML::Exception, so its handler has to stand before the general one.
    doc = YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    // The parser's own guard, which words it only as "bad file".
    return Fail(fmt::format("{}: nesting too deep: more than {} levels", where(e.mark), kMaxConfigDepth));
  } catch (const YAML::Exception& e) {
    std::string msg = e.what();
    // The removed prefix is 19 characters long; the message then begins with the line and column.
    if (msg.rfind("yaml-cpp: error at ", 0) == 0) msg = msg.substr(19);
    return Fail(msg);
  }
  Result<Node> n;
  try {
    converter convert;
    convert.text = text;
    n = convert(doc);
  } catch (const std::exception& e) {
    return Fail(std::string("reading the parsed file: ") + e.what());
  }
  if (!n) return n;
  // An empty file is read as an empty map, so it decodes without changing the record.
  if (n->type == Node::Type::Null) n->type = Node::Type::Map;
  if (n->type != Node::Type::Map) return Fail("the configuration must be a map of keys");
  return n;
}

// Gives a bare scalar its YAML meaning, or returns it as a text when nothing fits. Whole numbers
// are tried before floats, because looksLikeFloat accepts plain digits too. They are read in base
// 10, so 010 is ten.
nlohmann::json ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (allDigits(digits)) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    std::string t(s);
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno != ERANGE) return static_cast<int64_t>(v);
    // A whole number outside the 64-bit range becomes a double, as with 9223372036854775808.
    return std::strtod(t.c_str(), nullptr);
  }
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
    auto body = std::string(digits.substr(2));
    bool ok = digits[1] == 'x' ? isHex(body) : body.find_first_not_of("01234567") == std::string::npos;
    // At most 15 digits are taken: in hex that is 60 bits, so the result and its negation fit.
    // 0x10 gives 16 and -0x10 gives -16; a longer one ends up as a text.
    if (ok && !body.empty() && body.size() < 16) {
      long long v = std::strtoll(body.c_str(), nullptr, digits[1] == 'x' ? 16 : 8);
      return static_cast<int64_t>(negative ? -v : v);
    }
  }
  if (looksLikeFloat(s)) return std::strtod(std::string(s).c_str(), nullptr);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return std::numeric_limits<double>::infinity();
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  return std::string(s);
}

nlohmann::json ConvertConfigTypes(const Node& root, const Table& table) { return convertRecord(root, table); }

// Fills the record from the tree and joins the collected errors with "; ". Fields that could be
// read are written even when others fail, so after an error the record is partly changed.
Status Decode(const Node& root, const Table& table, void* record) {
  decoder d;
  d.record("", root, table, record);
  if (d.errors.empty()) return Ok();
  std::string msg;
  for (const auto& e : d.errors) {
    if (!msg.empty()) msg += "; ";
    msg += e;
  }
  return Fail(msg);
}

}  // namespace tavlo::config
