/*
 * Runs the text helpers on tables of inputs and expected outputs: class names, letter case,
 * splitting, word search, sizes and durations, merged queries, lists and the system language. The
 * cases are independent of each other and share no state. Functions that change a list in place
 * are checked on the list itself, the others on what they return.
 */
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <map>

namespace {

using namespace tavlo::utils;

TEST(ClassName, SanitisesToClassSafeWords) {
  struct Case { const char* in; const char* out; };
  // Blanks turn into dashes one for one, so two blanks give "a--b". Other characters outside the
  // kept set vanish, which leaves "ncd" of "Ünïcödé", and dashes at the ends are trimmed.
  for (const auto& c : std::vector<Case>{
         {" My Album! 2024 ", "my-album-2024"},
         {"--Trips/2024_Summer--", "trips/2024_summer"},
         {"Ünïcödé", "ncd"},
         {"!!!", ""},
         {"a  b", "a--b"},
       }) {
    EXPECT_EQ(SanitizeClassName(c.in), c.out) << c.in;
  }
}

TEST(UnicodeCase, LowerAndTitleCaseBeyondAscii) {
  EXPECT_EQ(ToLowerUnicode("ÖSTERREICH Ünd MÄRZ"), "österreich ünd märz");
  EXPECT_EQ(ToTitleUnicode("ANNE MARIE"), "Anne Marie");
  // The rest of each word is lowered as well, so "DER" becomes "Der" and not "DER".
  EXPECT_EQ(ToTitleUnicode("éLODIE van DER berg"), "Élodie Van Der Berg");
}

TEST(Split, KeepsEmptyParts) {
  using Parts = std::vector<std::string_view>;
  struct Case { const char* text; Parts parts; };
  // n separators give n + 1 parts, hence one empty part for an empty text and two for a lone
  // comma.
  for (const auto& c : std::vector<Case>{
         {"a,b", {"a", "b"}}, {"a", {"a"}}, {"", {""}}, {",", {"", ""}}, {"a,,b,", {"a", "", "b", ""}}}) {
    EXPECT_EQ(Split(c.text, ','), c.parts) << c.text;
  }
}

TEST(WholeWord, MatchesLiterallyBetweenBoundaries) {
  struct Case { const char* word; const char* text; bool found; };
  // Case is ignored and a hyphen counts as a boundary. The search goes on after a hit inside a
  // longer word: "xSony Sony" matches at its second place.
  for (const auto& c : std::vector<Case>{
         {"Canon", "Canon EOS R5", true},
         {"canon", "CANON EOS", true},
         {"Canon", "Canonical EOS", false},
         {"EOS", "Canon EOS-R5", true},
         {"NIKON", "NIKON CORPORATION NIKON D750", true},
         {"Sony", "xSony Sony", true},
         {"a.b", "axb", false},  // the dot is literal
         {"a.b", "x a.b y", true},
         {"C++", "C++ compiler", false},  // no boundary after "+" before a blank
         {" ", "anything", false},
         {"word", "  ", false},
       }) {
    EXPECT_EQ(ContainsWholeWord(c.word, c.text), c.found) << c.word << " in " << c.text;
  }
}

TEST(Truncate, CutsBeforeTheSeparator) {
  EXPECT_EQ(TruncateAfter("api/search?key=1", "?"), "api/search...");
  EXPECT_EQ(TruncateAfter("api/search", "?"), "api/search");
}

TEST(Size, ParsesUnitsAndRejectsOthers) {
  struct Case { const char* text; int64_t bytes; const char* error; };
  // Units are powers of 1024 and a unit is required. 9000000000 fits in 64 bits, but times
  // 1073741824 it is about 9.66e18, past the limit of 9.22e18, so the product is checked as well
  // as the number.
  for (const auto& c : std::vector<Case>{
         {"0", 0, ""},
         {"512B", 512, ""},
         {"10 mb", 10485760, ""},
         {"2K", 2048, ""},
         {"1gb", 1073741824, ""},
         {"3 G", 3221225472, ""},
         {"1.5G", 0, "invalid size format: 1.5G"},
         {"10T", 0, "invalid size format: 10T"},
         {"10", 0, "invalid size format: 10"},
         {"MB", 0, "invalid size format: MB"},
         {"5BB", 0, "unsupported unit: BB"},
         {"99999999999999999999B", 0, "invalid number: parsing \"99999999999999999999\": value out of range"},
         {"9000000000G", 0, "invalid number: parsing \"9000000000\": value out of range"},
       }) {
    auto got = ParseSize(c.text);
    // An empty error text marks a case that must parse.
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message, c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, c.bytes) << c.text;
    }
  }
}

TEST(HumanReadable, SizesInDecimalUnitsAndDurationsInSecondsOrMinutes) {
  // Steps are of 1000, with one decimal below ten and none from there on. 999600 would round to
  // 1000 kB and is therefore written as 1.0 MB.
  for (auto [bytes, text] : std::vector<std::pair<uint64_t, std::string>>{
           {0, "0 B"}, {999, "999 B"}, {1000, "1.0 kB"}, {1024, "1.0 kB"}, {1536, "1.5 kB"}, {82854982, "83 MB"},
           {999600, "1.0 MB"}, {1073741824, "1.1 GB"}, {5'000'000'000'000'000'000ULL, "5.0 EB"},
           {std::numeric_limits<uint64_t>::max(), "18 EB"}}) {
    EXPECT_EQ(HumanBytes(bytes), text) << bytes;
  }
  EXPECT_EQ(HumanDuration(12.5), "12.50 seconds");
  // Exactly 60 still counts as seconds; 75 gives 75 / 60 = 1.25 minutes.
  EXPECT_EQ(HumanDuration(60), "60.00 seconds");
  EXPECT_EQ(HumanDuration(75), "1.25 minutes");
}

TEST(Queries, MergePutsSecondFirstAndDropsRepeats) {
  Values a, b;
  a.items = {{"a", {"1", "2"}}, {"only_a", {"x", "x"}}};
  b.items = {{"a", {"2", "3", "3"}}, {"only_b", {"y"}}};
  Values m = MergeQueries(a, b);
  // The second argument's 2, 3, 3 come first, then 1, 2 of the first; each repeat after the first
  // place is dropped, leaving 2, 3, 1.
  EXPECT_EQ(m.All("a"), (std::vector<std::string>{"2", "3", "1"}));
  EXPECT_EQ(m.All("only_a"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(m.All("only_b"), (std::vector<std::string>{"y"}));
  EXPECT_EQ(a.All("a"), (std::vector<std::string>{"1", "2"}));
}

TEST(Lists, TrimAndRemoveKeepOrder) {
  std::vector<std::string> h;
  for (int i = 1; i <= 25; ++i) h.push_back(std::to_string(i));
  // The oldest entries go first: 25 - 20 = 5 are dropped from the front, so "6" leads.
  TrimHistory(h, 20);
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h.front(), "6");
  EXPECT_EQ(h.back(), "25");
  TrimHistory(h, 20);
  EXPECT_EQ(h.size(), 20u);

  std::vector<std::string> l{"a", "b", "c", "b"};
  // The second list names the values to remove, and both places of "b" go.
  RemoveDuplicatesInPlace(l, {"b"});
  EXPECT_EQ(l, (std::vector<std::string>{"a", "c"}));
}

TEST(Language, FirstUsableVariableWins) {
  struct Case { std::map<std::string, std::string> env; const char* lang; };
  // Empty, "POSIX", "C" and misshapen values such as "a_b_c" are passed over for the next
  // variable, and en_GB is the last resort. The case of the letters is put right: "PT_br" gives
  // pt_BR.
  for (const auto& c : std::vector<Case>{
         {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
         {{{"LANG", ""}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
         {{{"LANG", "POSIX"}}, "en_GB"},
         {{{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "PT_br"}}, "pt_BR"},
         {{{"LANG", "a_b_c"}, {"LC_ALL", "nl_NL"}}, "nl_NL"},
         {{}, "en_GB"},
       }) {
    // Answers like getenv, with a null pointer for a variable that is not set. The text belongs to
    // the case's map, which outlives the call.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(SystemLanguage(lookup), c.lang);
  }
}

}  // namespace
