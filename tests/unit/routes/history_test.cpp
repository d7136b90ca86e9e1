/*
 * Table tests for the steps behind moving through the slide history: finding the neighbour of the
 * entry marked with a star, splitting an entry into asset and user pairs, and choosing the
 * transition script for the direction. Each function is called directly with plain values, so no
 * server or store takes part.
 */
#include "routes/history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::routes {
namespace {

using Texts = std::vector<std::string>;

TEST(FindHistoryEntry, MovesAwayFromTheMarkedEntry) {
  struct Case {
    Texts history;
    bool forward;
    std::string entry;  // empty: no candidate
    // Compared only in rows that expect an entry; without a candidate the index carries no
    // meaning.
    size_t index;
    Texts after;
  };
  for (const auto& c : std::vector<Case>{
           {{"a", "*b", "c"}, false, "a", 0, {"a", "b", "c"}},
           {{"a", "*b", "c"}, true, "c", 2, {"a", "b", "c"}},
           {{"*a", "b", "c"}, true, "b", 1, {"a", "b", "c"}},
           {{"a", "b", "c"}, false, "", 0, {"a", "b", "c"}},
           {{"*a", "b"}, false, "", 0, {"*a", "b"}},
           {{"a", "*b"}, true, "", 0, {"a", "*b"}},
           {{"a", "*b", "*c"}, false, "b", 1, {"a", "b", "c"}},
           {{"", "*b"}, false, "", 0, {"", "b"}},
       }) {
    // findHistoryEntry edits the list it is given, so each row works on a copy.
    Texts history = c.history;
    auto got = findHistoryEntry(history, c.forward);
    EXPECT_EQ(got.entry, c.entry) << ::testing::PrintToString(c.history) << " forward=" << c.forward;
    if (!c.entry.empty()) {
      EXPECT_EQ(got.index, c.index);
    }
    // The star goes as soon as a neighbour exists, even an empty one: {"", "*b"} becomes {"", "b"}
    // with no candidate, while {"*a", "b"} going back has no neighbour and keeps its mark. With
    // two marks going back the later one counts, so {"a", "*b", "*c"} gives "b" at index 1.
    EXPECT_EQ(history, c.after) << ::testing::PrintToString(c.history);
  }
}

// The first colon ends the ID and the rest is the user, so "anna:x" stays whole. An empty user is
// accepted, a missing colon is not, and one bad element refuses the entire entry.
TEST(ParseHistoryEntry, EveryElementNeedsAnImmichIDAndAUserPart) {
  const std::string a = "0b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6b";
  const std::string b = "1b8a1f7e-3c2d-4e5f-8a9b-1c2d3e4f5a6b";
  struct Case {
    std::string entry;
    std::vector<HistoryElement> want;
    std::string error;  // the element the error names
  };
  for (const auto& c : std::vector<Case>{
           {a + ":", {{a, ""}}, ""},
           {"*" + a + ":anna," + b + ":", {{a, "anna"}, {b, ""}}, ""},
           {a + ":anna:x", {{a, "anna:x"}}, ""},
           {a + ":anna," + b, {}, b},
           {a, {}, a},
           {"../../api/users:anna," + b + ":", {}, "../../api/users:anna"},
           {a + "/../x:", {}, a + "/../x:"},
           {",", {}, ""},
       }) {
    auto got = parseHistoryEntry(c.entry);
    // Here the element named by the error is itself empty, which the table otherwise uses for "no
    // error", so this row needs its own branch.
    if (c.entry == ",") {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "invalid history entry format: ");
      continue;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.entry;
      EXPECT_EQ(got.error().message, "invalid history entry format: " + c.error);
      EXPECT_EQ(got.error().status, 500);
      continue;
    }
    ASSERT_TRUE(got) << c.entry << ": " << got.error().message;
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*got)[i].assetID, c.want[i].assetID);
      EXPECT_EQ((*got)[i].user, c.want[i].user);
    }
  }
  // More elements than a slide shows are refused whole, before any is fetched.
  auto three = parseHistoryEntry(a + ":," + b + ":," + a + ":");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().status, 500);
  EXPECT_EQ(three.error().message, "too many assets in history entry: 3 (a slide shows at most 2)");
}

TEST(TransitionHandler, AStepBackRunsTheSlideTheOtherWay) {
  struct Case {
    const char* transition;
    bool forward;
    std::vector<std::string> args;  // empty: no script
  };
  for (const auto& c : std::vector<Case>{
           {"slide-left", false, {"transition-slide-right", "transition-slide-left"}},
           {"slide-left", true, {"transition-slide-left", "transition-slide-right"}},
           {"push-up", false, {"transition-push-down", "transition-push-up"}},
           {"push-up", true, {"transition-push-up", "transition-push-down"}},
           {"slide-sideways", true, {"transition-slide-sideways", "transition-slide-"}},
           {"slide-random", false, {}},
           {"push-random", true, {}},
           {"fade", false, {}},
           {"cross-fade", false, {}},
           {"slide", false, {}},
       }) {
    // A direction without a known opposite still gives a script, but the second class name then
    // ends after "transition-slide-".
    auto scripts = transitionHandler(c.forward, c.transition);
    if (c.args.empty()) {
      EXPECT_TRUE(scripts.empty()) << c.transition;
      continue;
    }
    ASSERT_EQ(scripts.size(), 1u) << c.transition;
    EXPECT_EQ(scripts[0].FuncName, "tavlo.tavloClass");
    ASSERT_EQ(scripts[0].Args.size(), 2u);
    EXPECT_EQ(scripts[0].Args[0], c.args[0]) << c.transition;
    EXPECT_EQ(scripts[0].Args[1], c.args[1]) << c.transition;
  }
}

}  // namespace
}  // namespace tavlo::routes
