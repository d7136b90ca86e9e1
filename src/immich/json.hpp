#pragma once
// How records travel as JSON (photo-server answers and request bodies, the API
// cache, webhook payloads): member names are matched without regard to case
// when reading, members without a field are ignored and null leaves a field as
// it is; when writing, members come in the order the record's schema lists
// them, a list that was never filled is null, "<", ">" and "&" are escaped and
// times are RFC 3339 with fractional seconds.
//
// A record takes part by specialising Schema<T> with its fields:
//
//   template <> struct Schema<Owner> {
//     static constexpr auto fields() {
//       return std::make_tuple(Field("id", &Owner::ID), Field("email", &Owner::Email, Omit::Empty));
//     }
//   };
//
// and is then read with Decode(bytes, record) and written with Encode(record).
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "utils/error.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {

using OJson = nlohmann::ordered_json;

// An instant with the UTC offset it was written with, to the nanosecond. The
// default value is the zero time (0001-01-01T00:00:00Z), which is how an
// absent time is written where it is not left out.
class Time {
 public:
  Time() = default;
  static Time FromSys(std::chrono::sys_time<std::chrono::nanoseconds> t, std::chrono::minutes offset = {});
  // The local wall-clock time in the zone, written with the zone's offset at that moment.
  static Time FromLocal(date::local_time<std::chrono::nanoseconds> t, const date::time_zone* zone);
  // RFC 3339: "2024-03-01T10:20:30Z", "2024-03-01T10:20:30.123456789+01:00".
  static Result<Time> Parse(std::string_view text);

  bool IsZero() const { return seconds_ == kZero && nanos_ == 0; }
  // RFC 3339 with the fraction's trailing zeros dropped (none for a whole second).
  std::string Format() const;
  std::chrono::sys_seconds Seconds() const { return seconds_; }
  int32_t Nanos() const { return nanos_; }
  std::chrono::minutes Offset() const { return std::chrono::minutes(offset_minutes_); }
  // The instant; only valid for years 1678 to 2261.
  std::chrono::sys_time<std::chrono::nanoseconds> Sys() const;

  // Times compare as instants; the offset plays no part.
  friend bool operator==(const Time& a, const Time& b) { return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_; }
  friend bool operator<(const Time& a, const Time& b) {
    return a.seconds_ < b.seconds_ || (a.seconds_ == b.seconds_ && a.nanos_ < b.nanos_);
  }

 private:
  static constexpr std::chrono::sys_seconds kZero{date::sys_days{date::year{1} / 1 / 1}};
  std::chrono::sys_seconds seconds_ = kZero;
  int32_t nanos_ = 0;
  int32_t offset_minutes_ = 0;
};

// A list that remembers whether it was ever filled: one that never was is
// written as null, one read from [] or given its items is written as a list.
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  List(std::vector<T> items) : std::vector<T>(std::move(items)), filled_(true) {}
  List& operator=(std::vector<T> items) {
    std::vector<T>::operator=(std::move(items));
    filled_ = true;
    return *this;
  }
  bool Filled() const { return filled_ || !this->empty(); }
  void MarkFilled() { filled_ = true; }

 private:
  bool filled_ = false;
};

// A member that may be absent (left out), null, or hold a value. Filters use it
// where Immich gives null a meaning of its own ("rating": {"eq": null} is
// "unrated").
template <class T>
class Nullable {
 public:
  Nullable() = default;
  static Nullable Null() {
    Nullable n;
    n.state_ = State::Null;
    return n;
  }
  static Nullable Of(T value) {
    Nullable n;
    n.state_ = State::Value;
    n.value_ = std::move(value);
    return n;
  }
  bool IsAbsent() const { return state_ == State::Absent; }
  bool IsNull() const { return state_ == State::Null; }
  bool HasValue() const { return state_ == State::Value; }
  const T& Value() const { return value_; }
  bool operator==(const Nullable& o) const {
    return state_ == o.state_ && (state_ != State::Value || value_ == o.value_);
  }

 private:
  enum class State { Absent, Null, Value };
  State state_ = State::Absent;
  T value_{};
};

enum class Omit {
  Never,  // always written
  Empty,  // left out for "", 0, false and an empty list
  Zero,   // left out for the zero value (a record: every member zero; a time: the zero time)
  Null,   // left out when absent (optional members)
};

template <class C, class M>
struct FieldDef {
  const char* name;
  M C::*member;
  Omit omit;
};

template <class C, class M>
constexpr FieldDef<C, M> Field(const char* name, M C::*member, Omit omit = Omit::Never) {
  return {name, member, omit};
}

template <class T>
struct Schema;  // specialised per record

template <class T, class = void>
struct HasSchema : std::false_type {};
template <class T>
struct HasSchema<T, std::void_t<decltype(Schema<T>::fields())>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

namespace json {

template <class T>
bool IsZero(const T& v);
template <class T>
void Write(OJson& out, const T& v);
template <class J, class T>
Status Read(const J& in, T& v);
void Overlay(OJson& out, const OJson& written);

// --- zero values --------------------------------------------------------------

template <class T, class F>
void forEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, Schema<T>::fields());
}

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_base_of_v<std::string, T>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, Time>) {
    return v.IsZero();
  } else if constexpr (std::is_same_v<T, OJson>) {
    return v.is_null();
  } else if constexpr (HasSchema<T>::value) {
    bool zero = true;
    forEachField<T>([&](const auto& field) { zero = zero && IsZero(v.*(field.member)); });
    return zero;
  } else if constexpr (requires { v.IsAbsent(); }) {
    return v.IsAbsent();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return v.empty();  // lists and maps
  }
}

template <class T>
bool omitted(const T& v, Omit omit) {
  if constexpr (requires { v.IsAbsent(); }) {
    if (v.IsAbsent()) return true;  // an absent nullable is never written
  }
  switch (omit) {
    case Omit::Never: return false;
    case Omit::Zero: return IsZero(v);
    case Omit::Null:
      if constexpr (requires { v.has_value(); }) return !v.has_value();
      return false;
    case Omit::Empty:
      if constexpr (std::is_arithmetic_v<T> || std::is_base_of_v<std::string, T>) return IsZero(v);
      if constexpr (requires { v.empty(); }) return v.empty();
      return false;
  }
  return false;
}

// --- writing -------------------------------------------------------------------

template <class T>
void Write(OJson& out, const T& v) {
  if constexpr (std::is_base_of_v<std::string, T>) {
    out = static_cast<const std::string&>(v);
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    out = v;
  } else if constexpr (std::is_same_v<T, Time>) {
    out = v.Format();
  } else if constexpr (std::is_same_v<T, OJson>) {
    out = v;
  } else if constexpr (HasSchema<T>::value) {
    out = OJson::object();
    // Names are unique within a schema, so members are appended without the
    // look-up that operator[] makes on every insertion.
    auto& members = static_cast<typename OJson::object_t::Container&>(out.get_ref<OJson::object_t&>());
    members.reserve(std::tuple_size_v<decltype(Schema<T>::fields())>);
    forEachField<T>([&](const auto& field) {
      const auto& member = v.*(field.member);
      if (omitted(member, field.omit)) return;
      members.emplace_back(field.name, OJson());
      Write(members.back().second, member);
    });
    // A record may carry members to be sent as they were written (a raw
    // filter's): they go over its encoding, zero values included.
    if constexpr (requires { v.WrittenMembers; }) {
      if (!v.WrittenMembers.is_null()) Overlay(out, v.WrittenMembers);
    }
  } else if constexpr (requires { v.IsAbsent(); }) {
    if (v.HasValue()) {
      Write(out, v.Value());
    } else {
      out = nullptr;
    }
  } else if constexpr (requires { v.has_value(); }) {
    if (v) {
      Write(out, *v);
    } else {
      out = nullptr;
    }
  } else if constexpr (requires { v.Filled(); }) {
    if (!v.Filled()) {
      out = nullptr;
      return;
    }
    out = OJson::array();
    for (const auto& item : v) Write(out.emplace_back(), item);
  } else if constexpr (requires { typename T::mapped_type; }) {
    out = OJson::object();
    for (const auto& [key, item] : v) Write(out[key], item);  // a std::map is in ascending key order
  } else {
    out = OJson::array();
    for (const auto& item : v) Write(out.emplace_back(), item);
  }
}

// --- reading -------------------------------------------------------------------

template <class J>
const char* jsonTypeName(const J& j) {
  switch (j.type()) {
    case J::value_t::string: return "a text";
    case J::value_t::boolean: return "a flag";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return "a whole number";
    case J::value_t::number_float: return "a number";
    case J::value_t::object: return "an object";
    case J::value_t::array: return "a list";
    default: return "a value";
  }
}
template <class J>
Error typeError(const J& in, std::string_view wanted) {
  return Error(std::string("cannot read ") + jsonTypeName(in) + " as " + std::string(wanted));
}
Error prefixed(std::string_view name, const Error& cause);
// A whole number, also when written with a zero fraction (3.0); not 3.5.
Status readWholeFloat(double d, int64_t& v);

template <class J>
Status readText(const J& in, std::string& v) {
  if (!in.is_string()) return tl::unexpected(typeError(in, "a text"));
  v = in.template get_ref<const std::string&>();
  return Ok();
}

template <class J>
Status readWhole(const J& in, int64_t& v) {
  if (in.is_number_integer() && !in.is_number_unsigned()) {
    v = in.template get<int64_t>();
    return Ok();
  }
  if (in.is_number_unsigned()) {
    auto u = in.template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return tl::unexpected(typeError(in, "a smaller whole number"));
    }
    v = static_cast<int64_t>(u);
    return Ok();
  }
  if (in.is_number_float()) {
    if (readWholeFloat(in.template get<double>(), v)) return Ok();
  }
  return tl::unexpected(typeError(in, "a whole number"));
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};

// Lower-cases into the buffer, for look-ups without allocations.
std::string_view lowerInto(std::string_view s, std::string& buffer);

template <class T>
struct FieldIndex {
  // The position in the schema of a member name, matched without regard to case.
  static std::optional<size_t> Find(std::string_view key) {
    using Names = std::unordered_map<std::string, size_t, TextHash, std::equal_to<>>;
    static const Names names = [] {
      Names out;
      size_t i = 0;
      forEachField<T>([&](const auto& field) { out.emplace(utils::ToLower(field.name), i++); });
      return out;
    }();
    thread_local std::string buffer;
    auto it = names.find(lowerInto(key, buffer));
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
  static const char* Name(size_t index) {
    const char* name = "";
    size_t i = 0;
    forEachField<T>([&](const auto& field) {
      if (i++ == index) name = field.name;
    });
    return name;
  }
  template <class J>
  static Status ReadAt(const J& in, T& v, size_t index) {
    Status st;
    size_t i = 0;
    forEachField<T>([&](const auto& field) {
      if (i++ == index) st = Read(in, v.*(field.member));
    });
    return st;
  }
};

template <class J, class T>
Status Read(const J& in, T& v) {
  if constexpr (requires { v.IsAbsent(); }) {
    if (in.is_null()) {
      v = T::Null();
      return Ok();
    }
    std::decay_t<decltype(v.Value())> value{};
    if (auto st = Read(in, value); !st) return st;
    v = T::Of(std::move(value));
    return Ok();
  } else if constexpr (requires { v.has_value(); }) {
    if (in.is_null()) {
      v.reset();
      return Ok();
    }
    if (!v) v.emplace();
    return Read(in, *v);
  } else {
    if (in.is_null()) return Ok();
    if constexpr (std::is_base_of_v<std::string, T>) {
      return readText(in, static_cast<std::string&>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!in.is_boolean()) return tl::unexpected(typeError(in, "a flag"));
      v = in.template get<bool>();
      return Ok();
    } else if constexpr (std::is_integral_v<T>) {
      int64_t whole = 0;
      if (auto st = readWhole(in, whole); !st) return st;
      if (whole < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          whole > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return tl::unexpected(typeError(in, "a smaller whole number"));
      }
      v = static_cast<T>(whole);
      return Ok();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!in.is_number()) return tl::unexpected(typeError(in, "a number"));
      v = in.template get<T>();
      return Ok();
    } else if constexpr (std::is_same_v<T, Time>) {
      if (!in.is_string()) return tl::unexpected(typeError(in, "a time"));
      auto t = Time::Parse(in.template get_ref<const std::string&>());
      if (!t) return tl::unexpected(t.error());
      v = *t;
      return Ok();
    } else if constexpr (std::is_same_v<T, OJson>) {
      v = OJson(in);
      return Ok();
    } else if constexpr (HasSchema<T>::value) {
      if (!in.is_object()) return tl::unexpected(typeError(in, "an object"));
      for (const auto& [key, item] : in.items()) {
        auto index = FieldIndex<T>::Find(key);
        if (!index) continue;
        if (auto st = FieldIndex<T>::ReadAt(item, v, *index); !st) {
          return tl::unexpected(prefixed(FieldIndex<T>::Name(*index), st.error()));
        }
      }
      return Ok();
    } else if constexpr (requires { typename T::mapped_type; }) {
      if (!in.is_object()) return tl::unexpected(typeError(in, "an object"));
      for (const auto& [key, item] : in.items()) {
        if (auto st = Read(item, v[key]); !st) return tl::unexpected(prefixed(key, st.error()));
      }
      return Ok();
    } else {
      if (!in.is_array()) return tl::unexpected(typeError(in, "a list"));
      v.clear();
      v.reserve(in.size());
      size_t i = 0;
      for (const auto& item : in) {
        if (auto st = Read(item, v.emplace_back()); !st) {
          return tl::unexpected(prefixed(std::to_string(i), st.error()));
        }
        ++i;
      }
      if constexpr (requires { v.MarkFilled(); }) v.MarkFilled();
      return Ok();
    }
  }
}

// --- members as written ----------------------------------------------------------

template <class F>
struct MemberType;
template <class C, class M>
struct MemberType<FieldDef<C, M>> {
  using type = M;
};

// The members of the JSON that a T reads, under T's own names and with the
// values as they were written, nested records likewise. Members T has no field
// for, and nulls, are left out.
template <class T>
OJson WrittenMembers(const OJson& in) {
  if constexpr (requires(const T& v) { v.IsAbsent(); }) {
    return WrittenMembers<std::decay_t<decltype(std::declval<const T&>().Value())>>(in);
  } else if constexpr (requires(const T& v) { v.has_value(); }) {
    return WrittenMembers<typename T::value_type>(in);
  } else if constexpr (HasSchema<T>::value) {
    if (!in.is_object()) return in;
    OJson out = OJson::object();
    for (const auto& [key, item] : in.items()) {
      if (item.is_null()) continue;
      auto index = FieldIndex<T>::Find(key);
      if (!index) continue;
      size_t i = 0;
      forEachField<T>([&](const auto& field) {
        if (i++ != *index) return;
        out[field.name] = WrittenMembers<typename MemberType<std::decay_t<decltype(field)>>::type>(item);
      });
    }
    return out;
  } else if constexpr (std::is_base_of_v<std::string, T> || requires { typename T::mapped_type; }) {
    return in;
  } else if constexpr (requires { typename T::value_type; }) {
    if (!in.is_array()) return in;
    OJson out = OJson::array();
    for (const auto& item : in) out.push_back(WrittenMembers<typename T::value_type>(item));
    return out;
  } else {
    return in;
  }
}

// The text as JSON; a syntax error gives its byte offset through syntax_offset.
Result<OJson> Parse(std::string_view text, size_t* syntax_offset = nullptr);
// The JSON text with "<", ">" and "&" escaped.
std::string Dump(const OJson& j);

}  // namespace json

namespace json {
// Parsed for reading only: member order plays no part there, and this form is
// much quicker to build than one that keeps the order.
Result<nlohmann::json> ParseForReading(std::string_view text);
}  // namespace json

// Reads the JSON text into the record, on top of what it holds already.
template <class T>
Status Decode(std::string_view bytes, T& out) {
  auto parsed = json::ParseForReading(bytes);
  if (!parsed) return tl::unexpected(parsed.error());
  if (auto st = json::Read(*parsed, out); !st) return tl::unexpected(Error("json: " + st.error().message));
  return Ok();
}

template <class T>
Status FromJSON(const OJson& j, T& out) {
  if (auto st = json::Read(j, out); !st) return tl::unexpected(Error("json: " + st.error().message));
  return Ok();
}

template <class T>
OJson ToJSON(const T& v) {
  OJson out;
  json::Write(out, v);
  return out;
}

template <class T>
std::string Encode(const T& v) {
  return json::Dump(ToJSON(v));
}

}  // namespace tavlo::immich
