/*
 * Handles the buttons under a photo: like, hide, rating and tag, each with its undo where there is
 * one. A handler collects the request and a configuration copy in begin, checks its form values,
 * then changes the asset through an immich handle. Apart from tagging, it answers with the redrawn
 * widget, so a failed change has to be drawn in the state from before the click. Handlers hold the
 * store by reference and read demo mode from it on each request, while the common object is copied
 * into them.
 */
#include "routes/actions.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "immich/immich.hpp"
#include "routes/request_data.hpp"
#include "routes/view_cache.hpp"
#include "templates/partials/action_buttons.hpp"
#include "templates/partials/rating.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {

namespace {

// A form value, else the query's: the buttons post forms, outside callers may use either.
std::string value(const server::Request& req, std::string_view key) {
  // Presence decides, not content: a form field that is sent empty still hides a query value of
  // the same name.
  return req.form.Has(key) ? req.form.Get(key) : req.query.Get(key);
}

bool contains(const config::Texts& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What the answered rating widget's allowEdit says: a boolean text, anything
// else false.
bool parseBool(std::string_view text) {
  // The match is exact, so "yes" or "tRUE" counts as false.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  return false;
}

// A whole number in decimal with an optional sign, nothing else.
std::optional<int> parseWholeNumber(std::string_view text) {
  // from_chars takes a leading minus but no plus, so the plus is removed first: "+4" gives 4.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Overflow shows up in ec, and trailing characters show up in end: "4.5" stops at the dot and is
  // refused rather than read as 4.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool demoMode(const config::ConfigStore& store) {
  // Read from the live store rather than a copy made at start, so a changed setting counts from
  // the next request on.
  return store.Read([](const config::Config& c) { return c.Tavlo.DemoMode; });
}

// Answers 400 with the message, logged as it is answered.
void refuse(server::Response& res, std::string_view message) {
  log::Error(message);
  HTTPError(res, 400, message);
}

// The request's part shared by the actions: request data, the configuration
// copy with the posted user selected, and the debug line.
struct Action {
  // rd keeps the configuration as the request brought it; a posted user is selected in cfg alone,
  // and cfg is what the immich handles are made from.
  common::RouteRequestData rd;
  config::Config cfg;
};

// An empty result means BeginRequest yielded nothing, and the callers then return without writing
// an answer. With with_user false, a posted user is ignored.
std::optional<Action> begin(server::Request& req, server::Response& res, const config::ConfigStore& store,
                            bool with_user) {
  auto rd = BeginRequest(req, res, store);
  if (!rd) return std::nullopt;
  Action a{std::move(*rd), {}};
  a.cfg = a.rd.RequestConfig;
  HandlerDebugLine(a.rd, req);
  if (with_user) {
    const std::string user(utils::TrimSpace(value(req, "user")));
    // A missing or blank user leaves the selection that the configuration already has.
    if (!user.empty()) a.cfg.SelectedUser = user;
  }
  return a;
}

// A handle on the asset with its details, or none when they could not be
// read (logged, and answered with the error).
std::optional<immich::Asset> assetWithDetails(const common::Common& common, const Action& a,
                                              const std::string& asset_id, server::Response& res) {
  immich::Asset asset = immich::New(common.Context(), a.cfg);
  // The ID has to be set before AssetInfo, which takes no asset argument and works on the handle.
  asset.ID = asset_id;
  if (auto st = asset.AssetInfo(a.rd.RequestID, a.rd.DeviceID); !st) {
    log::Error("getting asset info", {{"assetID", asset_id}, {"error", st.error().message}});
    // The answer is already written here, so a caller that gets nothing back must only return.
    HTTPError(res, Error(st.error().message, 500));
    return std::nullopt;
  }
  return asset;
}

// Stores the rating and answers the widget of every copy on the page: in the
// new state, or in the one the photo server still has when storing failed.
void storeRating(const common::Common& common, const Action& a, const std::string& asset_id, int rating,
                 int shown, bool allow_edit, server::Response& res) {
  // rating is what gets stored and shown is what the widget draws. They differ when clearing,
  // which stores -1 but draws 0 stars.
  auto asset = assetWithDetails(common, a, asset_id, res);
  if (!asset) return;
  // Noted before the update, so that the failure branch can draw the rating AssetInfo read. That
  // branch also answers 200: the redrawn stars, not the status, show that nothing changed.
  const int64_t before = asset->ExifInfo.Rating;
  const std::string user = a.cfg.SelectedUser;
  if (auto st = asset->UpdateRating(a.rd.DeviceID, rating); !st) {
    log::Error("changing asset rating", {{"assetID", asset_id}, {"error", st.error().message}});
    (void)Render(res, 200, [&](html::Writer& w) {
      return partials::RatingStars(w, asset_id, user, before, allow_edit, true);
    });
    return;
  }
  (void)Render(res, 200,
               [&](html::Writer& w) { return partials::RatingStars(w, asset_id, user, shown, allow_edit, true); });
}

}  // namespace

config::Texts expandActions(const config::Texts& actions, bool like) {
  // "both" replaces the whole list, wherever it stands in it: for the like button, {"both", "tag"}
  // becomes {"album", "favorite"} and "tag" is dropped.
  if (!contains(actions, "both")) return actions;
  return like ? config::Texts{"album", "favorite"} : config::Texts{"tag", "archive"};
}

// One factory serves like and unlike; the flag fixed at registration picks the direction of every
// step.
server::Handler LikeAsset(const config::ConfigStore& store, const common::Common& common, bool like) {
  return [&store, common, like](server::Request& req, server::Response& res) {
    auto a = begin(req, res, store, true);
    if (!a) return;
    const std::string asset_id = value(req, "assetID");
    if (asset_id.empty()) return refuse(res, "Asset ID is required");
    const std::string user = a->cfg.SelectedUser;
    auto answer = [&](int status, bool liked, bool animate) {
      (void)Render(res, status, [&](html::Writer& w) {
        return partials::LikeButton(w, asset_id, user, liked, animate, true, common.Secret());
      });
    };
    // Demo mode answers before the asset is looked up, so no change is stored.
    if (demoMode(store)) return answer(200, true, true);

    auto asset = assetWithDetails(common, *a, asset_id, res);
    if (!asset) return;
    const config::Texts actions = expandActions(a->cfg.MoreInfo.LikeButtonAction, true);
    // The steps are independent: a failing favourite does not keep the album from being tried, and
    // one failure is enough to make the whole answer a failure.
    bool failed = false;
    if (contains(actions, "favorite")) {
      if (auto st = asset->FavouriteStatus(a->rd.DeviceID, like); !st) {
        log::Error("favouriting asset", {{"assetID", asset_id}, {"error", st.error().message}});
        failed = true;
      }
    }
    if (contains(actions, "album")) {
      auto st = like ? asset->AddToTavloLikedAlbum(a->rd.RequestID, a->rd.DeviceID)
                     : asset->RemoveFromTavloLikedAlbum(a->rd.RequestID, a->rd.DeviceID);
      if (!st) {
        log::Error(like ? "adding asset to tavlo liked album" : "removing asset from tavlo liked album",
                   {{"assetID", asset_id}, {"error", st.error().message}});
        failed = true;
      }
    }
    // The button goes back to the state before the click. A like whose album step fails answers
    // 500 with liked false and no animation; an unlike that fails is drawn as still liked.
    if (failed) return answer(500, !like, false);
    // The animation plays for a new like, not when one is taken away.
    answer(200, like, like);
  };
}

// Works like LikeAsset with tag and archive as its steps, but needs a tag name even when the
// configured actions only archive.
server::Handler HideAsset(const config::ConfigStore& store, const common::Common& common, bool hide) {
  return [&store, common, hide](server::Request& req, server::Response& res) {
    auto a = begin(req, res, store, true);
    if (!a) return;
    const std::string asset_id = value(req, "assetID");
    const std::string tag_name = value(req, "tagName");
    if (asset_id.empty()) return refuse(res, "Asset ID is required");
    if (tag_name.empty()) return refuse(res, "Tag name is required");
    const std::string user = a->cfg.SelectedUser;
    auto answer = [&](bool hidden) {
      (void)Render(res, 200, [&](html::Writer& w) {
        return partials::HideButton(w, asset_id, user, hidden, true, common.Secret());
      });
    };
    if (demoMode(store)) return answer(!hide);

    auto asset = assetWithDetails(common, *a, asset_id, res);
    if (!asset) return;
    const config::Texts actions = expandActions(a->cfg.MoreInfo.HideButtonAction, false);
    // Two flags, because one step can succeed while the other fails. With the tag added and
    // archiving refused both are true: the prepared slides are dropped, yet the button is drawn as
    // not hidden.
    bool failed = false, done = false;
    if (contains(actions, "tag")) {
      immich::Tag tag;
      tag.Name = tag_name;
      if (auto st = hide ? asset->AddTag(tag) : asset->RemoveTag(tag); !st) {
        log::Error(hide ? "adding tag to asset" : "removing tag from asset",
                   {{"assetID", asset_id}, {"error", st.error().message}});
        failed = true;
      } else {
        done = true;
      }
    }
    if (contains(actions, "archive")) {
      if (auto st = asset->ArchiveStatus(a->rd.DeviceID, hide); !st) {
        log::Error("archiving asset", {{"assetID", asset_id}, {"error", st.error().message}});
        failed = true;
      } else {
        done = true;
      }
    }
    // Either step keeps the photo off the screen: slides prepared before it
    // must not bring it back on any display.
    if (hide && done) ViewCache::Shared().DropAsset(asset_id);
    // The status is 200 in either case; a failure is told by the button keeping its earlier state.
    answer(failed ? !hide : hide);
  };
}

server::Handler RatingAsset(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    // Checked before begin, so demo mode answers an empty body without reading the form values or
    // validating them.
    if (demoMode(store)) return res.Html(200, "");
    auto a = begin(req, res, store, true);
    if (!a) return;
    const std::string asset_id = value(req, "assetID");
    const std::string text = value(req, "rating");
    const bool allow_edit = parseBool(value(req, "allowEdit"));
    if (asset_id.empty()) return refuse(res, "Asset ID is required");
    if (text.empty()) return refuse(res, "Rating is required");
    auto rating = parseWholeNumber(text);
    if (!rating) {
      log::Error("Invalid rating", {{"rating", text}, {"error", "not a whole number"}});
      return HTTPError(res, 400, "Invalid rating");
    }
    // Both ends are allowed, so 0 and 5 pass while -1 is refused: that value reaches storeRating
    // only through the clear route.
    if (*rating < 0 || *rating > 5) {
      log::Error("Rating out of range", {{"rating", *rating}});
      return HTTPError(res, 400, "Invalid rating");
    }
    storeRating(common, *a, asset_id, *rating, *rating, allow_edit, res);
  };
}

server::Handler ClearRatingAsset(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    if (demoMode(store)) return res.Html(200, "");
    auto a = begin(req, res, store, true);
    if (!a) return;
    const std::string asset_id = value(req, "assetID");
    const bool allow_edit = parseBool(value(req, "allowEdit"));
    if (asset_id.empty()) return refuse(res, "Asset ID is required");
    // -1 is no rating at all.
    storeRating(common, *a, asset_id, -1, 0, allow_edit, res);
  };
}

server::Handler TagAsset(const config::ConfigStore& store, const common::Common& common) {
  return [&store, common](server::Request& req, server::Response& res) {
    // The posted user is not applied here; tagging runs with the user the request's configuration
    // selects.
    auto a = begin(req, res, store, false);
    if (!a) return;
    const std::string asset_id = value(req, "assetID");
    const std::string tag_name = value(req, "tagName");
    if (asset_id.empty()) return refuse(res, "Asset ID is required");
    if (tag_name.empty()) return refuse(res, "Tag name is required");
    // Unlike the other actions, this one does not fetch the asset's details first; the ID alone is
    // set before the tag is added.
    immich::Asset asset = immich::New(common.Context(), a->cfg);
    asset.ID = asset_id;
    immich::Tag tag;
    tag.Name = tag_name;
    if (auto st = asset.AddTag(tag); !st) {
      log::Error("adding tag", {{"assetID", asset_id}, {"tagName", tag_name}, {"error", st.error().message}});
      return HTTPError(res, 500, "unable to add tag");
    }
    // The tag is already stored by now, so a failure to drop the cached asset is logged and the
    // answer stays SUCCESS.
    if (auto st = asset.RemoveAssetCache(a->rd.DeviceID); !st) {
      log::Error("removing asset from cache", {{"assetID", asset_id}, {"error", st.error().message}});
    }
    res.Text(200, "SUCCESS");
  };
}

void AddActionRoutes(server::Server& srv, const config::ConfigStore& store, const common::Common& common) {
  // The store passed here must outlive the server, since each handler keeps a reference to it.
  srv.Post("/asset/like", LikeAsset(store, common, true));
  srv.Post("/asset/unlike", LikeAsset(store, common, false));
  srv.Post("/asset/hide", HideAsset(store, common, true));
  srv.Post("/asset/unhide", HideAsset(store, common, false));
  srv.Post("/asset/rating", RatingAsset(store, common));
  srv.Post("/asset/rating/clear", ClearRatingAsset(store, common));
  srv.Post("/asset/tag", TagAsset(store, common));
}

}  // namespace tavlo::routes
