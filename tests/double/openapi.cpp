/*
 * Checks HTTP requests and answers against an OpenAPI description and returns what it finds as
 * text, an empty list meaning a match. Load parses the document, converts its component schemas
 * and splits each path template into segments. Find then picks the operation of a method and path,
 * and CheckRequest and CheckResponse both start from it. Schema checks end in Validate, which
 * compiles a schema on its first use and keeps it under its `where` key. The parsed document stays
 * unchanged after loading, because the operations point into it; the compiled schemas and the
 * validator are shared by all callers under one mutex.
 */
#include "openapi.hpp"

#include "checks.hpp"
#include "utils/text.hpp"

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace tavlo::doubles {

namespace {

using json = nlohmann::json;

// A pattern in the regular-expression dialect that valijson uses
// (std::regex, ECMAScript): the Unicode classes of Immich's e-mail pattern
// become their ASCII part; a pattern that still does not compile is dropped.
std::optional<std::string> PortablePattern(std::string pattern) {
  // The search resumes behind the inserted text, so a replacement is not scanned again. As an
  // example, [\p{L}\p{N}]+ becomes [A-Za-z0-9]+.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\p{L}", "A-Za-z"}, {"\\p{M}", ""}, {"\\p{N}", "0-9"}})
    for (size_t at = pattern.find(from); at != std::string::npos; at = pattern.find(from, at + to.size()))
      pattern.replace(at, from.size(), to);
  // Compiled only to see whether std::regex accepts it; the result is the pattern's text, which
  // goes back into the schema.
  try {
    std::regex check(pattern);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
  return pattern;
}

// One OpenAPI 3.0 schema as JSON Schema draft 7.
json Convert(const json& s) {
  // Convert is called on whatever a keyword holds: the list of an allOf is converted item by item,
  // and a plain value such as additionalProperties: false passes unchanged.
  if (s.is_array()) {
    json out = json::array();
    for (const auto& item : s) out.push_back(Convert(item));
    return out;
  }
  if (!s.is_object()) return s;
  static const std::set<std::string> dropped = {"nullable", "example", "deprecated", "description", "discriminator",
                                                "readOnly", "writeOnly", "xml", "externalDocs", "title"};
  json out = json::object();
  for (const auto& [key, value] : s.items()) {
    // "nullable" is dropped here but still takes effect: it is read from the source schema after
    // the loop.
    if (dropped.count(key) || key.rfind("x-", 0) == 0) continue;
    // The format keyword itself is not copied. A pattern of the schema's own takes precedence over
    // the one derived from the format, whichever key comes first in the loop.
    if (key == "format") {
      // valijson compiles a regular expression for every date it checks; a
      // pattern is compiled once.
      if (!s.contains("pattern") && value == "date-time")
        out["pattern"] = R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$)";
      if (!s.contains("pattern") && value == "date") out["pattern"] = R"(^\d{4}-\d{2}-\d{2}$)";
    } else if (key == "pattern" && value.is_string()) {
      // Without a usable pattern the keyword is left out, and the value is still held to the
      // schema's other keywords.
      if (auto pattern = PortablePattern(value.get<std::string>())) out[key] = *pattern;
    } else if (key == "$ref") {
      std::string ref = value.get<std::string>();
      const std::string prefix = "#/components/schemas/";
      // "#/components/schemas/AssetResponseDto" becomes "#/definitions/AssetResponseDto", the
      // place where Validate puts the definitions. A reference of another form is kept as it is.
      out[key] = ref.rfind(prefix, 0) == 0 ? "#/definitions/" + ref.substr(prefix.size()) : ref;
    } else if (key == "properties") {
      // The keys here are property names, not keywords. Passing the whole map to Convert would
      // lose a property called "title" or "description", so only the values are converted.
      json props = json::object();
      for (const auto& [name, prop] : value.items()) props[name] = Convert(prop);
      out[key] = props;
    } else if (key == "exclusiveMinimum" || key == "exclusiveMaximum") {
      // In OpenAPI 3.0 the flag modifies its neighbour, in draft 7 the keyword carries the number:
      // minimum 0 with exclusiveMinimum true becomes exclusiveMinimum 0. A false flag adds
      // nothing, and the inclusive bound stays.
      if (value.is_boolean()) {
        const char* bound = key == "exclusiveMinimum" ? "minimum" : "maximum";
        if (value.get<bool>() && s.contains(bound)) out[key] = s[bound];
      } else {
        out[key] = value;
      }
    } else if (key == "items" || key == "additionalProperties" || key == "allOf" || key == "anyOf" || key == "oneOf" ||
               key == "not") {
      out[key] = Convert(value);
    } else {
      out[key] = value;
    }
  }
  // A bound that became exclusive is no longer inclusive too.
  for (const auto& [ex, bound] : {std::pair{"exclusiveMinimum", "minimum"}, std::pair{"exclusiveMaximum", "maximum"}})
    if (s.contains(ex) && s[ex].is_boolean() && s[ex].get<bool>()) out.erase(bound);
  // Not as a type list: valijson would still apply the format to null.
  if (s.value("nullable", false)) out = json{{"anyOf", json::array({json{{"type", "null"}}, out})}};
  return out;
}

// Looks for a part of the text, so that parameters may follow, as in "application/json;
// charset=utf-8".
bool IsJsonType(std::string_view content_type) { return utils::ToLower(content_type).find("application/json") != std::string::npos; }

}  // namespace

// The constructor and destructor are defined in this file because the header only declares
// valijson::Validator, and unique_ptr needs the complete type to create and delete it.
OpenApi::OpenApi() : validator_(std::make_unique<valijson::Validator>()) {}
OpenApi::~OpenApi() = default;

Result<std::shared_ptr<OpenApi>> OpenApi::Shared(const std::string& path) {
  // Descriptions are read once per process: the checker is safe to share.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<OpenApi>> loaded;
  // Held during Load as well, so callers that arrive together wait for one read of the file
  // instead of each parsing it.
  std::lock_guard lock(mu);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  auto api = Load(path);
  // A failure is not remembered; the next call tries the file again.
  if (api) loaded[path] = *api;
  return api;
}

Result<std::shared_ptr<OpenApi>> OpenApi::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("reading the OpenAPI description: cannot open " + path);
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<OpenApi> api(new OpenApi());
  try {
    api->doc_ = json::parse(in);
  } catch (const json::exception& e) {
    return Fail(std::string("reading the OpenAPI description: ") + e.what());
  }
  // Put in front of each path template, so callers pass paths with it: "/api" and "/assets/{id}"
  // give "/api/assets/{id}". The first server's url replaces it when there is one.
  std::string server = "/api";
  if (api->doc_.contains("servers") && !api->doc_["servers"].empty())
    server = api->doc_["servers"][0].value("url", "/api");
  api->definitions_ = json::object();
  for (const auto& [name, schema] : api->doc_["components"]["schemas"].items()) api->definitions_[name] = Convert(schema);

  for (const auto& [path_template, item] : api->doc_["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      // A path item may also hold keys that are no operations, such as a shared "parameters" list.
      if (!op.is_object() || !op.contains("operationId")) continue;
      Operation o;
      o.id = op["operationId"];
      o.method = utils::ToUpper(method);
      o.path = server + path_template;
      // Points into doc_, so doc_ must not be changed or replaced once the operations are built.
      o.spec = &op;
      std::string_view rest(o.path);
      // Each round drops the leading slash and takes the text up to the next one.
      // "/api/assets/{id}" gives the segments "api", "assets" and "", the parameter "id" and 2
      // literal segments.
      while (!rest.empty()) {
        rest.remove_prefix(1);
        auto slash = rest.find('/');
        std::string segment(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
          o.path_params.push_back(segment.substr(1, segment.size() - 2));
          o.segments.push_back("");
        } else {
          o.segments.push_back(segment);
          ++o.literal_segments;
        }
      }
      api->operations_.push_back(std::move(o));
    }
  }
  // Literal paths first, so that /assets/statistics is not taken for /assets/{id}.
  std::stable_sort(api->operations_.begin(), api->operations_.end(),
                   [](const Operation& a, const Operation& b) { return a.literal_segments > b.literal_segments; });
  return api;
}

namespace {

// Splits a request path in the way Load splits a template, since MatchPath compares the two by
// index. A trailing slash yields a last empty part, so "/api/assets/" has three parts and does not
// match the two of "/api/assets".
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    path.remove_prefix(1);
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return out;
}

// The values of the path's parameters when the path is the operation's.
std::optional<std::vector<std::string>> MatchPath(const OpenApi::Operation& op, const std::vector<std::string>& parts) {
  if (parts.size() != op.segments.size()) return std::nullopt;
  std::vector<std::string> values;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (op.segments[i].empty()) {
      // A parameter needs a value: an empty part does not match it.
      if (parts[i].empty()) return std::nullopt;
      // Decoded after the split, so that an encoded slash stays inside its value instead of adding
      // a segment.
      values.push_back(UrlDecode(parts[i]));
    } else if (op.segments[i] != parts[i]) {
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace

// The first match wins, which is right only because Load sorted the operations by their literal
// segments. The pointer refers to an element of operations_ and is valid as long as this object
// lives.
const OpenApi::Operation* OpenApi::Find(std::string_view method, std::string_view path) const {
  std::string m = utils::ToUpper(method);
  auto parts = Segments(path);
  for (const auto& op : operations_)
    if (op.method == m && MatchPath(op, parts)) return &op;
  return nullptr;
}

// Follows references to the schema that carries the type, and unwraps an allOf with a single
// entry, a common shell around a $ref. At most 8 references are followed in a row, so a circle of
// them ends. A followed name must exist in the document, because operator[] on a const json does
// not check it. The result is a copy.
json OpenApi::Resolve(const json& schema) const {
  const json* s = &schema;
  for (int i = 0; i < 8 && s->contains("$ref"); ++i) {
    std::string ref = (*s)["$ref"];
    const std::string prefix = "#/components/schemas/";
    if (ref.rfind(prefix, 0) != 0) break;
    s = &doc_["components"]["schemas"][ref.substr(prefix.size())];
  }
  if (s->contains("allOf") && (*s)["allOf"].size() == 1) return Resolve((*s)["allOf"][0]);
  return *s;
}

// The key `where` must stand for one schema: once it is cached, the `schema` argument is no longer
// looked at. The lock covers the whole call, since the cache and the validator are both shared, so
// checks of one OpenApi object run one after another.
std::vector<std::string> OpenApi::Validate(const std::string& where, const json& schema, const json& value) const {
  std::lock_guard lock(mu_);
  std::shared_ptr<valijson::Schema> compiled;
  if (auto it = compiled_.find(where); it != compiled_.end()) {
    compiled = it->second;
  } else {
    json converted = Convert(schema);
    // Only the definitions the schema reaches: valijson reads every one it is given.
    json definitions = json::object();
    // A walk with its own stack over the converted schema and the definitions it refers to. A name
    // is entered in `definitions` before its body is pushed, so a schema that refers to itself is
    // visited once and the walk ends.
    std::vector<const json*> todo{&converted};
    while (!todo.empty()) {
      const json* node = todo.back();
      todo.pop_back();
      if (node->is_object()) {
        if (auto ref = node->find("$ref"); ref != node->end() && ref->is_string()) {
          std::string name = ref->get<std::string>().substr(std::string("#/definitions/").size());
          if (!definitions.contains(name) && definitions_.contains(name)) {
            definitions[name] = definitions_[name];
            todo.push_back(&definitions_[name]);
          }
        }
        for (const auto& [_, child] : node->items()) todo.push_back(&child);
      } else if (node->is_array()) {
        for (const auto& child : *node) todo.push_back(&child);
      }
    }
    // Draft 7 ignores keywords beside a $ref. The allOf keeps a schema that is nothing but a $ref,
    // as CheckComponent passes, apart from the definitions it needs.
    json root{{"$schema", "http://json-schema.org/draft-07/schema#"},
              {"allOf", json::array({converted})},
              {"definitions", definitions}};
    compiled = std::make_shared<valijson::Schema>();
    try {
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
      valijson::adapters::NlohmannJsonAdapter adapter(root);
      parser.populateSchema(adapter, *compiled);
    } catch (const std::exception& e) {
      return {where + ": the schema does not compile: " + e.what()};
    }
    // Stored only after a successful compile, so a broken schema is reported again on each check.
    compiled_[where] = compiled;
  }
  valijson::ValidationResults results;
  valijson::adapters::NlohmannJsonAdapter target(value);
  bool ok = false;
  try {
    ok = validator_->validate(*compiled, target, &results);
  } catch (const std::exception& e) {
    return {where + ": validation failed: " + e.what()};
  }
  if (ok) return {};
  // valijson reports every enclosing schema as well; keep the deepest findings.
  std::vector<std::pair<size_t, std::string>> found;
  valijson::ValidationResults::Error error;
  while (results.popError(error)) {
    std::string at;
    // The parts of the context form the place of the error: "<root>" and "[id]" give "[id]", and
    // "<root>" alone is put back as the name of the whole value.
    for (const auto& part : error.context) at += part == "<root>" ? "" : part;
    found.emplace_back(error.context.size(), (at.empty() ? "<root>" : at) + ": " + error.description);
  }
  size_t deepest = 0;
  for (const auto& [depth, _] : found) deepest = std::max(deepest, depth);
  std::vector<std::string> out;
  // Keeps the two deepest levels, at most 12 texts: with depths 1, 2 and 3 those of 2 and 3 stay.
  for (const auto& [depth, text] : found)
    if (depth + 1 >= deepest && out.size() < 12) out.push_back(where + " " + text);
  // An empty list would read as a match, so a failed validation returns at least one text.
  if (out.empty()) out.push_back(where + ": does not match the schema");
  return out;
}

std::vector<std::string> OpenApi::CheckComponent(const std::string& name, const json& value) const {
  // An unknown name is answered here, before it could become a reference without a definition. The
  // key is the reference itself, so each component is compiled once.
  if (!doc_["components"]["schemas"].contains(name)) return {"no component schema " + name};
  return Validate("#/components/schemas/" + name, json{{"$ref", "#/components/schemas/" + name}}, value);
}

// Gathers problems instead of stopping at the first; only an unknown operation ends the check
// early. Undeclared query keys are kept apart from the problems, which leaves their weight to the
// caller.
OpenApi::RequestFindings OpenApi::CheckRequest(std::string_view method, std::string_view path, std::string_view query,
                                               std::string_view content_type, const std::string& body) const {
  RequestFindings f;
  f.operation = Find(method, path);
  if (!f.operation) {
    f.problems.push_back("no operation " + utils::ToUpper(method) + " " + std::string(path));
    return f;
  }
  const Operation& op = *f.operation;
  const json& spec = *op.spec;
  // Find has already matched this path, so the empty fallback only satisfies the optional.
  std::vector<std::string> path_values = MatchPath(op, Segments(path)).value_or(std::vector<std::string>{});
  std::map<std::string, std::vector<std::string>> query_values;
  // A key sent twice keeps both values in their order.
  for (auto& [k, v] : ParseQuery(query)) query_values[k].push_back(v);
  std::set<std::string> declared;
  for (const auto& param : spec.value("parameters", json::array())) {
    std::string name = param["name"], in = param["in"];
    const json& schema = param["schema"];
    std::string where = op.id + " " + in + " " + name;
    if (in == "path") {
      // path_params and path_values both list the parameters from left to right, so one index
      // serves both: in /albums/{id}/user/{userId}, "userId" is at 1.
      size_t idx = std::find(op.path_params.begin(), op.path_params.end(), name) - op.path_params.begin();
      std::string value = idx < path_values.size() ? path_values[idx] : "";
      for (auto& problem : Validate(where, schema, json(value))) f.problems.push_back(problem);
      continue;
    }
    // Parameters in headers and cookies are not checked.
    if (in != "query") continue;
    declared.insert(name);
    auto it = query_values.find(name);
    if (it == query_values.end()) {
      if (param.value("required", false)) f.problems.push_back(where + " is required");
      continue;
    }
    // Query values arrive as text, while the schema may ask for a boolean or a number. The type
    // decides the conversion, and Resolve finds it when the parameter's schema is a $ref.
    std::string type = Resolve(schema).value("type", "string");
    for (const auto& raw : it->second) {
      json value = raw;
      if (type == "boolean") {
        if (raw != "true" && raw != "false") {
          f.problems.push_back(where + ": \"" + raw + "\" is not a boolean");
          continue;
        }
        value = raw == "true";
      } else if (type == "integer" || type == "number") {
        char* end = nullptr;
        double d = std::strtod(raw.c_str(), &end);
        // strtod has to consume the whole text: "12abc" stops at "a" and is refused. The empty
        // text needs its own test, as `end` then points at the terminator too.
        if (raw.empty() || *end != '\0') {
          f.problems.push_back(where + ": \"" + raw + "\" is not a number");
          continue;
        }
        // "3" and "3.0" become the integer 3; "3.5" stays a fraction, for the schema to refuse.
        value = type == "integer" && d == static_cast<double>(static_cast<long long>(d)) ? json(static_cast<long long>(d))
                                                                                          : json(d);
      }
      for (auto& problem : Validate(where, schema, value)) f.problems.push_back(problem);
    }
  }
  for (const auto& [k, _] : query_values)
    if (!declared.count(k)) f.undeclared_query.push_back(k);

  if (spec.contains("requestBody")) {
    const json& rb = spec["requestBody"];
    bool required = rb.value("required", false);
    // Stays null when the operation takes another kind of body, such as a form; such a body is
    // accepted without a look at its content.
    const json* schema = nullptr;
    if (rb.contains("content") && rb["content"].contains("application/json"))
      schema = &rb["content"]["application/json"]["schema"];
    if (body.empty()) {
      if (required) f.problems.push_back(op.id + ": the request body is required");
    } else if (schema) {
      // A wrong content type does not end the check: the body is still parsed, so both kinds of
      // problem can show up together.
      if (!IsJsonType(content_type)) f.problems.push_back(op.id + ": the body is sent as " + std::string(content_type));
      // With exceptions turned off, text that is not JSON gives a discarded value.
      json value = json::parse(body, nullptr, false);
      if (value.is_discarded()) {
        f.problems.push_back(op.id + ": the body is not JSON");
      } else {
        for (auto& problem : Validate(op.id + " body", *schema, value)) f.problems.push_back(problem);
      }
    }
  } else if (!body.empty()) {
    f.problems.push_back(op.id + ": the operation takes no body");
  }
  return f;
}

// Stops at the first mismatch of status, body or content type; only the schema check at the end
// can return several problems.
std::vector<std::string> OpenApi::CheckResponse(std::string_view method, std::string_view path, int status,
                                                std::string_view content_type, const std::string& body) const {
  const Operation* op = Find(method, path);
  if (!op) return {"no operation " + utils::ToUpper(method) + " " + std::string(path)};
  const json& responses = (*op->spec)["responses"];
  std::string code = std::to_string(status);
  if (!responses.contains(code)) {
    // Only an undescribed success is a problem; a 304 passes like a 404.
    if (status >= 200 && status < 300) return {op->id + ": status " + code + " is not described"};
    return {};
  }
  const json& r = responses[code];
  if (!r.contains("content")) {
    if (!body.empty()) return {op->id + ": status " + code + " has no body in the description"};
    return {};
  }
  if (r["content"].contains("application/json")) {
    if (!IsJsonType(content_type)) return {op->id + ": answered " + std::string(content_type) + " instead of JSON"};
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) return {op->id + ": the answer is not JSON"};
    return Validate(op->id + " " + code, r["content"]["application/json"]["schema"], value);
  }
  // The described content has no JSON form here, so a JSON answer cannot be what was promised.
  if (IsJsonType(content_type)) return {op->id + ": answered JSON where the description gives bytes"};
  return {};
}

std::string DefaultOpenApiPath(const std::string& source_dir) {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TAVLO_IMMICH_OPENAPI"); env && *env) return env;
  return source_dir + "/../shared/immich-api/immich-openapi-specs.json";
}

}  // namespace tavlo::doubles
