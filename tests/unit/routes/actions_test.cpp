// The asset actions and the signed client webhook in-process, against the
// Immich double: what each answers, and what the photo server holds after it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "double/openapi.hpp"
#include "handler_fixture.hpp"
#include "integration/webhook_sink.hpp"
#include "routes/actions.hpp"
#include "routes/view_cache.hpp"
#include "routes/webhook_endpoint.hpp"
#include "templates/partials/asset_link.hpp"
#include "unit/templates/parts/dom.hpp"
#include "utils/crypto.hpp"
#include "utils/text.hpp"
#include "webhooks/webhooks.hpp"

namespace tavlo::routes {
namespace {

using testing::HandlerTest;
using tavlo::testing::ClassIs;
using tavlo::testing::Dom;

using Texts = std::vector<std::string>;

// What the photo server holds of one asset.
struct Held {
  bool favourite = false;
  std::string visibility;
  Texts skip_tags;  // the values of the hide tags it carries, in any letter case
  bool in_liked_album = false;
  std::optional<int> rating;
  bool operator==(const Held&) const = default;
};

Held H(bool favourite = false, std::string visibility = "timeline", Texts skip_tags = {}, bool in_liked_album = false,
       std::optional<int> rating = std::nullopt) {
  std::sort(skip_tags.begin(), skip_tags.end());
  return {favourite, std::move(visibility), std::move(skip_tags), in_liked_album, rating};
}

std::ostream& operator<<(std::ostream& os, const Held& h) {
  os << "{favourite " << h.favourite << ", " << h.visibility << ", skip tags [";
  for (const auto& t : h.skip_tags) os << " " << t;
  return os << " ], liked album " << h.in_liked_album << ", rating "
            << (h.rating ? std::to_string(*h.rating) : "none") << "}";
}

class ActionTest : public HandlerTest {
 protected:
  void Serve(std::shared_ptr<server::RateLimiter> limiter = nullptr) {
    HandlerTest::Serve();
    AddActionRoutes(*srv, *store, testing::TestCommon());
    AddWebhookRoute(*srv, *store, testing::TestCommon(), std::move(limiter));
  }

  Held State(const std::string& id) const {
    doubles::Library lib = immich.Snapshot();
    const doubles::Asset* a = lib.FindAsset(id);
    if (!a) return {};
    Held h = H(a->is_favorite, a->visibility, {}, false, a->exif.rating);
    for (const auto& tag_id : a->tag_ids) {
      if (const doubles::Tag* t = lib.FindTag(tag_id); t && utils::ToLower(t->value) == "tavlo-skip") {
        h.skip_tags.push_back(t->value);
      }
    }
    std::sort(h.skip_tags.begin(), h.skip_tags.end());
    for (const auto& album : lib.albums) {
      if (album.name == "Tavlo Favorites" &&
          std::find(album.asset_ids.begin(), album.asset_ids.end(), id) != album.asset_ids.end()) {
        h.in_liked_album = true;
      }
    }
    return h;
  }

  void SetUpAsset(const std::string& id, const Held& h) {
    immich.Mutate([&](doubles::Library& lib) {
      doubles::Asset* a = lib.FindAsset(id);
      a->is_favorite = h.favourite;
      a->visibility = h.visibility.empty() ? "timeline" : h.visibility;
      for (const auto& value : h.skip_tags) {
        for (const auto& t : lib.tags) {
          if (t.value == value && t.owner_id == a->owner_id) a->tag_ids.push_back(t.id);
        }
      }
      a->exif.rating = h.rating;
      for (auto& album : lib.albums) {
        if (h.in_liked_album && album.name == "Tavlo Favorites") album.asset_ids.push_back(id);
      }
    });
  }

  // The liked album of the main user, holding another photo.
  void MakeLikedAlbum() {
    const std::string id = Album({"portrait"});
    immich.Mutate([&](doubles::Library& lib) { lib.FindAlbum(id)->name = "Tavlo Favorites"; });
  }

  static utils::Values Form(std::initializer_list<std::pair<const char*, std::string>> values) {
    utils::Values v;
    for (const auto& [k, val] : values) v.Add(k, val);
    return v;
  }

  // Every request sent to the photo server is one its description allows,
  // with no body member that the request schema lacks.
  void ExpectHonestRequests() {
    const std::string path = doubles::DefaultOpenApiPath(TAVLO_SOURCE_DIR);
    if (!std::filesystem::exists(path)) return;
    auto api = doubles::OpenApi::Shared(path);
    ASSERT_TRUE(api) << api.error().message;
    for (const auto& r : immich.Requests()) {
      auto found = (*api)->CheckRequest(r.method, r.path, r.query, r.Header("Content-Type"), r.body);
      for (const auto& p : found.problems) ADD_FAILURE() << r.method << " " << r.path << ": " << p;
      if (!found.operation || r.body.empty()) continue;
      const nlohmann::json& spec = *found.operation->spec;
      auto ref = spec.value("/requestBody/content/application~1json/schema/$ref"_json_pointer, std::string());
      if (ref.empty()) continue;
      const auto& props = (*api)->Document()["components"]["schemas"][ref.substr(ref.rfind('/') + 1)]["properties"];
      const nlohmann::json body = r.Json();
      if (!body.is_object()) continue;
      for (const auto& [member, _] : body.items()) {
        EXPECT_TRUE(props.contains(member)) << r.method << " " << r.path << " sends " << member;
      }
    }
  }
};

TEST_F(ActionTest, LikeAndHideChangeThePhotoServerAsTheirActionsSay) {
  struct Case {
    const char* name;
    const char* route;
    std::vector<std::string> actions;
    Held before;
    std::string fault_route;  // one step failing
    int status;
    Held after;
    std::string answer_class;  // the answered button's class list
    bool burst;
  };
  const std::string hidden = "more-info--hide-asset hidden";
  const std::string shown = "more-info--hide-asset";
  const std::string liked = "more-info--like-asset is-liked";
  const std::string unliked = "more-info--like-asset";
  MakeLikedAlbum();
  for (const Case& c : std::vector<Case>{
           {"like, favorite", "/asset/like", {"favorite"}, H(), "", 200, H(true, "timeline"), liked, true},
           {"unlike, favorite", "/asset/unlike", {"favorite"}, H(true), "", 200, H(false, "timeline"), unliked, false},
           {"like, album only", "/asset/like", {"album"}, H(), "", 200, H(false, "timeline", {}, true), liked, true},
           {"like, both", "/asset/like", {"both"}, H(), "", 200, H(true, "timeline", {}, true), liked, true},
           {"unlike, both", "/asset/unlike", {"both"}, H(true, "timeline", {}, true), "", 200, H(), unliked, false},
           {"unlike, album, liked only by the favourite flag", "/asset/unlike", {"album"}, H(true), "", 200, H(true),
            unliked, false},
           {"unlike, both, liked only by the favourite flag", "/asset/unlike", {"both"}, H(true), "", 200, H(),
            unliked, false},
           {"like, both, the album step failing", "/asset/like", {"both"}, H(), "addAssetsToAlbum", 500,
            H(true, "timeline"), unliked, false},
           {"unlike, album, the album step failing", "/asset/unlike", {"album"}, H(true, "timeline", {}, true),
            "removeAssetFromAlbum", 500, H(true, "timeline", {}, true), liked, false},
           {"unlike, both, the favourite step failing", "/asset/unlike", {"both"}, H(true), "updateAsset", 500,
            H(true, "timeline"), liked, false},
           // The library has the hide tag in two letter cases.
           {"hide, tag", "/asset/hide", {"tag"}, H(), "", 200, H(false, "timeline", {"tavlo-skip"}), hidden, false},
           {"hide, archive", "/asset/hide", {"archive"}, H(), "", 200, H(false, "archive"), hidden, false},
           {"unhide, both", "/asset/unhide", {"both"}, H(false, "archive", {"tavlo-skip"}), "", 200,
            H(false, "timeline"), shown, false},
           {"unhide, tag, hidden in capitals", "/asset/unhide", {"tag"}, H(false, "timeline", {"TAVLO-SKIP"}), "", 200,
            H(), shown, false},
           {"unhide, tag, hidden in both cases", "/asset/unhide", {"tag"},
            H(false, "timeline", {"TAVLO-SKIP", "tavlo-skip"}), "", 200, H(), shown, false},
           {"hide, both, the tag step failing", "/asset/hide", {"both"}, H(), "tagAssets", 200, H(false, "archive"),
            shown, false},
       }) {
    SCOPED_TRACE(c.name);
    const std::string id = Clone("landscape");
    SetUpAsset(id, c.before);
    cfg.MoreInfo.LikeButtonAction = c.actions;
    cfg.MoreInfo.HideButtonAction = c.actions;
    Serve();
    immich.ClearFaults();
    if (!c.fault_route.empty()) immich.Inject(c.fault_route, doubles::Fault::Status(500));
    const bool hide = std::string(c.route).find("hide") != std::string::npos;
    utils::Values form = hide ? Form({{"assetID", id}, {"tagName", "tavlo-skip"}, {"user", ""}})
                              : Form({{"assetID", id}, {"user", ""}});
    auto got = Send("POST", c.route, form);
    EXPECT_EQ(got.status, c.status) << got.body;
    EXPECT_EQ(State(id), c.after);
    Dom dom(got.body);
    auto button = dom.One("//button");
    EXPECT_EQ(button.Attr("class"), c.answer_class) << got.body;
    EXPECT_FALSE(button.Has("disabled"));
    EXPECT_EQ(dom.Count("//button/div[@class='liked']"), c.burst ? 1u : 0u);
    EXPECT_EQ(nlohmann::json::parse(button.Attr("hx-vals"))["assetID"], id);
  }
  immich.ClearFaults();
  ExpectHonestRequests();
}

TEST_F(ActionTest, AHideTakesThePhotoOutOfThePreparedSlidesOfEveryDisplay) {
  const std::string id = Clone("landscape");
  const std::string other = Clone("portrait");
  auto showing = [](const std::string& asset) {
    common::ViewData v(config::New());
    v.Assets.emplace_back();
    v.Assets.back().ImmichAsset.ID = asset;
    return v;
  };
  ViewCache& views = ViewCache::Shared();
  const std::string a = device + "-a", b = device + "-b";
  views.Append(showing(id), "/asset/new", a);
  views.Append(showing(other), "/asset/new", a);
  views.Append(showing(id), "/asset/new?album=x", b);
  cfg.MoreInfo.HideButtonAction = {"both"};
  Serve();
  const utils::Values form = Form({{"assetID", id}, {"tagName", "tavlo-skip"}});

  // Nothing was hidden: the slides stay.
  immich.Inject("tagAssets", doubles::Fault::Status(500));
  immich.Inject("updateAsset", doubles::Fault::Status(500));
  EXPECT_EQ(Dom(Send("POST", "/asset/hide", form).body).One("//button").Attr("class"), "more-info--hide-asset");
  EXPECT_EQ(views.Size("/asset/new", a), 2u);
  EXPECT_EQ(views.Size("/asset/new?album=x", b), 1u);

  // Archived only (the tag step failing) is hidden enough.
  immich.ClearFaults();
  immich.Inject("tagAssets", doubles::Fault::Status(500));
  Send("POST", "/asset/hide", form);
  EXPECT_EQ(State(id).visibility, "archive");
  EXPECT_EQ(views.Size("/asset/new", a), 1u);
  EXPECT_EQ(views.Size("/asset/new?album=x", b), 0u);
  auto left = views.TakeFirst("/asset/new", a, cfg);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Assets.at(0).ImmichAsset.ID, other);
  immich.ClearFaults();
}

TEST_F(ActionTest, RatingsAreStoredAndEveryCopyOfTheWidgetAnswered) {
  const std::string id = Clone("landscape");
  Serve();
  struct Case {
    std::string rating;
    int status;
    std::optional<int> stored;  // what the double holds afterwards
    std::string body;           // for refusals
  };
  for (const Case& c : std::vector<Case>{
           {"5", 200, 5, ""},
           {"3", 200, 3, ""},
           {"0", 200, std::nullopt, ""},
           {"2", 200, 2, ""},
           {"6", 400, 2, "Invalid rating"},
           {"-1", 400, 2, "Invalid rating"},
           {"4.5", 400, 2, "Invalid rating"},
           {"", 400, 2, "Rating is required"},
       }) {
    SCOPED_TRACE("rating \"" + c.rating + "\"");
    auto got = Send("POST", "/asset/rating",
                    Form({{"assetID", id}, {"user", ""}, {"rating", c.rating}, {"allowEdit", "true"}}));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(State(id).rating, c.stored);
    if (c.status != 200) {
      EXPECT_EQ(got.body, c.body);
      continue;
    }
    Dom dom(got.body);
    auto wrapper = dom.One("/html/body/div");
    EXPECT_EQ(wrapper.Attr("hx-swap-oob"), "outerHTML:.rating-" + id);
    EXPECT_EQ(dom.Count("//*[" + ClassIs("is-filled") + "]"), static_cast<size_t>(std::stoi(c.rating)));
    EXPECT_EQ(dom.Count("//span[@hx-post='/asset/rating']"), 5u) << "allowEdit keeps it editable";
  }

  auto cleared = Send("POST", "/asset/rating/clear", Form({{"assetID", id}, {"allowEdit", "false"}}));
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(State(id).rating, std::nullopt);
  Dom dom(cleared.body);
  EXPECT_EQ(dom.One("//div[@id]").Attr("class"), "asset--metadata--icon asset--metadata--rating-stars rating-stars-0");
  EXPECT_EQ(dom.Count("//*[@hx-post]"), 0u) << "allowEdit false: read-only";

  // A failed change answers the widget as the photo server still has it.
  SetUpAsset(id, H(false, "timeline", {}, false, 4));
  immich.Inject("updateAsset", doubles::Fault::Status(500));
  auto failed = Send("POST", "/asset/rating", Form({{"assetID", id}, {"rating", "1"}, {"allowEdit", "true"}}));
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(State(id).rating, 4);
  EXPECT_EQ(Dom(failed.body).Count("//*[" + ClassIs("is-filled") + "]"), 4u) << failed.body;
  EXPECT_EQ(Dom(failed.body).One("/html/body/div").Attr("hx-swap-oob"), "outerHTML:.rating-" + id);
  immich.ClearFaults();
  ExpectHonestRequests();
}

TEST_F(ActionTest, RefusalsDemoModeAndTheReloadReplyChangeNothing) {
  const std::string id = Clone("landscape");
  const Held before = State(id);
  Serve();
  struct Case {
    const char* route;
    utils::Values form;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"/asset/like", Form({{"user", ""}}), 400, "Asset ID is required"},
           {"/asset/hide", Form({{"assetID", id}}), 400, "Tag name is required"},
           {"/asset/rating/clear", Form({{"allowEdit", "true"}}), 400, "Asset ID is required"},
           {"/asset/tag", Form({{"assetID", id}}), 400, "Tag name is required"},
       }) {
    auto got = Send("POST", c.route, c.form);
    EXPECT_EQ(got.status, c.status) << c.route;
    EXPECT_EQ(got.body, c.body) << c.route;
  }
  // A page of another version reloads; the asset is not touched.
  auto reload = Send("POST", "/asset/like", Form({{"assetID", id}}), "0.0.1");
  EXPECT_EQ(reload.status, 204);
  EXPECT_EQ(reload.headers.Get("HX-Refresh"), "true");
  EXPECT_TRUE(immich.NothingSent());

  // The details cannot be read: an error status, which the page does not swap in.
  immich.Inject("getAssetInfo", doubles::Fault::Status(500));
  EXPECT_EQ(Send("POST", "/asset/like", Form({{"assetID", id}})).status, 500);
  EXPECT_EQ(Send("POST", "/asset/hide", Form({{"assetID", id}, {"tagName", "tavlo-skip"}})).status, 500);
  EXPECT_EQ(Send("POST", "/asset/rating", Form({{"assetID", id}, {"rating", "2"}})).status, 500);
  immich.ClearFaults();
  EXPECT_EQ(State(id), before);

  cfg.Tavlo.DemoMode = true;
  Serve();
  immich.ClearRecord();
  auto like = Send("POST", "/asset/like", Form({{"assetID", id}}));
  EXPECT_EQ(like.status, 200);
  EXPECT_EQ(Dom(like.body).One("//button").Attr("class"), "more-info--like-asset is-liked");
  EXPECT_EQ(Dom(like.body).Count("//div[@class='liked']"), 1u);
  auto hide = Send("POST", "/asset/hide", Form({{"assetID", id}, {"tagName", "tavlo-skip"}}));
  EXPECT_EQ(Dom(hide.body).One("//button").Attr("class"), "more-info--hide-asset") << "the previous state";
  for (const char* route : {"/asset/rating", "/asset/rating/clear"}) {
    auto got = Send("POST", route, Form({{"assetID", id}, {"rating", "3"}}));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "") << route;
  }
  EXPECT_TRUE(immich.NothingSent());
  EXPECT_EQ(State(id), before);
}

TEST_F(ActionTest, ThePostedUserPicksTheKeyAndTheTagRouteAddsTags) {
  const std::string id = Clone("landscape");
  Serve();
  Send("POST", "/asset/like", Form({{"assetID", id}, {"user", "  anna "}}));
  auto info = immich.Requests("getAssetInfo");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back().Header("x-api-key"), immich.Key("anna"));

  auto tagged = Send("POST", "/asset/tag", Form({{"assetID", id}, {"tagName", "tavlo-skip"}}));
  EXPECT_EQ(tagged.status, 200);
  EXPECT_EQ(tagged.body, "SUCCESS");
  EXPECT_EQ(State(id).skip_tags, Texts{"tavlo-skip"});
  immich.Inject("tagAssets", doubles::Fault::Status(500));
  auto failed = Send("POST", "/asset/tag", Form({{"assetID", id}, {"tagName", "trip/rome"}}));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "unable to add tag");
  immich.ClearFaults();
  ExpectHonestRequests();
}

// A request of the page's webhook triggers, signed at `stamp` with `secret`.
struct Signed {
  std::string stamp;
  std::string signature;
};

Signed Sign(const std::string& secret, int64_t stamp) {
  return {std::to_string(stamp), partials::WebhookSignature(secret, stamp)};
}

class WebhookTest : public ActionTest {
 protected:
  Answer Post(const std::string& event, const Signed& s, const std::vector<std::string>& history,
              const std::string& body = "", bool form = true) {
    server::Request req;
    req.method = "POST";
    req.target = req.path = "/webhooks";
    for (const auto& h : history) req.form.Add("history", h);
    if (form) req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.body = form ? "history=..." : body;
    req.headers.Set("tavlo-device-id", device);
    req.headers.Set("tavlo-version", TAVLO_VERSION);
    if (!s.stamp.empty()) req.headers.Set("X-Timestamp", s.stamp);
    if (!s.signature.empty()) req.headers.Set("X-Signature", s.signature);
    if (!event.empty()) req.headers.Set("tavlo-webhook-event", event);
    server::Response res;
    srv->Handle(req, res);
    return {res.status, res.body, res.headers};
  }

  std::string Secret() const { return testing::TestCommon().Secret(); }
};

TEST_F(WebhookTest, SignaturesOfThisProcessPassWhateverTheirAgeOthersAreRefused) {
  const std::string a = immich.AssetId("landscape");
  Serve();
  const std::vector<std::string> history{"*" + a + ":"};
  const int64_t hours_ago = std::time(nullptr) - 6 * 3600;
  Signed upper = Sign(Secret(), hours_ago);
  upper.signature = utils::ToUpper(upper.signature);
  struct Case {
    const char* name;
    std::string event;
    Signed s;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"made hours ago", "user.like.info_overlay", Sign(Secret(), hours_ago), 204, ""},
           {"upper-case hex", "user.hide.info_overlay", upper, 204, ""},
           {"the trigger button", "user.webhook.trigger.info_overlay", Sign(Secret(), hours_ago), 200, "Triggered"},
           {"no signature", "user.like.info_overlay", {std::to_string(hours_ago), ""}, 403, "Invalid signature"},
           {"nothing at all", "user.like.info_overlay", {}, 403, "Invalid signature"},
           {"made before a restart", "user.like.info_overlay", Sign(std::string(64, 'a'), hours_ago), 403,
            "Invalid signature"},
           {"another time stamp", "user.like.info_overlay",
            {std::to_string(hours_ago + 1), Sign(Secret(), hours_ago).signature}, 403, "Invalid signature"},
           {"not hexadecimal", "user.like.info_overlay", {std::to_string(hours_ago), std::string(64, 'z')}, 403,
            "Invalid signature"},
           {"an unknown event", "user.something", Sign(Secret(), hours_ago), 204, ""},
       }) {
    auto got = Post(c.event, c.s, history);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
}

TEST_F(WebhookTest, TheEventCarriesTheAssetsOnScreen) {
  const std::string a = immich.AssetId("landscape");
  const std::string b = immich.AssetId("portrait");
  const std::string c = immich.AssetId("square");
  tavlo::testing::WebhookSink sink;
  cfg.Webhooks = {{sink.URL("/like"), "user.like.info_overlay", ""}, {sink.URL("/other"), "user.hide.info_overlay", ""}};
  Serve();
  // The viewer stepped back to the split view of a and b: the newest entry is not on screen.
  auto got = Post("user.like.info_overlay", Sign(Secret(), std::time(nullptr)), {"*" + a + ":," + b + ":", c + ":"});
  EXPECT_EQ(got.status, 204) << got.body;
  auto deliveries = sink.WaitFor(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].path, "/like");
  auto payload = nlohmann::json::parse(deliveries[0].body);
  EXPECT_EQ(payload["event"], "user.like.info_overlay");
  ASSERT_EQ(payload["assets"].size(), 2u);
  EXPECT_EQ(payload["assets"][0]["id"], a);
  EXPECT_EQ(payload["assets"][1]["id"], b);

  // Without a marker the newest entry stands.
  Post("user.like.info_overlay", Sign(Secret(), std::time(nullptr)), {a + ":", c + ":"});
  deliveries = sink.WaitFor(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(deliveries[1].body)["assets"][0]["id"], c);
  webhooks::WaitIdle(std::chrono::seconds(10));
  EXPECT_EQ(sink.Got().size(), 2u) << "nothing for the other webhook";
}

TEST_F(WebhookTest, BadHistoryBodiesAndDemoModeAnswerWithoutWork) {
  const std::string a = immich.AssetId("landscape");
  Serve();
  const Signed s = Sign(Secret(), std::time(nullptr));
  EXPECT_EQ(Post("user.like.info_overlay", s, {}).status, 400);
  auto bad = Post("user.like.info_overlay", s, {"*" + a + ":,nothing-here"});
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, "invalid history entry format: nothing-here");
  EXPECT_EQ(Post("user.like.info_overlay", s, {"*" + a + ":"}, "{\"x\":1}", false).status, 400);
  EXPECT_TRUE(immich.NothingSent()) << "every element is checked before any asset is asked for";

  immich.Inject("getAssetInfo", doubles::Fault::Status(500));
  auto failed = Post("user.like.info_overlay", s, {"*" + a + ":"});
  EXPECT_EQ(failed.status, 200);
  EXPECT_NE(failed.body.find("Error Retrieving image data"), std::string::npos) << failed.body;
  immich.ClearFaults();

  cfg.Tavlo.DemoMode = true;
  Serve();
  auto demo = Post("", {}, {});
  EXPECT_EQ(demo.status, 200);
  EXPECT_EQ(demo.body, "Demo mode enabled");
}

TEST_F(WebhookTest, TheTwentyFirstRequestAtOnceIsRefused) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  Serve(std::make_shared<server::RateLimiter>(kWebhookRate, kWebhookBurst, kWebhookClientExpiry,
                                              [now] { return *now; }));
  const Signed s = Sign(Secret(), std::time(nullptr));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Post("user.something", s, {}).status, 204) << i;
  auto over = Post("user.something", s, {});
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.body, "rate limit exceeded");
  *now += std::chrono::milliseconds(50);
  EXPECT_EQ(Post("user.something", s, {}).status, 204) << "a twentieth of a second brings one more";
  EXPECT_EQ(Post("user.something", s, {}).status, 429);
}

}  // namespace
}  // namespace tavlo::routes
