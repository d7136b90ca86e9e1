#pragma once
// The table of configuration fields: for every field of Config and of its nested
// records, its keys, type, default and marks. Everything that reads or writes the
// configuration by name walks this table, so a key is spelt in one place only.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace tavlo::config {

enum class Kind { Bool, Int, Number, Number32, Text, TextList, IntList, TextMap, Record, RecordList };

enum Mark : unsigned {
  kNoMark = 0,
  kLowerCased = 1u << 0,  // lower-cased at load (top-level fields only)
  kMasked = 1u << 1,      // masked in the configuration dump
  kRequired = 1u << 2,    // the schema requires the key
  kNoDump = 1u << 3,      // has a file key but is left out of the dump
  kFormOnly = 1u << 4,    // bound from form values only, never from the query
};

struct Table;

// Type-erased access to a list of nested records.
struct ListOps {
  size_t (*size)(const void* list);
  void (*resize)(void* list, size_t n);
  void* (*at)(void* list, size_t i);
};

struct Field {
  std::string name;  // the field's name in the record: "ShowTime"
  std::string file;  // key in the file and the dump; empty: none
  std::string env;   // environment variable; empty: none
  std::string url;   // query and form name; empty: not overridable
  std::string json;  // member name in JSON; empty: never written
  Kind kind;
  std::string def;  // default as text: "60", "true", "[favorite]", "{}", "" for the zero value
  unsigned marks = kNoMark;
  // Schema constraints of the key. An object that has "type" or "anyOf" replaces
  // the schema derived from the kind; otherwise its members are added to it.
  std::string schema;
  const Table* sub = nullptr;     // Record and RecordList
  const ListOps* list = nullptr;  // RecordList
  void* (*member)(void* record) = nullptr;

  bool Has(Mark m) const { return (marks & m) != 0; }
  template <class T>
  T& Ref(void* record) const {
    return *static_cast<T*>(member(record));
  }
  template <class T>
  const T& Ref(const void* record) const {
    return *static_cast<const T*>(member(const_cast<void*>(record)));
  }
};

struct Table {
  std::string name;  // the record's type name
  std::vector<Field> fields;

  const Field* ByName(std::string_view name) const;
  const Field* ByFile(std::string_view file) const;
};

// The tables, one per record type.
const Table& ConfigTable();
template <class T>
const Table& TableOf();
template <> const Table& TableOf<Config>();
template <> const Table& TableOf<ClientData>();
template <> const Table& TableOf<ImageLocation>();
template <> const Table& TableOf<MoreInfoShowOptions>();
template <> const Table& TableOf<MoreInfo>();
template <> const Table& TableOf<WeatherLocationStatOptions>();
template <> const Table& TableOf<WeatherLocation>();
template <> const Table& TableOf<WeatherConfig>();
template <> const Table& TableOf<RedirectItem>();
template <> const Table& TableOf<Redirects>();
template <> const Table& TableOf<Webhook>();
template <> const Table& TableOf<RawFilter>();
template <> const Table& TableOf<OfflineMode>();
template <> const Table& TableOf<TavloSettings>();

// Puts the defaults of the table into the record.
void ApplyDefaults(const Table& table, void* record);

// Reading the default texts and loose values.
Result<bool> ParseBool(std::string_view text);
Result<int64_t> ParseInt(std::string_view text);
Result<double> ParseNumber(std::string_view text);
// A 32-bit field cannot hold a larger number: it would turn into an infinity.
inline bool FitsNumber32(double v) { return v >= -std::numeric_limits<float>::max() && v <= std::numeric_limits<float>::max(); }
// "[a, b]" and "a,b" both give a list; "[]" and "" give an empty one. List
// defaults use the bracket form, loose values from the file or the environment
// the comma form (no trimming).
Texts SplitList(std::string_view text);

}  // namespace tavlo::config
