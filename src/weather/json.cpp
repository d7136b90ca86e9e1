/*
 * Turns the service's JSON texts into Weather and Forecast records. The decoders parse the text
 * and hand the tree to readObject, which looks up each member in a table of keys and readers; the
 * readers nest in the same way as the document. A reader reports a mismatch as a text, and each
 * level puts its key or index in front on the way up. The first mismatch ends the decoding.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/text.hpp"
#include "weather/records.hpp"

namespace tavlo::weather {
namespace {

using nlohmann::json;

// Reads one member into its field; an empty text when it fits, else why not.
using Reader = std::function<std::string(const json&)>;
struct Field {
  const char* key;
  Reader read;
};

std::string readText(const json& j, std::string& out) {
  if (!j.is_string()) return "expected a text";
  out = j.get<std::string>();
  return "";
}

// Takes whole numbers too, so a temperature sent as 5 is read as 5.0.
std::string readFloat(const json& j, double& out) {
  if (!j.is_number()) return "expected a number";
  out = j.get<double>();
  return "";
}

// Whole numbers may arrive as 10000 or 1e4; a fraction does not fit.
std::string readInt(const json& j, int64_t& out) {
  if (j.is_number_integer()) {
    out = j.get<int64_t>();
    return "";
  }
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return "number out of range";
    out = static_cast<int64_t>(u);
    return "";
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // 1e4 passes as 10000, while 10000.5 fails. The bound lies just under the largest int64_t,
    // about 9.22e18, because converting a larger double would be undefined.
    if (std::trunc(d) != d || std::fabs(d) > 9.2e18) return "expected a whole number";
    out = static_cast<int64_t>(d);
    return "";
  }
  return "expected a whole number";
}

// Matches members to fields without regard to case; nulls leave the field as
// it is, unknown members are skipped.
std::string readObject(const json& j, std::initializer_list<Field> fields) {
  if (!j.is_object()) return "expected an object";
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_null()) continue;
    // Only the incoming key is lowered, so the keys in the tables have to be written in lower
    // case. If "DT" and "dt" both occur, "dt" wins: the parser's objects are sorted by key, and
    // capitals come first.
    std::string key = utils::ToLower(it.key());
    for (const Field& f : fields) {
      if (key != f.key) continue;
      // Builds the path to the bad value: a text as temperature in the third forecast entry ends
      // as "list: [2]: main: temp: expected a number".
      if (std::string why = f.read(*it); !why.empty()) return fmt::format("{}: {}", f.key, why);
      break;
    }
  }
  return "";
}

// Replaces the content of the output. A failure leaves the items read so far in it, which is
// harmless because the decoders then drop the whole record.
template <class T, class F>
std::string readList(const json& j, std::vector<T>& out, F&& readOne) {
  if (!j.is_array()) return "expected a list";
  out.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    T item;
    // A null keeps its place as an item with zero values, so the later items keep their positions.
    if (j[i].is_null()) {
      out.push_back(std::move(item));
      continue;
    }
    if (std::string why = readOne(j[i], item); !why.empty()) return fmt::format("[{}]: {}", i, why);
    out.push_back(std::move(item));
  }
  return "";
}

std::string readData(const json& j, Data& d) {
  return readObject(j, {{"main", [&](const json& v) { return readText(v, d.Main); }},
                        {"description", [&](const json& v) { return readText(v, d.Description); }},
                        {"icon", [&](const json& v) { return readText(v, d.Icon); }},
                        {"id", [&](const json& v) { return readInt(v, d.ID); }}});
}

// Serves the current-weather document and, through readList, each entry of a forecast. The readers
// hold references into the record and are used only while readObject runs.
std::string readWeather(const json& j, Weather& w) {
  auto& s = w.Sys;
  auto& m = w.Main;
  return readObject(
      j,
      {
          {"base", [&](const json& v) { return readText(v, w.Base); }},
          {"name", [&](const json& v) { return readText(v, w.Name); }},
          {"weather", [&](const json& v) { return readList(v, w.Data, readData); }},
          {"sys",
           [&](const json& v) {
             // Nested objects are filled field by field, so a member missing here leaves its zero
             // value and is no error.
             return readObject(v, {{"country", [&](const json& x) { return readText(x, s.Country); }},
                                   {"type", [&](const json& x) { return readInt(x, s.Type); }},
                                   {"id", [&](const json& x) { return readInt(x, s.ID); }},
                                   {"sunrise", [&](const json& x) { return readInt(x, s.Sunrise); }},
                                   {"sunset", [&](const json& x) { return readInt(x, s.Sunset); }}});
           }},
          {"main",
           [&](const json& v) {
             return readObject(v, {{"temp", [&](const json& x) { return readFloat(x, m.Temp); }},
                                   {"feels_like", [&](const json& x) { return readFloat(x, m.FeelsLike); }},
                                   {"temp_min", [&](const json& x) { return readFloat(x, m.TempMin); }},
                                   {"temp_max", [&](const json& x) { return readFloat(x, m.TempMax); }},
                                   {"pressure", [&](const json& x) { return readInt(x, m.Pressure); }},
                                   {"humidity", [&](const json& x) { return readInt(x, m.Humidity); }},
                                   {"sea_level", [&](const json& x) { return readInt(x, m.SeaLevel); }},
                                   {"grnd_level", [&](const json& x) { return readInt(x, m.GrndLevel); }}});
           }},
          {"wind",
           [&](const json& v) {
             return readObject(v, {{"speed", [&](const json& x) { return readFloat(x, w.Wind.Speed); }},
                                   {"deg", [&](const json& x) { return readInt(x, w.Wind.Deg); }},
                                   {"gust", [&](const json& x) { return readFloat(x, w.Wind.Gust); }}});
           }},
          {"coord",
           [&](const json& v) {
             return readObject(v, {{"lon", [&](const json& x) { return readFloat(x, w.Coord.Lon); }},
                                   {"lat", [&](const json& x) { return readFloat(x, w.Coord.Lat); }}});
           }},
          {"visibility", [&](const json& v) { return readInt(v, w.Visibility); }},
          {"clouds",
           [&](const json& v) {
             return readObject(v, {{"all", [&](const json& x) { return readInt(x, w.Clouds.All); }}});
           }},
          {"dt", [&](const json& v) { return readInt(v, w.DT); }},
          {"timezone", [&](const json& v) { return readInt(v, w.Timezone); }},
          {"id", [&](const json& v) { return readInt(v, w.ID); }},
          {"cod", [&](const json& v) { return readInt(v, w.Cod); }},
      });
}

// The parser reports bad text by throwing; the exception is turned into a failed Result here and
// does not reach the callers.
Result<json> parse(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<Weather> DecodeWeather(std::string_view text) {
  auto j = parse(text);
  if (!j) return Fail(j.error());
  // Filled locally and returned only when every member fits, so a caller never sees a half-read
  // record.
  Weather w;
  if (std::string why = readWeather(*j, w); !why.empty()) return Fail("decoding weather: " + why);
  return w;
}

Result<Forecast> DecodeForecast(std::string_view text) {
  auto j = parse(text);
  if (!j) return Fail(j.error());
  Forecast f;
  // Only the list is read. Other top-level members may have any type, even "cod", which inside an
  // entry must be a whole number. Without a list the forecast is empty, not an error.
  std::string why = readObject(*j, {{"list", [&](const json& v) { return readList(v, f.List, readWeather); }}});
  if (!why.empty()) return Fail("decoding forecast: " + why);
  return f;
}

}  // namespace tavlo::weather
