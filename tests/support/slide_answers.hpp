#pragma once
// What benchmarks read from slide answers and their timings: the history a
// page posts back, and percentiles of a list of figures.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace tavlo::testing {

// The history entries an asset answer writes into the page's history form.
inline std::vector<std::string> HistoryOf(const std::string& html) {
  static const std::regex input(R"re(<input[^>]*class="tavlo-history--entry"[^>]*value="([^"]*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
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
