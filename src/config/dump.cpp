// The outward forms of a configuration: the JSON form (debug text, webhook
// payloads), the redacted copy and the YAML dump of GET /config.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "config/config.hpp"
#include "config/fields.hpp"
#include "config/json.hpp"
#include "config/settings.hpp"
#include "utils/log.hpp"

namespace tavlo::config {
namespace {

using ojson = nlohmann::ordered_json;

// A 32-bit number is written as its shortest form (0.1, not 0.10000000149).
double widen(float f) { return std::stod(fmt::format("{}", f)); }

// Keys come out in table order, since ordered_json keeps insertion order. A row with an empty JSON
// name, such as ImmichAPIKey or Password, is left out, and nested records recurse with their own
// table.
ojson toJSON(const Table& t, const void* rec) {
  ojson o = ojson::object();
  for (const auto& f : t.fields) {
    if (f.json.empty()) continue;
    switch (f.kind) {
      case Kind::Bool: o[f.json] = f.Ref<bool>(rec); break;
      case Kind::Int: o[f.json] = f.Ref<int64_t>(rec); break;
      case Kind::Number: o[f.json] = f.Ref<double>(rec); break;
      case Kind::Number32: o[f.json] = widen(f.Ref<float>(rec)); break;
      case Kind::Text: o[f.json] = f.Ref<std::string>(rec); break;
      case Kind::TextList: o[f.json] = f.Ref<Texts>(rec); break;
      case Kind::IntList: o[f.json] = f.Ref<Integers>(rec); break;
      case Kind::TextMap: {
        ojson m = ojson::object();
        for (const auto& [k, v] : f.Ref<TextMap>(rec)) m[k] = v;
        o[f.json] = m;
        break;
      }
      // The accessor takes a plain void*, hence the const_cast; nothing is written through it
      // here.
      case Kind::Record: o[f.json] = toJSON(*f.sub, f.member(const_cast<void*>(rec))); break;
      case Kind::RecordList: {
        ojson a = ojson::array();
        void* list = f.member(const_cast<void*>(rec));
        for (size_t i = 0; i < f.list->size(list); ++i) a.push_back(toJSON(*f.sub, f.list->at(list, i)));
        o[f.json] = a;
        break;
      }
    }
  }
  return o;
}

// Overwrites one value but keeps its outline where it can: an empty text stays empty, so a reader
// can still tell unset from set, and a list of three texts becomes three times REDACTED. Integer
// lists are emptied.
void mask(const Field& f, void* rec) {
  switch (f.kind) {
    case Kind::Bool: f.Ref<bool>(rec) = false; break;
    case Kind::Int: f.Ref<int64_t>(rec) = 0; break;
    case Kind::Number: f.Ref<double>(rec) = 0; break;
    case Kind::Number32: f.Ref<float>(rec) = 0; break;
    case Kind::Text: {
      auto& s = f.Ref<std::string>(rec);
      if (!s.empty()) s = "REDACTED";
      break;
    }
    case Kind::TextList: {
      auto& l = f.Ref<Texts>(rec);
      l = Texts(l.size(), "REDACTED");
      break;
    }
    case Kind::IntList: f.Ref<Integers>(rec) = {}; break;
    case Kind::TextMap: {
      auto& m = f.Ref<TextMap>(rec);
      size_t n = m.size();
      m.clear();
      // Keys are replaced too, and numbered because equal keys would collapse into one entry: a
      // map of two becomes REDACTED_1 and REDACTED_2. The size has to be taken before the clear.
      for (size_t i = 1; i <= n; ++i) m["REDACTED_" + std::to_string(i)] = "REDACTED";
      break;
    }
    // maskRecord descends into these itself and does not pass them on to mask.
    case Kind::Record:
    case Kind::RecordList: break;
  }
}

// Nested records are entered whatever their own row is marked with, so kMasked has an effect only
// on plain values, lists of plain values and text maps. A new sensitive field needs the mark on
// its own row.
void maskRecord(const Table& t, void* rec) {
  for (const auto& f : t.fields) {
    if (f.kind == Kind::Record) {
      maskRecord(*f.sub, f.member(rec));
    } else if (f.kind == Kind::RecordList) {
      void* list = f.member(rec);
      for (size_t i = 0; i < f.list->size(list); ++i) maskRecord(*f.sub, f.list->at(list, i));
    } else if (f.Has(kMasked)) {
      mask(f, rec);
    }
  }
}

// Words that YAML 1.1 readers (PyYAML, many tools fed the dump) take as
// booleans although YAML 1.2 keeps them texts: config_validation_level "off"
// would read back as false.
bool yaml11Bool(std::string_view s) {
  static constexpr std::string_view words[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                               "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

void emitText(YAML::Emitter& out, const std::string& s) {
  // A text that would read back as something else ("24", "true", "off", "")
  // is quoted.
  if (s.empty() || yaml11Bool(s) || !ResolvePlain(s).is_string()) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

// Declared ahead because emitValue and emitRecord call each other for nested records.
void emitRecord(YAML::Emitter& out, const Table& t, void* rec);

void emitValue(YAML::Emitter& out, const Field& f, void* rec) {
  switch (f.kind) {
    case Kind::Bool: out << (f.Ref<bool>(rec) ? "true" : "false"); break;
    case Kind::Int: out << static_cast<long long>(f.Ref<int64_t>(rec)); break;
    // The shortest form that reads back to the same value, so no digits are lost in the dump.
    case Kind::Number: out << fmt::format("{}", f.Ref<double>(rec)); break;
    case Kind::Number32: out << fmt::format("{}", f.Ref<float>(rec)); break;
    case Kind::Text: emitText(out, f.Ref<std::string>(rec)); break;
    case Kind::TextList: {
      const auto& l = f.Ref<Texts>(rec);
      // A block sequence with no items has no notation of its own, so an empty list switches to
      // flow style and is written as []. Empty maps and record lists below do the same.
      if (l.empty()) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& s : l) emitText(out, s);
      out << YAML::EndSeq;
      break;
    }
    case Kind::IntList: {
      const auto& l = f.Ref<Integers>(rec);
      out << YAML::Flow << YAML::BeginSeq;
      for (auto v : l) out << static_cast<long long>(v);
      out << YAML::EndSeq;
      break;
    }
    case Kind::TextMap: {
      const auto& m = f.Ref<TextMap>(rec);
      if (m.empty()) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& [k, v] : m) {
        out << YAML::Key;
        // Keys go through the same quoting as values, so a key such as "24" stays a text when read
        // back.
        emitText(out, k);
        out << YAML::Value;
        emitText(out, v);
      }
      out << YAML::EndMap;
      break;
    }
    case Kind::Record: emitRecord(out, *f.sub, f.member(rec)); break;
    case Kind::RecordList: {
      void* list = f.member(rec);
      size_t n = f.list->size(list);
      if (n == 0) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (size_t i = 0; i < n; ++i) emitRecord(out, *f.sub, f.list->at(list, i));
      out << YAML::EndSeq;
      break;
    }
  }
}

void emitRecord(YAML::Emitter& out, const Table& t, void* rec) {
  out << YAML::BeginMap;
  for (const auto& f : t.fields) {
    // Rows without a file key, such as the per-request fields, have no place in the dump, and
    // kNoDump holds back a row that does have one.
    if (f.file.empty() || f.Has(kNoDump)) continue;
    // After Value the emitter expects exactly one node, so each Kind in emitValue must write one,
    // even for an empty value.
    out << YAML::Key << f.file << YAML::Value;
    emitValue(out, f, rec);
  }
  out << YAML::EndMap;
}

}  // namespace

nlohmann::ordered_json Config::ToJSON() const { return toJSON(ConfigTable(), this); }

std::string Config::String() const {
  if (!Tavlo.DebugVerbose) return "use debug_verbose for more info";
  try {
    // A log line: webhook targets and custom weather URLs may carry their
    // receivers' tokens, so every marked value is masked as in the dump.
    return DumpJSON(RedactedCopy(*this).ToJSON(), 1);
  } catch (const std::exception& e) {
    log::Error("", {{"err", e.what()}});
    return "";
  }
}

// Masks a full copy and leaves cfg untouched; String and SanitizedYaml both build on it.
Config RedactedCopy(const Config& cfg) {
  Config c = cfg;
  // These two members have no row in the table, so maskRecord would not reach them.
  c.configLastModTime = {};
  c.configHash.clear();
  maskRecord(ConfigTable(), &c);
  return c;
}

std::string Config::SanitizedYaml(std::string_view immichVersion) const {
  Config c = RedactedCopy(*this);
  YAML::Emitter out;
  out.SetIndent(2);
  try {
    emitRecord(out, ConfigTable(), &c);
  } catch (const std::exception& e) {
    log::Error("yaml marshal", {{"err", e.what()}});
    return "";
  }
  // The emitter records misuse as a state instead of throwing, so this check is needed besides the
  // catch.
  if (!out.good()) {
    log::Error("yaml marshal", {{"err", out.GetLastError()}});
    return "";
  }
  // The emitter ends without a newline. The leading one starts a fresh line at column zero, which
  // makes immich_version one more top-level key.
  return std::string(out.c_str()) + "\nimmich_version: " + std::string(immichVersion) + "\n";
}

}  // namespace tavlo::config
