#pragma once
// What benchmarks read from slide answers and their timings: the history a
// page posts back, and percentiles of a list of figures.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::testing {

// The history entries an asset answer writes into the page's history form,
// found by plain search: the answer is megabytes of data URL, and a regular
// expression over it costs as much as the answer itself.
inline std::vector<std::string> HistoryOf(const std::string& html) {
  static constexpr std::string_view kClass = "class=\"tavlo-history--entry\"";
  std::vector<std::string> out;
  for (size_t at = html.find(kClass); at != std::string::npos; at = html.find(kClass, at + kClass.size())) {
    size_t open = html.rfind('<', at), close = html.find('>', at);
    if (open == std::string::npos || close == std::string::npos) break;
    if (html.compare(open, 6, "<input") != 0) continue;
    size_t value = html.find("value=\"", open);
    if (value == std::string::npos || value > close) continue;
    value += 7;
    out.push_back(html.substr(value, html.find('"', value) - value));
  }
  return out;
}

// The p-th percentile (0 to 1) by nearest rank; 0 for no figures.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace tavlo::testing
