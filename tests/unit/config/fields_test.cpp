/*
 * Holds the configuration's field table against two text files in testdata, then checks the
 * defaults and a few small helpers. collect flattens the nested tables into dotted keys, readRows
 * parses the text files, and the comparisons run in both directions, so a key that exists on only
 * one side is reported. Adding or renaming a setting therefore means changing the table and the
 * text files together.
 */
#include "config/fields.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/config.hpp"

namespace tavlo::config {
namespace {

struct Row {
  std::string url, json, def, marks, env;
};

// An empty value becomes "-", the form that the rows in the text files must use for it.
std::string cell(const std::string& s) { return s.empty() ? "-" : s; }

// Walks the table depth first, adding to the prefix at each level: the port inside tavlo becomes
// "tavlo.port", and a name inside the list of weather locations becomes
// "weather.locations[].name". The map serves lookups and the vector keeps the table's own order
// for reporting. Sections get a row of their own before their members.
void collect(const Table& t, const std::string& prefix, std::map<std::string, Row>& out,
             std::vector<std::string>& order) {
  for (const auto& f : t.fields) {
    std::string key = prefix + (f.file.empty() ? f.name : f.file);
    std::string marks;
    // The letters are added in a fixed order, so a field with both marks reads "LM" and a row
    // saying "ML" would not match.
    if (f.Has(kLowerCased)) marks += "L";
    if (f.Has(kMasked)) marks += "M";
    out[key] = Row{cell(f.url), f.json.empty() ? "never" : f.json, cell(f.def), cell(marks), f.env};
    order.push_back(key);
    if (f.kind == Kind::Record) collect(*f.sub, key + ".", out, order);
    if (f.kind == Kind::RecordList) collect(*f.sub, key + "[].", out, order);
  }
}

std::vector<std::vector<std::string>> readRows(const std::string& name) {
  std::ifstream in(std::string(TAVLO_SOURCE_DIR) + "/tests/unit/config/testdata/" + name);
  // The fatal ASSERT form cannot be used in a function that returns a value. If the file cannot be
  // opened, the result is simply empty and the callers report the keys they miss.
  EXPECT_TRUE(in) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string c;
    // getline yields nothing after a final bar, so a row whose last column is blank comes out one
    // column short; "-" keeps the count right.
    while (std::getline(ss, c, '|')) {
      // Trims blanks only, not tabs. A column of nothing but blanks has no first position and
      // becomes an empty text.
      auto b = c.find_first_not_of(' '), e = c.find_last_not_of(' ');
      cols.push_back(b == std::string::npos ? "" : c.substr(b, e - b + 1));
    }
    rows.push_back(cols);
  }
  return rows;
}

TEST(FieldTable, MatchesTheDocumentedKeysRowByRow) {
  std::map<std::string, Row> table;
  std::vector<std::string> order;
  collect(ConfigTable(), "", table, order);

  std::set<std::string> seen;
  for (const auto& r : readRows("fields.txt")) {
    // Fatal, because the columns are read by index below.
    ASSERT_EQ(r.size(), 5u) << r[0];
    const auto& key = r[0];
    seen.insert(key);
    auto it = table.find(key);
    if (it == table.end()) {
      // Goes on to the next row, so one run lists all the missing keys.
      ADD_FAILURE() << "documented key missing from the table: " << key;
      continue;
    }
    EXPECT_EQ(it->second.url, r[1]) << key << ": URL key";
    EXPECT_EQ(it->second.json, r[2]) << key << ": JSON name";
    EXPECT_EQ(it->second.def, r[3]) << key << ": default";
    EXPECT_EQ(it->second.marks, r[4]) << key << ": marks";
  }
  for (const auto& key : order) EXPECT_TRUE(seen.count(key)) << "table key not documented: " << key;
}

TEST(FieldTable, EnvironmentNames) {
  std::map<std::string, Row> table;
  std::vector<std::string> order;
  collect(ConfigTable(), "", table, order);
  std::map<std::string, std::string> nested;
  // Entries are erased as they are matched, so whatever is left at the end names a key that the
  // table lacks.
  for (const auto& r : readRows("environment.txt")) nested[r[0]] = r[1];

  for (const auto& key : order) {
    const auto& env = table[key].env;
    // Only a top-level key contains neither a dot nor a bracket. Its variable follows from the
    // key, as show_time gives TAVLO_SHOW_TIME, while nested keys must be listed in
    // environment.txt.
    if (key.find('.') == std::string::npos && key.find('[') == std::string::npos) {
      const Field* f = ConfigTable().ByFile(key);
      // A key that ByFile does not find, a section and a list of sections must not be bound to a
      // variable.
      if (f == nullptr || f->kind == Kind::Record || f->kind == Kind::RecordList) {
        EXPECT_EQ(env, "") << key;
        continue;
      }
      std::string want = "TAVLO_";
      // toupper is undefined for negative values, hence the cast to unsigned char first.
      for (char c : key) want += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(env, want) << key;
    } else if (auto it = nested.find(key); it != nested.end()) {
      EXPECT_EQ(env, it->second) << key;
      nested.erase(it);
    } else {
      EXPECT_EQ(env, "") << key << " has a variable of its own";
    }
  }
  for (const auto& [key, env] : nested) ADD_FAILURE() << "bound key missing from the table: " << key;
}

TEST(New, PutsInEveryDefault) {
  Config c = New();
  EXPECT_EQ(c.Tavlo.Port, 3000);
  EXPECT_EQ(c.Duration, 60);
  EXPECT_EQ(c.Tavlo.FetchedAssetsSize, 1000);
  EXPECT_EQ(c.Tavlo.HTTPTimeout, 20);
  EXPECT_FLOAT_EQ(c.Rating, -1);
  EXPECT_DOUBLE_EQ(c.MemoryWeight, 1.0);
  EXPECT_EQ(c.FontSize, 100);
  EXPECT_EQ(c.ImageEffectAmount, 120);
  EXPECT_EQ(c.BurnInDuration, 30);
  EXPECT_EQ(c.BurnInOpacity, 70);
  EXPECT_EQ(c.TimeFormat, "24");
  EXPECT_EQ(c.DateFormat, "DD/MM/YYYY");
  EXPECT_EQ(c.ClockSource, "client");
  EXPECT_EQ(c.Theme, "fade");
  EXPECT_EQ(c.Layout, "single");
  EXPECT_EQ(c.ImageFit, "contain");
  EXPECT_EQ(c.AlbumOrder, "random");
  EXPECT_EQ(c.MenuPosition, "top");
  EXPECT_EQ(c.MoreInfo.LikeButtonAction, Texts{"favorite"});
  EXPECT_EQ(c.MoreInfo.HideButtonAction, Texts{"tag"});
  EXPECT_TRUE(c.MoreInfo.Show.AssetLink && c.MoreInfo.Show.QRCode && c.MoreInfo.Show.Rating &&
              c.MoreInfo.Show.LikeButton && c.MoreInfo.Show.HideButton);
  EXPECT_EQ(c.Weather.RotationInterval, 60);
  EXPECT_EQ(c.OfflineMode.MaxSize, "0");
  EXPECT_EQ(c.OfflineMode.NumberOfAssets, 100);
  EXPECT_EQ(c.OfflineMode.ParallelDownloads, 1);
  EXPECT_EQ(c.Tavlo.ConfigValidationLevel, "error");
  EXPECT_TRUE(c.Tavlo.Cache && c.Tavlo.PreFetch && c.Tavlo.AssetWeighting);
  EXPECT_EQ(c.SystemLang, "en_GB");
  // This value is not a fixed default, so only its presence is checked.
  EXPECT_FALSE(c.ReloadTimeStamp.empty());
}

TEST(Webhooks, ContainsEventMatchesExactly) {
  Webhooks none;
  EXPECT_FALSE(none.ContainsEvent("asset.new"));
  Webhooks hooks{{"http://a", "asset.new", ""}};
  EXPECT_TRUE(hooks.ContainsEvent("asset.new"));
  EXPECT_FALSE(hooks.ContainsEvent("Asset.New"));
}

TEST(RawFilters, GetByID) {
  RawFilters filters{{"id-1", "a", "", false, "{}"}, {"id-2", "b", "", false, "{}"}};
  ASSERT_TRUE(filters.GetByID("id-2"));
  EXPECT_EQ(filters.GetByID("id-2")->Name, "b");
  auto missing = filters.GetByID("id-3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "filter not found");
}

TEST(Config, ResetBucketsKeepsMemoriesAndRawFilters) {
  Config c = New();
  c.People = {"p"};
  c.Albums = {"a"};
  c.Dates = {"today"};
  c.Tags = {"t"};
  c.Timelines = {"u"};
  c.Rating = 4;
  c.Memories = true;
  c.RawFilters = {{"", "f", "", false, "{}"}};
  c.ResetBuckets();
  EXPECT_TRUE(c.People.empty() && c.Albums.empty() && c.Dates.empty() && c.Tags.empty() && c.Timelines.empty());
  // Reset means back to the default of -1 that New() sets, not to 0.
  EXPECT_FLOAT_EQ(c.Rating, -1);
  EXPECT_TRUE(c.Memories);
  EXPECT_EQ(c.RawFilters.size(), 1u);
}

}  // namespace
}  // namespace tavlo::config
