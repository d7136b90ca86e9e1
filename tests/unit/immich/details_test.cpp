// Details, previews, faces, video streams and edits against the double.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using doubles::Fault;

// Gives each test assets that know only their ID and settings, so whatever else they hold came
// from the test or from the call it makes.
class Details : public testing::DoubleTest {
 protected:
  Asset asset(const std::string& handle, bool cache = true) {
    config::Config cfg = Config();
    cfg.Tavlo.Cache = cache;
    Asset a = Handle(cfg);
    a.ID = immich.AssetId(handle);
    return a;
  }
  // GoogleTest builds a new fixture object for each test, so each one gets its own device.
  std::string device = testing::FreshDevice();
};

// Values the search already gave win over the details, and empty ones are filled in, here the tags
// and the file name. Flags are different: false cannot be told from not given, so they are always
// overwritten.
TEST_F(Details, DetailsAreMergedIntoWhatTheSearchGave) {
  Asset a = asset("skip-tag");
  a.ExifInfo.City = "From the search";
  // One blank person is enough to make the list non-empty, which keeps the details from replacing
  // it.
  a.People = std::vector<Person>{Person{}};
  a.IsFavorite = true;
  a.IsPortrait = true;
  ASSERT_TRUE(a.AssetInfo("REQ", device));
  EXPECT_EQ(a.ExifInfo.City, "From the search");
  EXPECT_EQ(a.People.size(), 1u);
  EXPECT_FALSE(a.IsFavorite);  // flags follow Immich
  EXPECT_FALSE(a.IsPortrait);
  ASSERT_EQ(a.Tags.size(), 1u);
  EXPECT_EQ(a.Tags[0].Value, "tavlo-skip");
  EXPECT_EQ(a.OriginalFileName, "skip-tag.jpg");

  auto sent = immich.Requests("getAssetInfo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/assets/" + a.ID);
  // A second object starts without tags, so having one while the request count stays at 1 shows
  // that it was filled from the cache.
  Asset again = asset("skip-tag");
  ASSERT_TRUE(again.AssetInfo("REQ", device));
  EXPECT_EQ(immich.Count("getAssetInfo"), 1);  // the cached details
  EXPECT_EQ(again.Tags.size(), 1u);
}

// The caller gets the server's own message behind a prefix that names the step, and the HTTP
// status as a separate number.
TEST_F(Details, AFailedDetailsCallSaysWhatFailed) {
  immich.Inject("getAssetInfo", Fault::Status(404, "Asset not found"));
  Asset a = asset("portrait");
  auto st = a.AssetInfo("REQ", device);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "fetching asset info, err=Asset not found : []");
  EXPECT_EQ(st.error().status, 404);
}

// The ID becomes part of the request path. Dot segments would lead to another endpoint, ? and #
// would cut the path short, and an empty ID would leave no asset in it. Reading, previewing and
// editing all refuse such an ID before anything is sent.
TEST_F(Details, IDsThatCouldLeaveTheAssetPathAreRefused) {
  for (const char* id : {"../albums", "x/../../server/about", "a?b", "a#b", ""}) {
    Asset a = asset("portrait");
    a.ID = id;
    EXPECT_FALSE(a.AssetInfo("REQ", device)) << id;
    EXPECT_FALSE(a.ImagePreview()) << id;
    EXPECT_FALSE(a.FavouriteStatus(device, true)) << id;
  }
  EXPECT_TRUE(immich.NothingSent());
}

// Without the original setting the server's edited preview is used. With it, a PNG is downloaded
// as it is, but a HEIC still comes as a preview, this time without the edited parameter.
TEST_F(Details, ThePreviewComesFromTheEndpointTheSettingsChoose) {
  struct Case {
    const char* handle;
    bool original;
    const char* route;
    const char* query;
  };
  for (const Case& c : std::vector<Case>{
           {"portrait", false, "viewAsset", "size=preview&edited=true"},
           {"png", true, "downloadAsset", ""},
           {"heic", true, "viewAsset", "size=preview"},
       }) {
    // Clearing the record lets each row expect exactly one request.
    immich.ClearRecord();
    Asset a = asset(c.handle);
    // No details are fetched here, so the type that the choice depends on has to be filled in by
    // hand.
    a.OriginalMimeType = immich.Snapshot().AssetNamed(c.handle).original_mime_type;
    config::Config cfg = a.RequestConfig();
    cfg.UseOriginalImage = c.original;
    a.SetRequestConfig(cfg);
    auto preview = a.ImagePreview();
    ASSERT_TRUE(preview) << c.handle << ": " << preview.error().message;
    auto sent = immich.Requests(c.route);
    ASSERT_EQ(sent.size(), 1u) << c.handle;
    EXPECT_EQ(sent[0].query, c.query) << c.handle;
    EXPECT_EQ(preview->body.size(), sent[0].response_size) << c.handle;
    EXPECT_EQ(preview->contentType, sent[0].response_content_type) << c.handle;
  }
}

TEST_F(Details, TheVideoStreamGoesToTheSinkUnderItsOwnDeadlines) {
  Asset a = asset("video-5000");
  std::string received;
  BodySink sink;
  // Returning true asks for the next piece; the body arrives in pieces and is joined here to
  // compare it with the stored video.
  sink.write = [&](std::string_view piece) {
    received += piece;
    return true;
  };
  auto type = a.Video(sink);
  ASSERT_TRUE(type) << type.error().message;
  EXPECT_EQ(*type, "video/mp4");
  EXPECT_EQ(received, immich.Media(a.ID, "video").first);
  auto sent = immich.Requests("playAssetVideo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Accept"), "application/octet-stream");

  // A large video takes longer than a page's calls may: the client's overall
  // time-out does not apply to it.
  SetHTTPTimeout(std::chrono::seconds(1));
  // The answer starts after 1500 ms, past the 1 second set above, so the call could not succeed if
  // the overall time-out applied to it.
  immich.Inject("playAssetVideo", Fault::Delay(std::chrono::milliseconds(1500)).Times(1));
  received.clear();
  auto late = a.Video(sink);
  // Set back before the assertion, because a failing ASSERT leaves the test at once and later
  // tests would run with the short time-out.
  SetHTTPTimeout(std::chrono::seconds(0));
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(received.size(), sent[0].response_size);

  // A server that stops sending mid-body is given up after the stall bound.
  sink.stall = std::chrono::seconds(1);
  // It is not asked for again: the sink holds half a video.
  immich.Inject("playAssetVideo", Fault::SlowBody(std::chrono::seconds(4)));
  // Earlier streams are already counted, so the expectation is one more than this; a second
  // attempt would append the video's start to the part already written.
  const int before = immich.Count("playAssetVideo");
  EXPECT_FALSE(a.Video(sink));
  EXPECT_EQ(immich.Count("playAssetVideo"), before + 1);
  // The slow body would otherwise also hit the next transfer, and its failure would no longer show
  // that the sink ended it.
  immich.ClearFaults();

  // A sink that refuses more ends the transfer.
  sink.write = [](std::string_view) { return false; };
  EXPECT_FALSE(a.Video(sink));
}

// The first function gives the centre in pixels and the second in percent of the image: x 40 and y
// 50 become 40 and 25, which fits an image 100 wide and 200 high.
TEST_F(Details, FacesAreGroupedByPersonAndCentred) {
  Asset two = asset("two-people");
  two.AddFaces("REQ", device);
  ASSERT_EQ(two.People.size(), 2u);
  EXPECT_EQ(two.People[0].Name, "Alice");
  EXPECT_EQ(two.People[0].Faces.size(), 1u);
  EXPECT_EQ(immich.Requests("getFaces")[0].query, "id=" + two.ID);
  CenterPoint px = two.FacesCenterPointPX(), pc = two.FacesCenterPoint();
  EXPECT_DOUBLE_EQ(px.x, 40);
  EXPECT_DOUBLE_EQ(px.y, 50);
  EXPECT_DOUBLE_EQ(pc.x, 40);
  EXPECT_DOUBLE_EQ(pc.y, 25);

  Asset unassigned = asset("unassigned-faces");
  unassigned.AddFaces("REQ", device);
  // Faces that belong to nobody are gathered under a single person with an empty ID, so they still
  // count towards the centre.
  ASSERT_EQ(unassigned.People.size(), 1u);
  EXPECT_EQ(unassigned.People[0].ID, "");
  EXPECT_EQ(unassigned.People[0].Faces.size(), 2u);

  Asset zero = asset("zero-face-box");
  zero.AddFaces("REQ", device);
  // Counting that box would pull the point towards the top left corner.
  EXPECT_DOUBLE_EQ(zero.FacesCenterPointPX().x, 200);  // the all-zero box is left out
  EXPECT_DOUBLE_EQ(zero.FacesCenterPointPX().y, 200);
}

// AddFaces reports a failure only in the log, and the list it was given must survive, since the
// slide can still be shown with it.
TEST_F(Details, FacesThatCannotBeReadLeaveThePeopleAsTheyWere) {
  log::Capture logs;
  immich.Inject("getFaces", Fault::Status(500));
  Asset a = asset("two-people");
  a.People = std::vector<Person>{Person{}};
  a.AddFaces("REQ", device);
  EXPECT_EQ(a.People.size(), 1u);
  EXPECT_TRUE(logs.Has(log::Level::Error, "adding faces"));
}

// The box runs from 10 to 30, so its centre is 20 pixels, found on the second person although the
// first has no faces. The percentage also needs an image size: it is 0 until an unassigned face
// supplies the width of 100, and then 20 / 100 gives 20.
TEST(FaceCentre, TakesTheImageSizeFromTheFirstFaceThatHasOne) {
  Face box;
  box.BoundingBoxX1 = 10;
  box.BoundingBoxY1 = 10;
  box.BoundingBoxX2 = 30;
  box.BoundingBoxY2 = 30;
  Face sized = box;
  sized.ImageWidth = 100;
  sized.ImageHeight = 100;
  Asset a;
  a.People = std::vector<Person>{Person{}, Person{}};
  a.People[1].Faces = std::vector<Face>{sized};
  EXPECT_DOUBLE_EQ(a.FacesCenterPointPX().x, 20);
  EXPECT_DOUBLE_EQ(a.FacesCenterPoint().x, 0);  // the first person has no face, and there is no unassigned one
  a.UnassignedFaces = std::vector<Face>{sized};
  EXPECT_DOUBLE_EQ(a.FacesCenterPoint().x, 20);
  // With no faces at all the result is 0, not a division by a missing size.
  EXPECT_DOUBLE_EQ(Asset().FacesCenterPoint().y, 0);
}

// The body is compared as a whole, so a member that slipped in from the asset's other fields would
// fail the row. Zero stars and -1 both clear the rating and are sent as null.
TEST_F(Details, EachEditSendsOnlyItsOwnMember) {
  struct Case {
    const char* what;
    std::function<Status(Asset&)> edit;
    const char* body;
  };
  for (const Case& c : std::vector<Case>{
           {"favourite", [&](Asset& a) { return a.FavouriteStatus(device, true); }, R"({"isFavorite":true})"},
           {"unfavourite", [&](Asset& a) { return a.FavouriteStatus(device, false); }, R"({"isFavorite":false})"},
           {"archive", [&](Asset& a) { return a.ArchiveStatus(device, true); }, R"({"visibility":"archive"})"},
           {"unarchive", [&](Asset& a) { return a.ArchiveStatus(device, false); }, R"({"visibility":"timeline"})"},
           {"four stars", [&](Asset& a) { return a.UpdateRating(device, 4); }, R"({"rating":4})"},
           {"zero stars", [&](Asset& a) { return a.UpdateRating(device, 0); }, R"({"rating":null})"},
           {"cleared", [&](Asset& a) { return a.UpdateRating(device, -1); }, R"({"rating":null})"},
       }) {
    immich.ClearRecord();
    Asset a = asset("portrait");
    a.IsFavorite = true;  // stale values that an edit must not write back
    a.IsArchived = true;
    ASSERT_TRUE(c.edit(a)) << c.what;
    auto sent = immich.Requests("updateAsset");
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].body, c.body) << c.what;
    EXPECT_EQ(sent[0].status, 200) << c.what << ": " << sent[0].response_body;
  }
  // The rows share one stored asset, so this is the state the last edit of each kind left: not a
  // favourite, on the timeline, without a rating. Reordering the table would change it.
  auto stored = immich.AssetJson(immich.AssetId("portrait"));
  EXPECT_EQ(stored["exifInfo"]["rating"], nullptr);
  EXPECT_EQ(stored["isFavorite"], false);
  EXPECT_EQ(stored["visibility"], "timeline");
}

// The asset takes its new flags from the server's answer, so archiving keeps the favourite set
// just before. The second details request shows that the cached copy was dropped.
TEST_F(Details, AnEditTakesTheAnswerAndDropsTheCachedDetails) {
  Asset a = asset("portrait");
  ASSERT_TRUE(a.AssetInfo("REQ", device));
  ASSERT_FALSE(a.IsFavorite);
  ASSERT_TRUE(a.FavouriteStatus(device, true));
  EXPECT_TRUE(a.IsFavorite);
  ASSERT_TRUE(a.ArchiveStatus(device, true));
  EXPECT_TRUE(a.IsArchived);
  EXPECT_TRUE(a.IsFavorite);

  Asset reread = asset("portrait");
  ASSERT_TRUE(reread.AssetInfo("REQ", device));
  EXPECT_EQ(immich.Count("getAssetInfo"), 2);
  EXPECT_TRUE(reread.IsFavorite);
}

// A photo hidden, archived, liked, rated or tagged from one display is seen so
// by every other at once: the edit drops the asset's cached details for every
// device, not only for the one that made it.
TEST_F(Details, AnEditDropsTheCachedDetailsOfEveryDevice) {
  struct Case {
    const char* what;
    std::function<Status(Asset&, const std::string&)> edit;
  };
  for (const Case& c : std::vector<Case>{
           {"favourite", [](Asset& a, const std::string& d) { return a.FavouriteStatus(d, true); }},
           {"archive", [](Asset& a, const std::string& d) { return a.ArchiveStatus(d, true); }},
           {"rating", [](Asset& a, const std::string& d) { return a.UpdateRating(d, 3); }},
           {"tag",
            [](Asset& a, const std::string& d) {
              // AddTag has no device parameter, so the editing device is given through the asset.
              a.DeviceID = d;
              Tag tag;
              tag.Name = "tavlo-skip";
              return a.AddTag(tag);
            }},
       }) {
    const std::string other = testing::FreshDevice(), editor = testing::FreshDevice();
    Asset shown = asset("portrait");
    ASSERT_TRUE(shown.AssetInfo("REQ", other)) << c.what;
    Asset editing = asset("portrait");
    ASSERT_TRUE(c.edit(editing, editor)) << c.what;
    // Forgets the other device's first read, so the count of 1 is the reread alone; a stale cached
    // copy would leave it at 0.
    immich.ClearRecord();
    Asset reread = asset("portrait");
    ASSERT_TRUE(reread.AssetInfo("REQ", other)) << c.what;
    EXPECT_EQ(immich.Count("getAssetInfo"), 1) << c.what << ": the other display read its stale details";
  }
  // The archive row's change is still there after the rating and tag rows, and a device that took
  // no part in the loop sees it.
  Asset archived = asset("portrait");
  ASSERT_TRUE(archived.AssetInfo("REQ", device));
  EXPECT_TRUE(archived.IsArchived);
}

// The asset's flag and the cached details change only after the server has accepted an edit. Here
// both stay as they were, so the reread needs no second request.
TEST_F(Details, AFailedEditChangesNothing) {
  Asset a = asset("portrait");
  ASSERT_TRUE(a.AssetInfo("REQ", device));
  immich.Inject("updateAsset", Fault::Status(500));
  EXPECT_FALSE(a.FavouriteStatus(device, true));
  EXPECT_FALSE(a.IsFavorite);
  Asset reread = asset("portrait");
  ASSERT_TRUE(reread.AssetInfo("REQ", device));
  EXPECT_EQ(immich.Count("getAssetInfo"), 1);  // the cached details stayed

  immich.ClearRecord();
  // A rating of 6 lies above the range and -2 below the -1 that clears it. The injected 500 would
  // fail a sent edit too, so it is the empty record at the end that shows these were refused
  // beforehand.
  EXPECT_FALSE(a.UpdateRating(device, 6));
  EXPECT_FALSE(a.UpdateRating(device, -2));
  // This asset has the same ID and settings but was not made by Handle, and its edit is refused
  // without a request.
  Asset unlocked;
  unlocked.ID = a.ID;
  unlocked.SetRequestConfig(a.RequestConfig());
  EXPECT_FALSE(unlocked.FavouriteStatus(device, true));
  EXPECT_TRUE(immich.NothingSent());
}

}  // namespace
}  // namespace tavlo::immich
