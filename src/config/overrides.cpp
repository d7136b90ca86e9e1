// A display's URL overrides on its request configuration.
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/fields.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::config {
namespace {

// Builds the status 400 error that bindValues returns for a value it cannot read. Key "rating"
// with value "abc" gives: binding rating: cannot read "abc" as a number.
Error bindError(const std::string& key, std::string_view what, const std::string& value) {
  return Error(fmt::format("binding {}: cannot read \"{}\" as {}", key, value, what), 400);
}

// Binds the values by their URL keys. An empty value gives the zero value; a
// list takes all values of its key as a new list.
Status bindValues(const Table& t, void* rec, const utils::Values& vals, bool fromForm,
                  const std::function<bool(const Field&)>& only) {
  // The loop walks the table, not the query, so a URL key that no field names is ignored. Fields
  // are written as the walk reaches them: when a later value fails, the earlier ones are already
  // changed in the record.
  for (const auto& f : t.fields) {
    if (f.kind == Kind::Record) {
      if (!only || only(f)) {
        // The filter is dropped below a chosen record, so everything inside it may bind. Nested
        // fields are found by their own flat URL key, without the record's name in front.
        if (auto st = bindValues(*f.sub, f.member(rec), vals, fromForm, {}); !st) return st;
      }
      continue;
    }
    // An absent key leaves the field as configured. A key that is present but empty goes on and
    // sets the zero value.
    if (f.url.empty() || !vals.Has(f.url)) continue;
    if (only && !only(f)) continue;
    if (f.Has(kFormOnly) && !fromForm) continue;
    const auto& all = vals.All(f.url);
    // Fields that hold one value read the first of a repeated key: x=1&x=2 gives 1. The order in
    // which the caller merged the values therefore decides which one wins.
    std::string first = all.empty() ? "" : all.front();
    switch (f.kind) {
      case Kind::Bool: {
        if (first.empty()) {
          f.Ref<bool>(rec) = false;
        } else if (auto b = ParseBool(first)) {
          f.Ref<bool>(rec) = *b;
        } else {
          return tl::unexpected(bindError(f.url, "a boolean", first));
        }
        break;
      }
      case Kind::Int: {
        auto i = first.empty() ? Result<int64_t>(0) : ParseInt(first);
        if (!i) return tl::unexpected(bindError(f.url, "an integer", first));
        f.Ref<int64_t>(rec) = *i;
        break;
      }
      case Kind::Number:
      case Kind::Number32: {
        auto d = first.empty() ? Result<double>(0) : ParseNumber(first);
        // A parsed infinity or NaN is refused as well. The range test for Number32 has to pass
        // before the cast below, because converting a double that a float cannot represent is
        // undefined.
        if (!d || !std::isfinite(*d) || (f.kind == Kind::Number32 && !FitsNumber32(*d))) {
          return tl::unexpected(bindError(f.url, "a number", first));
        }
        if (f.kind == Kind::Number) f.Ref<double>(rec) = *d;
        else f.Ref<float>(rec) = static_cast<float>(*d);
        break;
      }
      case Kind::Text: f.Ref<std::string>(rec) = first; break;
      case Kind::TextList: f.Ref<Texts>(rec) = Texts(all.begin(), all.end()); break;
      case Kind::IntList: {
        // The list is built aside and moved in at the end, so one unreadable element leaves the
        // old list in place. The values "1", "" and "3" give 1, 0, 3.
        Integers out;
        for (const auto& v : all) {
          auto i = v.empty() ? Result<int64_t>(0) : ParseInt(v);
          if (!i) return tl::unexpected(bindError(f.url, "an integer", v));
          out.push_back(*i);
        }
        f.Ref<Integers>(rec) = std::move(out);
        break;
      }
      case Kind::TextMap:
      case Kind::Record:
      case Kind::RecordList: break;
    }
  }
  return Ok();
}

// An exact name wins over one that differs in case, so a body with both "Tag" and "tag" gives the
// one that was asked for. The object must be checked before the call, since key() throws on
// iterators of other JSON types. The result points into obj and is null when nothing matches.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (utils::EqualsIgnoreCase(it.key(), name)) return &*it;
  }
  return nullptr;
}

// A whole number that an int64_t holds: nlohmann keeps numbers above its range
// as unsigned, which would wrap (18446744073709551615 became -1).
bool fitsInteger(const nlohmann::json& v) {
  // The comparison is made unsigned, before any conversion: 9223372036854775807 passes and
  // 9223372036854775808 does not.
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A number written with a fraction is a float to nlohmann, so 2.0 is refused here although it is
  // whole.
  return v.is_number_integer();
}

// Binds a JSON body by the JSON names, but only fields that a URL may set: the
// body must not reach settings such as webhook targets or the server section.
Status bindJSON(const Table& t, void* rec, const nlohmann::json& obj, const std::string& prefix) {
  if (!obj.is_object()) return Fail("binding body: expected a JSON object", 400);
  for (const auto& f : t.fields) {
    if (f.json.empty()) continue;
    const nlohmann::json* v = member(obj, f.json);
    // A null counts as absent and keeps the configured value; it does not clear the field.
    if (v == nullptr || v->is_null()) continue;
    std::string key = prefix + f.json;
    auto wrong = [&](std::string_view what) {
      return Fail(fmt::format("binding {}: expected {}", key, what), 400);
    };
    if (f.kind == Kind::Record) {
      if (!v->is_object()) return wrong("an object");
      // Records are entered before the test for a URL key, so a record needs no key of its own.
      // The test then applies to the plain fields inside it. The growing prefix makes an error
      // name the full path, such as "a.b".
      if (auto st = bindJSON(*f.sub, f.member(rec), *v, key + "."); !st) return st;
      continue;
    }
    if (f.url.empty()) continue;
    switch (f.kind) {
      case Kind::Bool:
        if (!v->is_boolean()) return wrong("a boolean");
        f.Ref<bool>(rec) = v->get<bool>();
        break;
      case Kind::Int:
        if (!fitsInteger(*v)) return wrong("an integer");
        f.Ref<int64_t>(rec) = v->get<int64_t>();
        break;
      case Kind::Number:
        if (!v->is_number()) return wrong("a number");
        f.Ref<double>(rec) = v->get<double>();
        break;
      case Kind::Number32:
        if (!v->is_number() || !FitsNumber32(v->get<double>())) return wrong("a number");
        f.Ref<float>(rec) = static_cast<float>(v->get<double>());
        break;
      case Kind::Text:
        if (!v->is_string()) return wrong("a text");
        f.Ref<std::string>(rec) = v->get<std::string>();
        break;
      case Kind::TextList: {
        if (!v->is_array()) return wrong("a list of texts");
        // As in bindValues, the old list stays until every element has been accepted.
        Texts out;
        for (const auto& e : *v) {
          if (!e.is_string()) return wrong("a list of texts");
          out.push_back(e.get<std::string>());
        }
        f.Ref<Texts>(rec) = std::move(out);
        break;
      }
      case Kind::IntList: {
        if (!v->is_array()) return wrong("a list of integers");
        Integers out;
        for (const auto& e : *v) {
          if (!fitsInteger(e)) return wrong("a list of integers");
          out.push_back(e.get<int64_t>());
        }
        f.Ref<Integers>(rec) = std::move(out);
        break;
      }
      case Kind::TextMap:
      case Kind::Record:
      case Kind::RecordList: break;
    }
  }
  return Ok();
}

// The framework's binder: query values for GET, DELETE and HEAD; then the body
// by its content type.
Status bindRequest(Config& c, const RequestInput& r, const std::function<bool(const Field&)>& only) {
  // Other methods bind their query only together with a form body; with a JSON body the query is
  // not read here. For these three methods the body is bound second and overrides what the query
  // set.
  if (r.method == "GET" || r.method == "DELETE" || r.method == "HEAD") {
    if (auto st = bindValues(ConfigTable(), &c, r.query, false, only); !st) return st;
  }
  switch (r.body) {
    case RequestInput::Body::None: return Ok();
    case RequestInput::Body::Form: {
      // A form's values come first, then the query's, as the form of the request holds both.
      utils::Values merged = r.form;
      // With a=1 in the form and a=2 in the query, a field with one value gets 1 and a list gets
      // both.
      for (const auto& [k, vs] : r.query.items) {
        for (const auto& v : vs) merged.Add(k, v);
      }
      return bindValues(ConfigTable(), &c, merged, true, only);
    }
    case RequestInput::Body::JSON: {
      if (!only) return bindJSON(ConfigTable(), &c, r.json, "");
      // Only the chosen records, each under its own member as in a full binding.
      if (!r.json.is_object()) return Fail("binding body: expected a JSON object", 400);
      for (const auto& f : ConfigTable().fields) {
        // Chosen fields that are not records are passed over: with a filter, a JSON body can reach
        // whole records only.
        if (f.kind != Kind::Record || !only(f)) continue;
        const nlohmann::json* v = member(r.json, f.json);
        if (v == nullptr || v->is_null()) continue;
        if (!v->is_object()) return Fail(fmt::format("binding {}: expected an object", f.json), 400);
        if (auto st = bindJSON(*f.sub, f.member(&c), *v, f.json + "."); !st) return st;
      }
      return Ok();
    }
    case RequestInput::Body::Other: return Fail("Unsupported Media Type", 415);
  }
  return Ok();
}

bool isNone(const utils::Values& v, std::string_view a, std::string_view b) {
  return (v.Has(a) && v.Get(a) == "none") || (v.Has(b) && v.Get(b) == "none");
}

}  // namespace

// Replaces RawFilters with those the request names, in the order of the names. A name given twice
// selects its filter twice, and filters that share a name are all taken. No names, or "none" among
// them, leaves the list empty.
void Config::RawFilterURLQueries(const Texts& names) {
  config::RawFilters chosen;
  bool none = names.empty();
  for (const auto& n : names) none = none || n == "none";
  if (!none) {
    for (const auto& n : names) {
      for (const auto& f : RawFilters) {
        if (f.Name != n) continue;
        RawFilter copy = f;
        // The request has named this filter, so the copy no longer carries the query-only mark.
        copy.QueryOnly = false;
        chosen.push_back(std::move(copy));
      }
    }
    if (chosen.empty()) {
      std::string list;
      for (const auto& n : names) list += (list.empty() ? "" : " ") + n;
      log::Warn("No Raw filters found with", {{"name", "[" + list + "]"}});
    }
  }
  // The replacement happens even when no name matched: after the warning, no raw filter is left.
  RawFilters = std::move(chosen);
}

// Applies one request to this configuration. The merged values decide which keys count as present,
// while bindRequest reads the values from the request itself. Binding comes before the checks so
// that they see the final values. After an error the configuration may be partly changed.
Status Config::ConfigWithOverrides(const utils::Values& merged, const RequestInput& request) {
  if (Tavlo.DisableURLQueries) {
    const auto& h = merged.All("history");
    History = Texts(h.begin(), h.end());
    // The filter compares addresses, which works because ConfigTable() hands out the same table
    // here and inside bindRequest.
    const Field* client = ConfigTable().ByName("ClientData");
    auto st = bindRequest(*this, request, [client](const Field& f) { return &f == client; });
    // The size check runs even when binding failed, since some client fields may have been written
    // by then; the binding's status is returned afterwards.
    checkClientSize();
    return st;
  }

  static constexpr std::string_view sourceKeys[] = {"person", "album",  "date",     "tag",
                                                    "memories", "rating", "timeline", "raw_filter"};
  bool fresh = false;
  for (auto k : sourceKeys) fresh = fresh || merged.Has(k);
  if (fresh) {
    // One source key is enough to start afresh. This has to happen before bindRequest, so that the
    // reset does not undo what the URL sets.
    ResetBuckets();
    RawFilterURLQueries(merged.All("raw_filter"));
  }
  if (isNone(merged, "excluded_person", "excluded_people")) ExcludedPeople = {};
  if (isNone(merged, "excluded_album", "excluded_albums")) ExcludedAlbums = {};
  if (isNone(merged, "excluded_partner", "excluded_partners")) ExcludedPartners = {};

  if (auto st = bindRequest(*this, request, {}); !st) return st;

  checkFilterNewest();
  checkExcludedAlbums();
  checkTimelines();
  checkValueRanges();
  checkClientSize();

  // These settings come last, so no value from the request can override them.
  if (Tavlo.DemoMode) {
    UseOriginalImage = false;
    ShowVideos = false;
    OptimizeImages = false;
    Memories = false;
    Tavlo.FetchedAssetsSize = 100;
  }
  return Ok();
}

}  // namespace tavlo::config
