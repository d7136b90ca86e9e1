#pragma once
// Request checks as Immich makes them before it looks at the library: ids
// must be version-4 UUIDs, lists may not be empty where the API says so,
// numbers stay in their range. A failed check is answered 400 with the list
// of messages.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavlo::doubles {

bool IsUuidV4(std::string_view s);

struct Problems {
  std::vector<std::string> items;
  void Add(std::string message) { items.push_back(std::move(message)); }
  bool empty() const { return items.empty(); }
};

// Checks on one member of a JSON object; an absent member passes unless it is required.
void CheckBool(const nlohmann::json& obj, const std::string& key, const std::string& path, Problems& p,
               bool required = false);
void CheckString(const nlohmann::json& obj, const std::string& key, const std::string& path, Problems& p,
                 bool required = false, bool nullable = false, size_t min_length = 0);
void CheckUuid(const nlohmann::json& obj, const std::string& key, const std::string& path, Problems& p,
               bool required = false, bool nullable = false);
void CheckUuidList(const nlohmann::json& obj, const std::string& key, const std::string& path, Problems& p,
                   bool required = false, size_t min_items = 0);
void CheckInteger(const nlohmann::json& obj, const std::string& key, const std::string& path, Problems& p, long min,
                  long max, bool required = false, bool nullable = false);
void CheckNumber(const nlohmann::json& obj, const std::string& key, const std::string& path, Problems& p,
                 double min, double max, bool nullable = false);
void CheckEnum(const nlohmann::json& obj, const std::string& key, const std::string& path,
               const std::vector<std::string>& allowed, Problems& p, bool required = false);

// A query part decoded: "%2F" is "/", "+" is a blank.
std::string UrlDecode(std::string_view s);
// A raw query ("a=1&b=x%20y") as decoded key and value pairs, in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// A query value of a boolean parameter: "true" or "false".
bool QueryBool(const std::string& value, bool& out);

}  // namespace tavlo::doubles
