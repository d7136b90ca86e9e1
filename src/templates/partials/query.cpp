#include "templates/partials/query.hpp"

#include "utils/crypto.hpp"

namespace tavlo::partials {

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string EncodeQuery(const utils::Values& values) {
  std::string out;
  for (const auto& [key, list] : values.items) {
    for (const std::string& v : list) {
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::string EncodeQueryWith(const utils::Values& values, const std::string& key, const std::string& value) {
  utils::Values copy = values;
  copy.Set(key, value);
  return EncodeQuery(copy);
}

utils::Values ToValues(const std::map<std::string, std::vector<std::string>>& queries) {
  utils::Values values;
  values.items.insert(queries.begin(), queries.end());
  return values;
}

std::optional<utils::Values> DecodeQuery(std::string_view query) {
  auto decode = [](std::string_view s) -> std::optional<std::string> {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out.push_back(' ');
      } else if (s[i] == '%') {
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = utils::HexDigitValue(s[i + 1]);
        int lo = utils::HexDigitValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  utils::Values values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = decode(pair.substr(0, eq));
    auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    values.Add(*key, *value);
  }
  return values;
}

}  // namespace tavlo::partials
