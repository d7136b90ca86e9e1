// The double against Immich's own OpenAPI description: every request it is
// sent in a tour of the whole API is one the description allows, every answer
// has the shape the description gives, and what the double refuses the
// description refuses too.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "double/openapi.hpp"
#include "http.hpp"

namespace tavlo::doubles {
namespace {

using json = nlohmann::json;
using testing::Http;

// Compares the double with the OpenAPI file in both directions. The fixture loads the description
// and starts a double that has the same file, so the double collects violations while it serves,
// and the tests also question the description directly. The first test tours the API and reads the
// violations at its end; the others compare route names, search filters, refusals and the
// validator itself. All of them are skipped when the file is missing.
std::string OpenApiPath() { return DefaultOpenApiPath(TAVLO_SOURCE_DIR); }

// Starts its own double, because the double needs the description's path in its options before it
// starts.
class Honesty : public ::testing::Test {
 protected:
  // A skip or a failed assertion here also keeps the test body from running, so the tests may use
  // api_ and immich_ without checking them.
  void SetUp() override {
    if (!std::filesystem::exists(OpenApiPath()))
      GTEST_SKIP() << "Immich's OpenAPI file is not at " << OpenApiPath() << " (set TAVLO_IMMICH_OPENAPI)";
    auto api = OpenApi::Shared(OpenApiPath());
    ASSERT_TRUE(api) << api.error().message;
    api_ = *api;
    Options o;
    // With this path set the double can check its own traffic, which is what Violations reports.
    o.openapi_path = OpenApiPath();
    immich_ = std::make_unique<ImmichDouble>(o);
    ASSERT_TRUE(immich_->Start());
  }

  // Turns the findings into one line each, for the message of a failed check.
  std::string Describe(const std::vector<Violation>& found) {
    std::string out;
    for (const auto& v : found) out += v.route + " " + v.method + " " + v.path + ": " + v.message + "\n";
    return out;
  }

  std::shared_ptr<OpenApi> api_;
  std::unique_ptr<ImmichDouble> immich_;
};

TEST_F(Honesty, EveryRequestAndAnswerOfATourOfTheApiMatchesTheDescription) {
  ImmichDouble& d = *immich_;
  // Taken before any edit; the loops below need it for ids, owners and keys.
  Library lib = d.Snapshot();
  Http http(d);

  http.Get("/api/server/ping");
  http.Get("/api/server/version");
  // The version route is asked again after the change, so the new number has to fit the
  // description too.
  d.SetServerVersion({3, 2, 0, 1});
  http.Get("/api/server/version");
  http.Get("/api/server/about");
  for (std::string q : {"", "?visibility=timeline", "?visibility=archive&isFavorite=true", "?isTrashed=true"})
    http.Get("/api/assets/statistics" + q);

  // Every asset through its owner's key, with every part of it.
  for (const auto& a : lib.assets) {
    // Picks a key that is neither revoked nor restricted, as either would turn the reads below
    // into refusals. When several fit, the last one wins; when none does, the key stays empty.
    std::string key;
    for (const auto& k : lib.keys)
      if (k.user_id == a.owner_id && !k.revoked && k.all_permissions) key = k.key;
    Http owner(d, key);
    owner.Get("/api/assets/" + a.id);
    owner.Get("/api/faces?id=" + a.id);
    owner.Get("/api/albums?assetId=" + a.id);
    owner.Get("/api/assets/" + a.id + "/thumbnail?size=preview&edited=true");
    owner.Get("/api/assets/" + a.id + "/thumbnail");
    owner.Get("/api/assets/" + a.id + "/original");
    // Playback is asked for videos alone, so the tour requests it only where there is something to
    // play.
    if (a.type == "VIDEO") owner.Get("/api/assets/" + a.id + "/video/playback");
  }

  // The same reads run as four users, because ownership and sharing change what the lists contain
  // and so which shapes are checked.
  for (const char* user : {"default", "anna", "bob", "carl"}) {
    Http as(d, d.Key(user));
    as.Get("/api/users/me");
    as.Get("/api/albums");
    as.Get("/api/albums?isOwned=true");
    as.Get("/api/albums?isShared=true");
    as.Get("/api/tags");
    as.Get("/api/memories");
    for (int page = 1; page <= 4; ++page) as.Get("/api/people?page=" + std::to_string(page));
    // 1000 is the largest size allowed, as the refusal cases further down show, so one answer
    // covers as many assets as possible.
    as.Post("/api/search/random", {{"size", 1000}, {"withExif", true}, {"withPeople", true}});
    as.Post("/api/search/metadata", {{"size", 1000}, {"withExif", true}, {"withPeople", true}});
  }
  http.Get("/api/people?withHidden=true&size=1000");
  for (const auto& p : lib.people)
    if (p.owner_id == lib.UserNamed("default").id) http.Get("/api/people/" + p.id + "/statistics");

  // Searches with the filters Tavlo sends, paging to the end.
  std::vector<json> filters = {
      json::object(),
      {{"visibility", {{"in", {"timeline", "archive"}}}}, {"type", {{"in", {"IMAGE", "VIDEO"}}}}},
      {{"albumIds", {{"any", {d.AlbumId("big")}}}}},
      {{"albumIds", {{"any", {d.AlbumId("shared-by-bob")}}}}},
      {{"personIds", {{"all", {d.PersonId("alice"), d.PersonId("ben")}}}}},
      {{"tagIds", {{"all", {d.TagId("trips")}}}}},
      {{"isFavorite", {{"eq", true}}}},
      {{"rating", {{"eq", 5}}}},
      {{"takenAt", {{"gte", "2024-03-01T00:00:00+01:00"}, {"lte", "2024-03-10T23:59:59.999999999+01:00"}}}},
      {{"trashedAt", {{"ne", nullptr}}}},
      {{"visibility", {{"in", {"hidden", "locked"}}}}},
      {{"or", {{{"city", {{"eq", "Lisbon"}}}}, {{"make", {{"eq", "Apple"}}}}}}},
  };
  for (const auto& f : filters) {
    http.Post("/api/search/random", {{"filter", f}, {"size", 3}, {"withExif", true}, {"withPeople", true}});
    // The small page size makes longer results span several pages, so following cursors is part of
    // the tour.
    json body{{"filter", f}, {"size", 4}, {"withExif", true}, {"orderBy", {{"direction", "asc"}}}};
    // The bound keeps a cursor that never ends from hanging the test: at 4 items a page, 20 pages
    // cover 80 assets.
    for (int page = 0; page < 20; ++page) {
      json answer = http.Post("/api/search/metadata", body).Json();
      // An error answer has no assets member and ends the paging as well; a null cursor marks the
      // last page.
      if (!answer.contains("assets") || answer["assets"]["nextCursor"].is_null()) break;
      body["cursor"] = answer["assets"]["nextCursor"];
    }
  }
  for (const char* field : {"fileCreatedAt", "localDateTime", "fileSizeInBytes", "rating"})
    http.Post("/api/search/metadata", {{"orderBy", {{"field", field}, {"direction", "desc"}}}});

  // Memories of the days around today.
  for (int back = -1; back <= 3; ++back) {
    // The loop counts backwards in days: -1 gives tomorrow, 0 today and 3 three days ago.
    auto day = std::chrono::system_clock::now() - std::chrono::hours(24 * back);
    std::time_t t = std::chrono::system_clock::to_time_t(day);
    std::tm tm{};
    // The date is the local one, so near midnight it can differ from the date in UTC.
    localtime_r(&t, &tm);
    // A date such as 2024-03-01 takes 10 characters and the closing zero, so 16 are enough.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    http.Get(std::string("/api/memories?for=") + text);
    http.Get(std::string("/api/memories?for=") + text + "&type=on_this_day&order=asc&page=1&size=5");
  }

  // Edits.
  std::string asset = d.AssetId("landscape");
  http.Put("/api/assets/" + asset, {{"isFavorite", false}});
  http.Put("/api/assets/" + asset, {{"visibility", "archive"}});
  http.Put("/api/assets/" + asset, {{"rating", -1}});
  // Several members in one update, null among them; it also brings the asset back to the timeline
  // after the archive step.
  http.Put("/api/assets/" + asset, {{"rating", nullptr}, {"visibility", "timeline"}, {"description", "x"}});
  json album = http.Post("/api/albums", {{"albumName", "Tavlo Favorites"}, {"description", "Album for liked assets from Tavlo"}})
                   .Json();
  // value gives an empty string when the answer has no id, so a failed creation leads to failed
  // requests and a clear report at the end instead of an exception here.
  http.Put("/api/albums/" + album.value("id", "") + "/assets", {{"ids", {asset}}});
  // The asset is already in the album and the other belongs to Anna, so this answer holds error
  // entries and their shape is checked too.
  http.Put("/api/albums/" + album.value("id", "") + "/assets", {{"ids", {asset, d.AssetId("anna-1")}}});
  // Removes one member and one asset that was never added, for both kinds of result.
  http.Delete("/api/albums/" + album.value("id", "") + "/assets", {{"ids", {asset, d.AssetId("portrait")}}});
  json tags = http.Put("/api/tags", {{"tags", {"tavlo-skip", "new/child"}}}).Json();
  // Guards against an error answer, which is an object and not a list; the later requests then go
  // out with an empty tag id.
  std::string tag = tags.is_array() && !tags.empty() ? tags[0].value("id", "") : "";
  http.Put("/api/tags/" + tag + "/assets", {{"ids", {asset}}});
  // The repeat is on purpose part of the tour: it brings the duplicate entry of the answer before
  // the description.
  http.Put("/api/tags/" + tag + "/assets", {{"ids", {asset}}});
  http.Delete("/api/tags/" + tag + "/assets", {{"ids", {asset, d.AssetId("portrait")}}});

  // The demonstration login.
  Http anonymous(d, "");
  json login = anonymous.Post("/api/auth/login", {{"email", "admin@tavlo.test"}, {"password", "password-default"}}).Json();
  Http bearer(d, "");
  // The client has no key, so the token from the login is its only credential.
  bearer.Send("POST", "/api/auth/validateToken", "", {{"Authorization", "Bearer " + login.value("accessToken", "")}});

  // Read after the last request, so that it covers the whole tour.
  auto found = d.Violations();
  EXPECT_TRUE(found.empty()) << Describe(found);

  // The tour reached every operation Tavlo calls with a successful answer.
  std::set<std::string> answered;
  // A tour full of refusals could be free of violations as well, so success is checked separately.
  // Only routes with a 2xx answer are collected; a name missing from the set points to a request
  // above that no longer works.
  for (const auto& r : d.Requests())
    if (r.status >= 200 && r.status < 300) answered.insert(r.route);
  for (const char* op :
       {"pingServer", "getServerVersion", "getAboutInfo", "getAssetStatistics", "getMyUser", "searchRandom",
        "searchAssets", "getAssetInfo", "updateAsset", "viewAsset", "downloadAsset", "playAssetVideo", "getFaces",
        "getAllAlbums", "createAlbum", "addAssetsToAlbum", "removeAssetFromAlbum", "getAllPeople",
        "getPersonStatistics", "getAllTags", "upsertTags", "tagAssets", "untagAssets", "searchMemories", "login",
        "validateAccessToken"})
    EXPECT_TRUE(answered.count(op)) << op << " was not answered with success";
}

// Each route of the double is the operation of the same name in the description.
TEST_F(Honesty, RoutesAreTheOperationsOfTheDescription) {
  Http http(*immich_);
  http.Get("/api/server/ping");
  http.Get("/api/assets/statistics");
  http.Get("/api/assets/" + immich_->AssetId("portrait") + "/video/playback");
  http.Post("/api/search/metadata", json::object());
  http.Put("/api/tags", {{"tags", {"a"}}});
  // A path that exists nowhere: the double records it with an empty route, and the description
  // must not know it either.
  http.Get("/api/no/such/route");
  for (const auto& r : immich_->Requests()) {
    // The description finds the operation from method and path alone, independently of the route
    // name the double recorded.
    const OpenApi::Operation* op = api_->Find(r.method, r.path);
    if (r.route.empty()) {
      EXPECT_EQ(op, nullptr) << r.path;
      EXPECT_EQ(r.status, 404);
    } else {
      // Has to stop the test on a null pointer, because the next line reads through it.
      ASSERT_NE(op, nullptr) << r.method << " " << r.path;
      EXPECT_EQ(op->id, r.route);
    }
  }
}

// Every member of SearchFilter in the description is one the double takes.
TEST_F(Honesty, TheDoubleTakesEveryMemberOfTheSearchFilter) {
  std::string uuid = immich_->AssetId("portrait");
  // One valid value for each kind of filter, keyed by the name of its schema. The nullable kinds
  // use null, the value that sets them apart from their plain forms.
  const std::map<std::string, json> samples = {
      {"IdsFilter", {{"any", {uuid}}}},
      {"StringFilter", {{"eq", "x"}}},
      {"StringFilterNullable", {{"eq", nullptr}}},
      {"StringPatternFilter", {{"like", "%x%"}}},
      {"StringSimilarityFilter", {{"matches", "x"}}},
      {"DateFilter", {{"gte", "2024-01-01T00:00:00Z"}}},
      {"DateFilterNullable", {{"eq", nullptr}}},
      {"NumberFilter", {{"gt", 1}}},
      {"NumberFilterNullable", {{"eq", nullptr}}},
      {"BoolFilter", {{"eq", true}}},
      {"IdFilter", {{"eq", uuid}}},
      {"IdFilterNullable", {{"eq", nullptr}}},
      {"EnumFilterAssetType", {{"in", {"IMAGE"}}}},
      {"EnumFilterAssetVisibility", {{"in", {"timeline"}}}},
  };
  const json& members = api_->Document()["components"]["schemas"]["SearchFilter"]["properties"];
  // With an empty list the loop would check nothing and the test would pass without proof.
  ASSERT_FALSE(members.empty());
  Http http(*immich_);
  for (const auto& [name, schema] : members.items()) {
    json value;
    // or holds a list of filters and not a reference to a filter kind, so it gets its sample here:
    // [{"isFavorite":{"eq":true}}].
    if (name == "or") {
      value = json::array({{{"isFavorite", {{"eq", true}}}}});
    } else {
      std::string ref = schema.value("$ref", "");
      // Keeps what follows the last slash, so a reference ending in /IdsFilter gives IdsFilter. A
      // member without a reference gives an empty name, which the next check reports.
      std::string kind = ref.substr(ref.rfind('/') + 1);
      // A filter kind new to the description fails here by name, until a sample is added to the
      // table.
      ASSERT_TRUE(samples.count(kind)) << name << " has a filter kind the double does not know: " << ref;
      value = samples.at(kind);
    }
    json body{{"filter", {{name, value}}}};
    auto answer = http.Post("/api/search/metadata", body);
    EXPECT_EQ(answer.status, 200) << name << ": " << answer.body;
    // The same body goes to the description, so a sample that is itself invalid shows up here and
    // is not mistaken for agreement.
    auto findings = api_->CheckRequest("POST", "/api/search/metadata", "", "application/json", body.dump());
    // The message is built only when the check fails, so front is called only when there is a
    // problem to show.
    EXPECT_TRUE(findings.problems.empty()) << name << ": " << findings.problems.front();
  }
}

// What the double refuses with 400, the description refuses too; what it
// serves, the description allows.
TEST_F(Honesty, RefusalsAgreeWithTheDescription) {
  std::string asset = immich_->AssetId("portrait");
  std::string album = immich_->AlbumId("holidays");
  // One request with the status the double must give. For a 400 the description must find a
  // problem, and for a 200 it must find none.
  struct Case {
    const char* what;
    std::string method, path;
    json body;
    int status;
    // The description says in words that a rating of 0 is invalid; its schema cannot.
    bool schema_agrees = true;
  };
  // Limits are tried on both sides where it matters: a size of 1000 passes and 1001 fails, a
  // rating of -1 passes and 6 fails. A null body means that none is sent, which differs from
  // json::object(), sent as {}. The album cases need an existing album and the asset cases an
  // existing asset, so that the body alone decides.
  std::vector<Case> cases = {
      {"empty id list", "POST", "/api/search/random", {{"filter", {{"albumIds", {{"any", json::array()}}}}}}, 400},
      {"empty in", "POST", "/api/search/random", {{"filter", {{"type", {{"in", json::array()}}}}}}, 400},
      {"empty notIn", "POST", "/api/search/metadata", {{"filter", {{"visibility", {{"notIn", json::array()}}}}}}, 400},
      {"empty or", "POST", "/api/search/metadata", {{"filter", {{"or", json::array()}}}}, 400},
      {"or inside or", "POST", "/api/search/metadata", {{"filter", {{"or", {{{"or", {json::object()}}}}}}}}, 400},
      {"unknown filter member", "POST", "/api/search/random", {{"filter", {{"paginationComplete", true}}}}, 400},
      {"size 0", "POST", "/api/search/random", {{"size", 0}}, 400},
      {"size 1001", "POST", "/api/search/metadata", {{"size", 1001}}, 400},
      {"size 1000", "POST", "/api/search/metadata", {{"size", 1000}}, 200},
      {"version-1 uuid in a filter", "POST", "/api/search/random",
       {{"filter", {{"personIds", {{"all", {"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}}}}}}}, 400},
      {"bad date", "POST", "/api/search/random", {{"filter", {{"takenAt", {{"gte", "2024-02-30T00:00:00Z"}}}}}}, 400},
      {"date with nanoseconds and offset", "POST", "/api/search/random",
       {{"filter", {{"takenAt", {{"lte", "2024-03-10T23:59:59.999999999-05:00"}}}}}}, 200},
      {"empty cursor", "POST", "/api/search/metadata", {{"cursor", ""}}, 400},
      {"unknown order field", "POST", "/api/search/metadata", {{"orderBy", {{"field", "name"}}}}, 400},
      {"rating 0", "PUT", "/api/assets/" + asset, {{"rating", 0}}, 400, false},
      {"rating 6", "PUT", "/api/assets/" + asset, {{"rating", 6}}, 400},
      {"rating -1", "PUT", "/api/assets/" + asset, {{"rating", -1}}, 200},
      {"rating null", "PUT", "/api/assets/" + asset, {{"rating", nullptr}}, 200},
      {"unknown visibility", "PUT", "/api/assets/" + asset, {{"visibility", "public"}}, 400},
      {"isArchived alone", "PUT", "/api/assets/" + asset, {{"isArchived", true}}, 200},
      {"path id not a uuid", "GET", "/api/assets/12345", json(), 400},
      {"faces without id", "GET", "/api/faces", json(), 400},
      {"album ids not uuids", "PUT", "/api/albums/" + album + "/assets", {{"ids", {"x"}}}, 400},
      {"album ids missing", "PUT", "/api/albums/" + album + "/assets", json::object(), 400},
      {"album without name", "POST", "/api/albums", {{"description", "x"}}, 400},
      {"tags not a list", "PUT", "/api/tags", {{"tags", "a"}}, 400},
      {"people page 0", "GET", "/api/people?page=0", json(), 400},
      {"people size 1001", "GET", "/api/people?size=1001", json(), 400},
      {"memories for a bad date", "GET", "/api/memories?for=2024-13-01", json(), 400},
      {"thumbnail of an unknown size", "GET", "/api/assets/" + asset + "/thumbnail?size=huge", json(), 400},
      {"statistics with a bad boolean", "GET", "/api/assets/statistics?isFavorite=yes", json(), 400},
  };
  Http http(*immich_);
  for (const auto& c : cases) {
    // Requests without a body go out with an empty content type as well, so the double sees no
    // claim of JSON.
    auto answer = c.body.is_null() ? http.Send(c.method, c.path, "", {}, "") : http.Send(c.method, c.path, c.body.dump(), {});
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (answer.status == 400) {
      EXPECT_TRUE(answer.Json()["message"].is_array()) << c.what << ": validation messages come as a list";
    }
    auto q = c.path.find('?');
    // The check takes path and query apart: /api/people?page=0 has its question mark at 11 and
    // becomes /api/people and page=0. Without a question mark q is npos, which leaves the path
    // whole; the query needs its own case, since npos + 1 wraps to 0 and would pass the path as
    // the query.
    auto findings = api_->CheckRequest(c.method, c.path.substr(0, q), q == std::string::npos ? "" : c.path.substr(q + 1),
                                       "application/json", c.body.is_null() ? "" : c.body.dump());
    // A rating of 0 is left out, because the double refuses it while the schema finds nothing
    // wrong.
    if (c.schema_agrees) {
      EXPECT_EQ(findings.problems.empty(), c.status != 400) << c.what;
    }
  }
}

// The one place where the description's schema cannot say it: 0 is no rating.
TEST_F(Honesty, TheSchemaItselfKnowsTheShapesTheDoubleWrites) {
  Http http(*immich_);
  // This asset is used because it shows people, and one of them is needed below.
  json asset = http.Get("/api/assets/" + immich_->AssetId("two-people")).Json();
  EXPECT_TRUE(api_->CheckComponent("AssetResponseDto", asset).empty());
  // The same document minus one required member must now fail. This shows that the validator can
  // find faults, without which an empty list of violations would prove little.
  asset.erase("ownerId");
  EXPECT_FALSE(api_->CheckComponent("AssetResponseDto", asset).empty()) << "a required member is missing";
  json person = asset["people"][0];
  // Here the member is present but has the wrong type, text in place of a boolean, so types are
  // checked and not just names.
  person["isHidden"] = "no";
  EXPECT_FALSE(api_->CheckComponent("PersonResponseDto", person).empty());
}

}  // namespace
}  // namespace tavlo::doubles
