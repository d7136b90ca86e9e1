#pragma once
// Query or form values: every key with its values in the order they came.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::utils {

struct Values {
  std::map<std::string, std::vector<std::string>, std::less<>> items;

  bool Has(std::string_view key) const { return items.find(key) != items.end(); }
  // The first value of the key, or empty.
  std::string Get(std::string_view key) const {
    auto it = items.find(key);
    return it == items.end() || it->second.empty() ? std::string() : it->second.front();
  }
  const std::vector<std::string>& All(std::string_view key) const {
    static const std::vector<std::string> none;
    auto it = items.find(key);
    return it == items.end() ? none : it->second;
  }
  void Add(std::string key, std::string value) { items[std::move(key)].push_back(std::move(value)); }
  void Set(std::string key, std::string value) { items[std::move(key)] = {std::move(value)}; }
  void Del(std::string_view key) {
    auto it = items.find(key);
    if (it != items.end()) items.erase(it);
  }
  bool Empty() const { return items.empty(); }
};

}  // namespace tavlo::utils
