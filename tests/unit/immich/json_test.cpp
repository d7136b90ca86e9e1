/*
 * Pins down how the client's records are read from JSON, held in memory and written back. Decode
 * fills a record that already exists and reports where a bad value stood, while Encode and ToJSON
 * write the record out in a fixed order. Between the two, the tests follow what becomes of null,
 * missing and unknown members, which differs from record to record. Timestamps and birth dates are
 * checked for strict reading as well. Each test builds its own records and needs no server, so the
 * order in which they run does not matter.
 */
#include "immich/json.hpp"

#include <gtest/gtest.h>

#include "immich/immich.hpp"

namespace tavlo::immich {
namespace {

TEST(RecordJSON, ReadsNamesWithoutRegardToCaseAndIgnoresTheRest) {
  Asset a;
  // Both fields are filled beforehand to tell the outcomes apart: the id is overwritten, the file
  // name survives its null. A record decoded into twice can thus keep values from the first time.
  a.ID = "kept";
  a.OriginalFileName = "kept.jpg";
  ASSERT_TRUE(Decode(R"({"ID": "abc", "ExifInfo": {"CITY": "Oslo", "exifImageWidth": 4000.0},
                         "isfavorite": true, "unknownMember": {"x": [1, 2]}, "originalFileName": null,
                         "tags": [{"id": "t1", "value": "a/b", "extra": 1}]})",
                     a));
  EXPECT_EQ(a.ID, "abc");
  EXPECT_EQ(a.ExifInfo.City, "Oslo");
  EXPECT_EQ(a.ExifInfo.ExifImageWidth, 4000);  // a whole number written with a fraction
  EXPECT_TRUE(a.IsFavorite);
  EXPECT_EQ(a.OriginalFileName, "kept.jpg");  // null leaves the field as it was
  ASSERT_EQ(a.Tags.size(), 1u);
  EXPECT_EQ(a.Tags[0].Value, "a/b");
}

TEST(RecordJSON, RefusesValuesOfTheWrongKind) {
  struct Case {
    const char* json;
    // The path to the bad value, from the outermost member inwards, with list positions counted
    // from 0.
    const char* where;
  };
  // Values are not converted between kinds: "100" is no number and "true" no boolean. 1.5 is
  // refused for a whole number although 4000.0 is read above, and 30 February is refused even in
  // the leap year 2024.
  for (const Case& c : std::vector<Case>{
           {R"({"exifInfo": {"iso": "100"}})", "exifInfo: iso"},
           {R"({"duration": 1.5})", "duration"},
           {R"({"people": {"id": "x"}})", "people"},
           {R"({"isFavorite": "true"})", "isFavorite"},
           {R"({"localDateTime": "2024-02-30T10:00:00Z"})", "localDateTime"},
           {R"({"people": [{"faces": [{"boundingBoxX1": "a"}]}]})", "people: 0: faces: 0: boundingBoxX1"},
       }) {
    Asset a;
    Status st = Decode(c.json, a);
    ASSERT_FALSE(st) << c.json;
    EXPECT_NE(st.error().message.find(c.where), std::string::npos) << st.error().message;
  }
  Asset a;
  // Text that breaks off and a list in place of the object fail as a whole.
  EXPECT_FALSE(Decode("{\"id\": ", a));
  EXPECT_FALSE(Decode("[]", a));
}

TEST(RecordJSON, WritesInDeclarationOrderWithNullForListsNeverFilled) {
  Owner o;
  o.Name = "Ann";
  // Comparing the text itself fixes the member order and shows that unset strings are written as
  // "" and not left out.
  EXPECT_EQ(Encode(o), R"({"id":"","email":"","name":"Ann"})");

  Person p;
  p.ID = "p1";
  EXPECT_EQ(ToJSON(p)["faces"], nullptr);  // never filled
  ASSERT_TRUE(Decode(R"({"faces": []})", p));
  EXPECT_EQ(ToJSON(p)["faces"], OJson::array());  // read from [] stays []

  Asset a;
  a.Type = "IMAGE";
  std::vector<std::string> keys;
  // The JSON is kept in a variable because items() only refers to it; looping over
  // ToJSON(a).items() directly could leave the loop reading a destroyed temporary.
  const OJson written = ToJSON(a);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  // The list fixes both the order and the full set of keys, so a member added to the asset has to
  // be added here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"checksum",         "duration",         "exifInfo",     "id",
                                            "isArchived",       "isEdited",         "isFavorite",   "isTrashed",
                                            "livePhotoVideoId", "localDateTime",    "originalFileName",
                                            "originalMimeType", "owner",            "ownerId",      "people",
                                            "tags",             "type",             "visibility",   "tavloAppearsIn",
                                            "tavloBucket",      "tavloBucketId",    "isLandscape",  "isPortrait",
                                            "servedMimeType",   "unassignedFaces"}));
  // A time never set is written as the zero time, not as null or an empty string.
  EXPECT_EQ(ToJSON(a)["localDateTime"], "0001-01-01T00:00:00Z");
}

TEST(RecordJSON, AnAssetNeverCarriesItsHandle) {
  config::Config cfg;
  // The handle keeps its configuration in the same object as the asset's data, so a key written by
  // Encode would go wherever the encoded asset goes.
  cfg.ImmichAPIKey = "secret-key";
  Asset a = New(utils::Context(), cfg);
  a.DeviceID = "device-1";
  a.RatioWanted = "PORTRAIT";
  a.MemoryTitle = "1 year ago";
  std::string text = Encode(a);
  for (const char* hidden : {"secret-key", "device-1", "PORTRAIT", "1 year ago"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
  // The counterpart to the loop: the asset's own bucket member is still written, so the searches
  // above did not pass on empty text.
  EXPECT_NE(text.find("\"tavloBucket\""), std::string::npos);
}

TEST(RecordJSON, EscapesMarkupCharactersAndRoundTrips) {
  Asset a;
  a.OriginalFileName = "<b>Tom & Jerry</b>.jpg";
  a.ExifInfo.Description = "héllo \"quoted\"";
  std::string text = Encode(a);
  EXPECT_NE(text.find(R"(\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e.jpg)"), std::string::npos) << text;
  Asset back;
  ASSERT_TRUE(Decode(text, back));
  EXPECT_EQ(back.OriginalFileName, a.OriginalFileName);
  EXPECT_EQ(back.ExifInfo.Description, a.ExifInfo.Description);
}

TEST(Time, ReadsAndWritesRFC3339) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Trailing zeros of the fraction go, so .120 becomes .12 and .000 vanishes; ten digits come back
  // as nine. The offset is kept as written and not turned into UTC, and lower-case t and z are
  // read but written in capitals. Refused are a missing time or zone, month 13, a point without
  // digits, a one-digit offset hour and a trailing space.
  for (const Case& c : std::vector<Case>{
           {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30Z"},
           {"2024-03-01T10:20:30.000Z", "2024-03-01T10:20:30Z"},
           {"2024-03-01T10:20:30.120Z", "2024-03-01T10:20:30.12Z"},
           {"2024-03-10T23:59:59.999999999+01:00", "2024-03-10T23:59:59.999999999+01:00"},
           {"2024-03-01t10:20:30.1234567891z", "2024-03-01T10:20:30.123456789Z"},
           {"1969-12-31T23:59:59.5-05:30", "1969-12-31T23:59:59.5-05:30"},
           {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
           {"2024-03-01", nullptr},
           {"2024-03-01T10:20:30", nullptr},
           {"2024-13-01T10:20:30Z", nullptr},
           {"2024-03-01T10:20:30.Z", nullptr},
           {"2024-03-01T10:20:30+1:00", nullptr},
           {"2024-03-01T10:20:30Z ", nullptr},
       }) {
    auto t = Time::Parse(c.in);
    if (!c.out) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().message;
    EXPECT_EQ(t->Format(), c.out) << c.in;
  }
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  // Equality compares the instant and not the text: 10:00 at +01:00 is 09:00 UTC, although the two
  // format differently.
  EXPECT_EQ(*Time::Parse("2024-03-01T10:00:00+01:00"), *Time::Parse("2024-03-01T09:00:00Z"));
}

TEST(ServerRecords, ReadNullableMembersAndKeepThemOnTheWayBack) {
  ServerAboutResponse about;
  ASSERT_TRUE(Decode(R"({"version": "v3.3.0", "versionUrl": "u", "build": null, "nodejs": "v22", "licensed": true})",
                     about));
  EXPECT_EQ(about.Version, "v3.3.0");
  // The null build and the unknown "licensed" are both gone, and the order is the record's and not
  // that of the input.
  EXPECT_EQ(Encode(about), R"({"nodejs":"v22","version":"v3.3.0","versionUrl":"u"})");

  ServerVersionResponse v;
  ASSERT_TRUE(Decode(R"({"major": 3, "minor": 2, "patch": 0, "prerelease": null})", v));
  EXPECT_EQ(v.Text(), "3.2.0");
  // Here the null is written back, unlike the null build above: what happens to null depends on
  // the member.
  EXPECT_EQ(Encode(v), R"({"major":3,"minor":2,"patch":0,"prerelease":null})");
}

TEST(BirthDate, ReadsAStrictDate) {
  EXPECT_EQ(BirthDate("").Time().error().message, "empty birth date");
  EXPECT_FALSE(BirthDate("2023-02-30").Time());
  // Month and day need two digits each; the 30 February before it has the right form but is no
  // real day.
  EXPECT_FALSE(BirthDate("2023-2-3").Time());
  auto t = BirthDate("1990-07-04").Time();
  ASSERT_TRUE(t);
  // Both libraries count days from 1970-01-01, so the day count carries over from one to the other
  // and the result is midnight UTC.
  EXPECT_EQ(*t, std::chrono::sys_days(date::sys_days(date::year{1990} / 7 / 4).time_since_epoch()));
}

TEST(UpdateAssetBody, WritesOnlyTheMembersAnEditSets) {
  UpdateAssetBody favourite;
  // False is also the value of a plain unset boolean, so the body has to record that it was set;
  // otherwise an edit could not take a favourite mark away.
  favourite.IsFavorite = false;
  EXPECT_EQ(Encode(favourite), R"({"isFavorite":false})");
  UpdateAssetBody cleared;
  // Null is a third state beside unset and a value: it is sent, so the edit can name the rating
  // without giving it one.
  cleared.Rating = Nullable<int64_t>::Null();
  EXPECT_EQ(Encode(cleared), R"({"rating":null})");
  UpdateAssetBody archived;
  archived.Visibility = "archive";
  EXPECT_EQ(Encode(archived), R"({"visibility":"archive"})");
}

}  // namespace
}  // namespace tavlo::immich
