/*
 * Tests single members of a JSON request body and takes query strings apart. A check finds its
 * member, lets an absent optional one pass, and looks at the type before it reads the value, so a
 * wrongly typed member gives a message rather than an exception. Messages are appended to the
 * caller's Problems, so several checks can report on one request. ParseQuery splits the raw text
 * and decodes the pieces with UrlDecode.
 */
#include "checks.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tavlo::doubles {

namespace {

using json = nlohmann::json;

// A nested member is named by its dotted path: path "a" and key "b" give "a.b", an empty path
// gives "b".
std::string Name(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The member, or null when it is absent; `present` tells the two apart.
const json* Member(const json& obj, const std::string& key) {
  // A body that is no object has no members: required ones are then reported as empty, optional
  // ones pass.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Returns true when the caller should end its check. A member present with the value null is not
// missing here; the caller's own tests decide about it.
bool Missing(const json* v, const std::string& name, Problems& p, bool required) {
  if (v) return false;
  if (required) p.Add(name + " should not be empty");
  return true;
}

}  // namespace

bool IsUuidV4(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  // The length test above makes both indexes valid: 14 opens the third group and holds the
  // version, 19 opens the fourth and holds the variant.
  char variant = static_cast<char>(std::tolower(static_cast<unsigned char>(s[19])));
  return s[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

void CheckBool(const json& obj, const std::string& key, const std::string& path, Problems& p, bool required) {
  const json* v = Member(obj, key);
  if (Missing(v, Name(path, key), p, required)) return;
  if (!v->is_boolean()) p.Add(Name(path, key) + " must be a boolean value");
}

void CheckString(const json& obj, const std::string& key, const std::string& path, Problems& p, bool required,
                 bool nullable, size_t min_length) {
  const json* v = Member(obj, key);
  if (Missing(v, Name(path, key), p, required)) return;
  if (v->is_null() && nullable) return;
  if (!v->is_string()) {
    p.Add(Name(path, key) + " must be a string");
  } else if (v->get_ref<const std::string&>().size() < min_length) {
    p.Add(Name(path, key) + " must be longer than or equal to " + std::to_string(min_length) + " characters");
  }
}

void CheckUuid(const json& obj, const std::string& key, const std::string& path, Problems& p, bool required,
               bool nullable) {
  const json* v = Member(obj, key);
  if (Missing(v, Name(path, key), p, required)) return;
  if (v->is_null() && nullable) return;
  if (!v->is_string() || !IsUuidV4(v->get_ref<const std::string&>())) p.Add(Name(path, key) + " must be a UUID");
}

void CheckUuidList(const json& obj, const std::string& key, const std::string& path, Problems& p, bool required,
                   size_t min_items) {
  const json* v = Member(obj, key);
  std::string name = Name(path, key);
  if (Missing(v, name, p, required)) return;
  if (!v->is_array()) {
    p.Add(name + " must be an array");
    return;
  }
  if (v->size() < min_items) p.Add(name + " must contain at least " + std::to_string(min_items) + " elements");
  for (const auto& item : *v) {
    if (!item.is_string() || !IsUuidV4(item.get_ref<const std::string&>())) {
      p.Add("each value in " + name + " must be a UUID");
      // One message stands for the whole list, however many elements are wrong.
      break;
    }
  }
}

void CheckInteger(const json& obj, const std::string& key, const std::string& path, Problems& p, long min, long max,
                  bool required, bool nullable) {
  const json* v = Member(obj, key);
  std::string name = Name(path, key);
  if (Missing(v, name, p, required)) return;
  if (v->is_null() && nullable) return;
  // A float without a fraction counts as an integer: 3.0 passes, 3.5 does not.
  bool integral = v->is_number_integer() || (v->is_number_float() && std::floor(v->get<double>()) == v->get<double>());
  if (!integral) {
    p.Add(name + " must be an integer number");
    return;
  }
  double d = v->get<double>();
  if (d < static_cast<double>(min)) p.Add(name + " must not be less than " + std::to_string(min));
  if (d > static_cast<double>(max)) p.Add(name + " must not be greater than " + std::to_string(max));
}

void CheckNumber(const json& obj, const std::string& key, const std::string& path, Problems& p, double min,
                 double max, bool nullable) {
  const json* v = Member(obj, key);
  std::string name = Name(path, key);
  // This check has no required switch, so an absent member passes in every case.
  if (!v || (v->is_null() && nullable)) return;
  if (!v->is_number()) {
    p.Add(name + " must be a number");
    return;
  }
  double d = v->get<double>();
  if (d < min || d > max) p.Add(name + " must be between " + std::to_string(min) + " and " + std::to_string(max));
}

void CheckEnum(const json& obj, const std::string& key, const std::string& path, const std::vector<std::string>& allowed,
               Problems& p, bool required) {
  const json* v = Member(obj, key);
  std::string name = Name(path, key);
  if (Missing(v, name, p, required)) return;
  // The type test comes first because reading a string from another type throws; null therefore
  // fails as well.
  if (!v->is_string() || std::find(allowed.begin(), allowed.end(), v->get<std::string>()) == allowed.end()) {
    std::string list;
    for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
    p.Add(name + " must be one of the following values: " + list);
  }
}

std::string UrlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      // Reached only with two hex digits after the sign; otherwise the "%" is copied as it stands,
      // so "100%" stays "100%".
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    if (!part.empty()) {
      auto eq = part.find('=');
      // Only the first "=" divides, so "x=a=b" has the value "a=b". Decoding comes after the
      // split, which keeps an encoded "&" or "=" inside its text.
      out.emplace_back(UrlDecode(part.substr(0, eq)), eq == std::string_view::npos ? "" : UrlDecode(part.substr(eq + 1)));
    }
    // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

bool QueryBool(const std::string& value, bool& out) {
  // The comma assigns first and then returns true; any other text leaves out untouched.
  if (value == "true") return out = true, true;
  if (value == "false") return out = false, true;
  return false;
}

}  // namespace tavlo::doubles
