/*
 * Checks how asset searches are put into words for Immich: the JSON of a filter, the text form of
 * a search body, and the day range behind a date filter. The filter tests chain setters or decode
 * raw text onto a filter, then compare the encoded result as a string, so member order and omitted
 * members count as much as values. Date ranges are computed from a fixed day and time zone, which
 * keeps the results independent of the clock and zone of the machine.
 */
#include "immich/search.hpp"

#include <gtest/gtest.h>

#include <set>

#include "immich/immich.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }
date::local_days day(int y, unsigned m, unsigned d) { return date::local_days(date::year{y} / m / d); }

// A condition set to its off value must leave no member behind, so switching off videos, archive
// and favourites encodes to an empty object.
TEST(SearchFilter, WritesOnlyWhatWasAskedFor) {
  struct Case {
    const char* name;
    SearchFilter filter;
    const char* json;
  };
  auto f = [] { return SearchFilter(); };
  // Calling WithVideos(true) twice still yields a single VIDEO entry. Rating 0.0 and nullopt
  // differ: the first asks for unrated assets with an explicit null, the second adds no condition.
  for (const Case& c : std::vector<Case>{
           {"nothing", f().WithVideos(false).WithArchived(false).WithFilterFavorites(false), "{}"},
           {"videos and archive", f().WithVideos(true).WithArchived(true).WithVideos(true),
            R"({"type":{"in":["VIDEO"]},"visibility":{"in":["archive"]}})"},
           {"empty id lists", f().WithAlbumsAny({}).WithPeopleAll({}).WithTagsAll({}).ExcludePeople({}), "{}"},
           {"ids", f().WithAlbumsAny({"a1"}).ExcludeAlbums({"a2"}).WithPeopleAll({"p1", "p2"}).WithTagsAll({"t"}),
            R"({"albumIds":{"any":["a1"],"none":["a2"]},"personIds":{"all":["p1","p2"]},"tagIds":{"all":["t"]}})"},
           {"favourites", f().WithFilterFavorites(true), R"({"isFavorite":{"eq":true}})"},
           {"rating 4.5", f().WithRating(4.5), R"({"rating":{"eq":4.5}})"},
           {"rating 0 is unrated", f().WithRating(0.0), R"({"rating":{"eq":null}})"},
           {"no rating", f().WithRating(std::nullopt), "{}"},
           {"excluded tags are checked per candidate", f().ExcludeTags({"trips/*"}), "{}"},
       }) {
    EXPECT_EQ(Encode(c.filter.Build()), c.json) << c.name;
  }
}

TEST(SearchFilter, ExcludingNoAlbumsKeepsAnEarlierExclusion) {
  SearchFilter f;
  f.ExcludeAlbums({"a1"}).ExcludeAlbums({});
  EXPECT_EQ(f.AlbumIDs.None, (List<std::string>{"a1"}));
}

// The capture has to exist before the setters run, because a bad date is reported through the log
// and not through a return value.
TEST(SearchFilter, AMalformedDateFilterIsLoggedAndLeftOut) {
  log::Capture logs;
  SearchFilter f;
  f.WithFilterDate("yesterday").WithFilterDate("");
  EXPECT_EQ(Encode(f), "{}");
  EXPECT_TRUE(logs.Has(log::Level::Error, "malformed filter"));

  // The same filter object is reused, which shows that earlier bad input does not block a later
  // valid range. A range sets both bounds of takenAt.
  f.WithFilterDate("2024-03-01_to_2024-03-10");
  OJson taken = ToJSON(f)["takenAt"];
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(taken.contains("gte") && taken.contains("lte"));
}

// Decoding replaces just what the text names: type goes from IMAGE to VIDEO while visibility keeps
// its preset. City is accepted in another letter case, the unknown member is dropped, and a null
// inside a condition survives.
TEST(SearchFilter, RawFilterTextsReadOnTopOfDefaults) {
  SearchFilter f;
  f.Visibility.In = std::vector<std::string>{"timeline"};
  f.Type.In = std::vector<std::string>{"IMAGE"};
  ASSERT_TRUE(Decode(R"({"type": {"in": ["VIDEO"]}, "City": {"eq": "Oslo"}, "trashedAt": {"eq": null},
                         "or": [{"make": {"eq": "Canon"}}], "bogus": 1})",
                     f));
  EXPECT_EQ(Encode(f),
            R"({"city":{"eq":"Oslo"},"or":[{"make":{"eq":"Canon"}}],"trashedAt":{"eq":null},)"
            R"("type":{"in":["VIDEO"]},"visibility":{"in":["timeline"]}})");
}

TEST(QueryForm, IsStableAndTellsEveryBodyApart) {
  SearchRandomBody a;
  a.Filter.WithAlbumsAny({"x", "y"});
  a.Size = 1000;
  SearchRandomBody b = a;
  EXPECT_EQ(queryForm(a), queryForm(b));
  EXPECT_EQ(queryForm(a), "filter.albumIds.any=x&filter.albumIds.any=y&size=1000");

  // Six copies each differ from the base in one setting, so the set must end up with seven forms.
  // Swapping x and y counts as a difference, and so does rating 0.0 although its condition is
  // null.
  std::vector<SearchRandomBody> variants(6, a);
  variants[0].Cursor = "next";
  variants[1].PaginationComplete = true;
  variants[2].Filter.WithAlbumsAny({"y", "x"});
  variants[3].WithExif = true;
  variants[4].OrderBy.Direction = "asc";
  variants[5].Filter.WithRating(0.0);
  std::set<std::string> forms{queryForm(a)};
  for (const auto& v : variants) forms.insert(queryForm(v));
  EXPECT_EQ(forms.size(), variants.size() + 1);
}

TEST(DateRange, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    const char* start;  // nullptr: an error containing `error`
    const char* end;
    const char* error = "";
  };
  // The day starts at +01:00 and ends at +02:00, so both ends need their own offset. last-7 counts
  // back from the 31st to the 24th and includes today, which makes eight calendar days; reversed
  // dates are put in order.
  const auto today = day(2024, 3, 31);  // the clocks went forward that night in Berlin
  for (const Case& c : std::vector<Case>{
           {"TODAY", "2024-03-31T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"today_to_today", "2024-03-31T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"2024-03-10_to_2024-03-01", "2024-03-01T00:00:00+01:00", "2024-03-10T23:59:59.999999999+01:00"},
           {"2024-03-01_to_today", "2024-03-01T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"today_to_2024-03-01", "2024-03-01T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"last-0", "2024-03-31T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"last-7", "2024-03-24T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"photos last-3 days", "2024-03-28T00:00:00+01:00", "2024-03-31T23:59:59.999999999+02:00"},
           {"last-x", nullptr, nullptr, "no number found"},
           {"last-99999999999999999999", nullptr, nullptr, "out of range"},
           {"2024-3-1_to_2024-03-05", nullptr, nullptr, "parsing time"},
           {"2024-02-30_to_2024-03-05", nullptr, nullptr, "day out of range"},
           {"yesterday", nullptr, nullptr, "invalid date filter format: yesterday"},
           {"last-5_to_today", nullptr, nullptr, "parsing time \"last-5\""},
       }) {
    auto r = determineDateRange(c.text, today, berlin());
    if (!c.start) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.text << ": " << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->start.Format(), c.start) << c.text;
    EXPECT_EQ(r->end.Format(), c.end) << c.text;
  }
}

}  // namespace
}  // namespace tavlo::immich
