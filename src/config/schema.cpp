/*
 * Derives a draft 7 JSON Schema from the field table and checks settings against it. recordSchema
 * and FieldSchema call each other down the nested tables, and the finished document is built once
 * and kept. compiledSchema gives valijson a copy without the rules that this code checks itself.
 * SchemaErrors runs valijson first and checkOwnRules second, and gathers the failures of both in
 * one list.
 */
#include "config/schema.hpp"

#include <cctype>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

namespace tavlo::config {
namespace {

using ojson = nlohmann::ordered_json;

ojson derived(const Field& f);

// Fields without a file key are left out of the schema. As no additional properties are allowed,
// such a field or a misspelled key in the file is reported as an error.
ojson recordSchema(const Table& t) {
  ojson props = ojson::object();
  ojson required = ojson::array();
  for (const auto& f : t.fields) {
    if (f.file.empty()) continue;
    props[f.file] = FieldSchema(f);
    if (f.Has(kRequired)) required.push_back(f.file);
  }
  ojson s = {{"type", "object"}, {"properties", props}, {"additionalProperties", false}};
  if (!required.empty()) s["required"] = required;
  return s;
}

// Gives the bare type that follows from the field's kind; FieldSchema adds the field's own limits.
// Nested tables are expanded in place, so a table must not contain itself.
ojson derived(const Field& f) {
  switch (f.kind) {
    case Kind::Bool: return {{"type", "boolean"}};
    case Kind::Int: return {{"type", "integer"}};
    case Kind::Number:
    case Kind::Number32: return {{"type", "number"}};
    case Kind::Text: return {{"type", "string"}};
    case Kind::TextList: return {{"type", "array"}, {"items", {{"type", "string"}}}};
    case Kind::IntList: return {{"type", "array"}, {"items", {{"type", "integer"}}}};
    case Kind::TextMap: return {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
    case Kind::Record: return recordSchema(*f.sub);
    case Kind::RecordList: return {{"type", "array"}, {"items", recordSchema(*f.sub)}};
  }
  return ojson::object();
}

// Looks at "type" and "anyOf" only. Both {"type": ["string", "null"]} and an anyOf with one string
// alternative count; a schema with neither keyword does not.
bool typeTakesText(const ojson& s) {
  if (!s.is_object()) return false;
  if (auto t = s.find("type"); t != s.end()) {
    if (t->is_string() && *t == "string") return true;
    if (t->is_array()) {
      for (const auto& e : *t) {
        if (e == "string") return true;
      }
    }
  }
  if (auto a = s.find("anyOf"); a != s.end()) {
    for (const auto& alt : *a) {
      if (typeTakesText(alt)) return true;
    }
  }
  return false;
}

// valijson does not check formats (and throws on some), and it compares every
// pair of a list for uniqueItems (19 s for 20,000 album ids): both are checked
// here instead.
void stripOwnChecks(nlohmann::json& s) {
  if (s.is_object()) {
    // The keys are erased before the walk over the members, because erasing during it would
    // invalidate the iterator.
    s.erase("format");
    s.erase("uniqueItems");
    for (auto& [k, v] : s.items()) stripOwnChecks(v);
  } else if (s.is_array()) {
    for (auto& v : s) stripOwnChecks(v);
  }
}

// Asks about the list itself, not about lists inside its items. One alternative of an anyOf that
// demands it is enough.
bool demandsUniqueItems(const ojson& s) {
  if (!s.is_object()) return false;
  if (auto u = s.find("uniqueItems"); u != s.end() && *u == true) return true;
  if (auto a = s.find("anyOf"); a != s.end()) {
    for (const auto& alt : *a) {
      if (demandsUniqueItems(alt)) return true;
    }
  }
  return false;
}

// Each element equal to an earlier one, in one pass over the list.
void checkUnique(const nlohmann::json& list, const std::string& ptr, std::vector<std::string>& errs) {
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < list.size(); ++i) {
    // The dumped text serves as the key, so lists and objects can be compared too. try_emplace
    // keeps the first index: a, b, a, a reports #0 and #2, then #0 and #3.
    auto [it, fresh] = first.try_emplace(list[i].dump(), i);
    if (!fresh) {
      errs.push_back(fmt::format("{}: Elements at indexes #{} and #{} violate uniqueness constraint.", ptr, it->second, i));
    }
  }
}

// Demands a scheme that starts with a letter, then checks the remaining characters one by one. The
// structure after the colon is not examined: "x:" passes, while "a/b" fails for want of a colon.
bool isURI(const std::string& s) {
  // Empty means "not set" for every key with this format.
  if (s.empty()) return true;
  size_t colon = s.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  // Bytes from 0x80 up are accepted besides these, so UTF-8 text may stand without percent
  // escapes.
  static const std::string allowed = "-._~!$&'()*+,;=:@/?#[]";
  for (size_t i = colon + 1; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      // The length is tested first so that the two digits are never read past the end: in "a:%4"
      // the index i + 2 equals the size, and the text is refused.
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        return false;
      }
      i += 2;
    } else if (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string::npos && c < 0x80) {
      return false;
    }
  }
  return true;
}

// Escapes a key for use in a JSON pointer: "a/b~c" becomes "a~1b~0c". Working character by
// character keeps the new "~" from being escaped again.
std::string pointerEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// The rules the schema states but valijson is not trusted with: URI formats
// and lists without repeats.
void checkOwnRules(const nlohmann::json& obj, const Table& t, const std::string& ptr, std::vector<std::string>& errs) {
  // A value of the wrong type is passed over in silence, because valijson has already reported it.
  if (!obj.is_object()) return;
  for (const auto& f : t.fields) {
    if (f.file.empty()) continue;
    auto it = obj.find(f.file);
    if (it == obj.end()) continue;
    std::string p = ptr + "/" + pointerEscape(f.file);
    if (f.kind == Kind::Record) {
      checkOwnRules(*it, *f.sub, p, errs);
    } else if (f.kind == Kind::RecordList && it->is_array()) {
      for (size_t i = 0; i < it->size(); ++i) checkOwnRules((*it)[i], *f.sub, p + "/" + std::to_string(i), errs);
    } else if (it->is_array() && demandsUniqueItems(FieldSchema(f))) {
      // FieldSchema still holds "uniqueItems" and "format"; they were removed only from the copy
      // made for valijson.
      checkUnique(*it, p, errs);
    } else if (it->is_string() && FieldSchema(f).value("format", "") == "uri" && !isURI(it->get<std::string>())) {
      errs.push_back(p + ": value is not a valid URI");
    }
  }
}

// The cascade that valijson adds above every failure says nothing the failure
// itself does not.
bool isCascade(const std::string& d) {
  // The match is on valijson's own wording. If the library words these messages differently, the
  // cascade shows up in the error list again.
  return d.rfind("Failed to validate against schema associated with property name", 0) == 0 ||
         d.rfind("Failed to validate item #", 0) == 0 || d.rfind("Failed to validate against child schema #", 0) == 0;
}

// Turns valijson's path into a JSON pointer: "<root>", "[a]", "[0]" become "/a/0". The root itself
// is written as "/".
std::string pointerOf(const std::vector<std::string>& context) {
  std::string p;
  for (const auto& c : context) {
    if (c == "<root>") continue;
    std::string seg = c;
    if (seg.size() >= 2 && seg.front() == '[' && seg.back() == ']') seg = seg.substr(1, seg.size() - 2);
    p += "/" + pointerEscape(seg);
  }
  return p.empty() ? "/" : p;
}

struct compiled {
  nlohmann::json doc;
  valijson::Schema schema;
};

const compiled& compiledSchema() {
  static const std::unique_ptr<compiled> c = [] {
    auto out = std::make_unique<compiled>();
    // Dumping and parsing turns the ordered document into the plain JSON type that the adapter
    // takes. It also makes a copy, so stripping leaves Schema() complete.
    out->doc = nlohmann::json::parse(Schema().dump());
    stripOwnChecks(out->doc);
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(out->doc);
    parser.populateSchema(adapter, out->schema);
    return out;
  }();
  return *c;
}

}  // namespace

// Lays the field's own schema over the derived one. An integer field with {"minimum": 1} becomes
// {"type": "integer", "minimum": 1}. Own text that states "type" or "anyOf" replaces the derived
// schema altogether. The text must be valid JSON, as parse throws otherwise.
ojson FieldSchema(const Field& f) {
  ojson s = derived(f);
  if (f.schema.empty()) return s;
  ojson extra = ojson::parse(f.schema);
  if (extra.contains("type") || extra.contains("anyOf")) return extra;
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

bool SchemaAcceptsText(const Field& f) { return typeTakesText(FieldSchema(f)); }

// Built on the first call; the language makes the initialisation of a static local happen once
// even when threads race for it.
const ojson& Schema() {
  static const ojson s = [] {
    ojson doc = recordSchema(ConfigTable());
    doc["$schema"] = "http://json-schema.org/draft-07/schema#";
    doc["title"] = "Tavlo configuration";
    return doc;
  }();
  return s;
}

const std::string& SchemaText() {
  static const std::string text = Schema().dump(2);
  return text;
}

std::vector<std::string> SchemaErrors(const nlohmann::json& settings) {
  const compiled& c = compiledSchema();
  valijson::Validator validator;
  valijson::ValidationResults results;
  valijson::adapters::NlohmannJsonAdapter target(settings);
  validator.validate(c.schema, target, &results);
  std::vector<std::string> errs;
  valijson::ValidationResults::Error e;
  while (results.popError(e)) {
    if (isCascade(e.description)) continue;
    std::string ptr = pointerOf(e.context);
    std::string text = ptr + ": " + e.description;
    // This message does not say what was given, so the value is looked up again by its pointer to
    // add its type.
    if (e.description.rfind("Value type not permitted", 0) == 0) {
      const nlohmann::json* v = &settings;
      // "/" is pointerOf's mark for the root. Read as a real JSON pointer it would mean a member
      // with an empty name, so it must not reach the lookup.
      if (ptr != "/") {
        nlohmann::json::json_pointer jp(ptr);
        // contains comes first because at() throws when the path does not exist.
        v = settings.contains(jp) ? &settings.at(jp) : nullptr;
      }
      if (v != nullptr) text += std::string(" (given: ") + v->type_name() + ")";
    }
    errs.push_back(std::move(text));
  }
  checkOwnRules(settings, ConfigTable(), "", errs);
  return errs;
}

}  // namespace tavlo::config
