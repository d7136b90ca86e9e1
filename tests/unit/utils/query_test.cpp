/*
 * Checks the query and path codecs with fixed strings, in both directions. Encoding turns lists of
 * values per key into text; decoding is tried on whole queries, whole forms and single strings.
 * The decoders differ in how they take a broken escape: a form or a single string fails as a
 * whole, a query loses just the pair concerned.
 */
#include "utils/query.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tavlo::utils {
namespace {

TEST(QueryText, EncodesAndReadsBackTheStandardForm) {
  EXPECT_EQ(QueryEscape("a b&c+d/é~"), "a+b%26c%2Bd%2F%C3%A9~");
  // Keys come out sorted, b after a although it was given first, while the values of one key keep
  // their order.
  EXPECT_EQ(EncodeQuery(Values{{{"b", {"2"}}, {"a", {"1 x", "y"}}}}), "a=1+x&a=y&b=2");
  auto back = ParseForm("a=1+x&a=y&b=%26");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->All("a"), (std::vector<std::string>{"1 x", "y"}));
  EXPECT_EQ(back->Get("b"), "&");
  EXPECT_FALSE(ParseForm("a=%zz"));
  EXPECT_FALSE(ParseForm("a=%2"));
}

TEST(QueryText, APathSegmentKeepsNoDotsBlanksOrSlashes) {
  // A blank becomes %20 and a plus %2B, since a plus does not mean a blank in a path. Escaped dots
  // keep ".." from being read as the parent directory.
  EXPECT_EQ(PathSegmentEscape("../a b+c.d?e"), "%2E%2E%2Fa%20b%2Bc%2Ed%3Fe");
  EXPECT_EQ(PathSegmentEscape("0b1c-4_~Z"), "0b1c-4_~Z");
}

TEST(QueryText, KeysWithoutValuesAreLeftOutUnlessKept) {
  std::map<std::string, std::vector<std::string>> values{{"b", {"x y", "&"}}, {"a", {"é"}}, {"none", {}}};
  // Keep writes a key without values as "none="; the default drops it.
  EXPECT_EQ(EncodeQuery(values, EmptyKeys::Keep), "a=%C3%A9&b=x+y&b=%26&none=");
  EXPECT_EQ(EncodeQuery(values), "a=%C3%A9&b=x+y&b=%26");
  EXPECT_EQ(EncodeQuery(Values{{{"only", {}}}}), "");
}

TEST(QueryText, UnescapingInQueriesAndInPaths) {
  // broken is the offset of the first percent sign without two hex digits after it: in "ok%41%zz"
  // the escape at 2 is good, so 5 is reported. npos means there is none.
  struct Case { const char* in; std::optional<std::string> query, path; size_t broken; };
  const auto none = std::nullopt;
  const auto npos = std::string_view::npos;
  for (const auto& c : std::vector<Case>{
         {"a+b%2Bc", "a b+c", "a+b+c", npos},
         {"%e2%9C%93", "\xE2\x9C\x93", "\xE2\x9C\x93", npos},
         {"", "", "", npos},
         {"50%", none, none, 2},
         {"%4", none, none, 0},
         {"ok%41%zz", none, none, 5},
         {"%%41", none, none, 0},
       }) {
    EXPECT_EQ(QueryUnescape(c.in), c.query) << c.in;
    EXPECT_EQ(PathUnescape(c.in), c.path) << c.in;
    EXPECT_EQ(BrokenEscapeAt(c.in), c.broken) << c.in;
  }
}

TEST(Forms, QueryAndBodyDecoding) {
  auto q = ParseQuery("a=1&a=2&b=x+y%21&empty=&flag&bad=%zz&&c=%E2%9C%93");
  EXPECT_EQ(q.All("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(q.Get("b"), "x y!");
  EXPECT_TRUE(q.Has("empty"));
  EXPECT_TRUE(q.Has("flag"));
  EXPECT_FALSE(q.Has("bad")) << "a broken escape drops its pair from a query";
  EXPECT_EQ(q.Get("c"), "\xE2\x9C\x93");
  ASSERT_TRUE(ParseForm("history=a%3Auser&history=b").has_value());
  EXPECT_EQ(ParseForm("history=a%3Auser&history=b")->All("history"), (std::vector<std::string>{"a:user", "b"}));
  EXPECT_FALSE(ParseForm("a=1&b=%4").has_value()) << "a broken escape fails a form";
}

}  // namespace
}  // namespace tavlo::utils
