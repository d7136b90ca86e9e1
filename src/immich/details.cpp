// Asset details, previews, faces, video streams and the edits a display makes.
#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "cache/cache.hpp"
#include "immich/asset.hpp"

namespace tavlo::immich {
namespace {

// The types for which ImagePreview may ask for the original file; an original of another type,
// such as image/heic, is replaced by a preview.
const std::vector<std::string_view> kWebImageTypes = {"image/jpeg", "image/jpg", "image/png", "image/gif",
                                                      "image/webp"};

// Asset ids come from pages and history entries as well as from Immich, and
// they become part of a request path: only the characters of Immich's ids are
// let through, so that an id can never point the request somewhere else.
Status checkID(std::string_view id) {
  // An empty id would pass the loop below and leave a path that names no asset.
  if (id.empty()) return Fail("asset id is empty");
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return Fail(fmt::format("invalid asset id \"{}\"", id));
  }
  return Ok();
}

// The group of an asset's cached details, whatever device and user they were read for.
std::string detailsGroup(std::string_view id) { return fmt::format("asset details {}", id); }

}  // namespace

// The URL must stay the same as the one AssetInfo requests, or RemoveAssetCache would look for the
// details under a different key.
Result<std::string> Asset::detailsCacheKey(std::string_view deviceID) const {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  return cache::APICacheKey(apiURL(*base, "api/assets/" + ID), deviceID, SelectedUser());
}

// The answer is decoded into a separate Asset and merged only once that has worked, so a failed
// request or unreadable answer leaves this asset as it was. isValidAsset relies on this when it
// carries on after an error.
Status Asset::AssetInfo(std::string_view requestID, std::string_view deviceID) {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  if (auto st = checkID(ID); !st) return Wrap("fetching asset info", st.error());
  std::string url = apiURL(*base, "api/assets/" + ID);
  APIResult answer = cachedCall<Asset>(requestID, deviceID, detailsGroup(ID))(Ctx(), "GET", url, std::nullopt, {});
  if (!answer) {
    Error err = immichAPIFail(answer.error().error, answer.error().body, url);
    return Fail(Error("fetching asset info, err=" + err.message, err.status));
  }
  Asset fresh;
  if (auto st = Decode(answer->body, fresh); !st) {
    Error err = immichAPIFail(st.error(), answer->body, url);
    return Fail(Error("unmarshal asset info, err=" + err.message, err.status));
  }
  mergeAssetInfo(fresh);
  return Ok();
}

// Picks one of three URLs. Without UseOriginalImage it is the preview with edited=true; with it, a
// type on the list gets the original, and other types get the preview without the edited flag.
Result<APIAnswer> Asset::ImagePreview() const {
  auto base = baseURL();
  if (!base) {
    log::Error("parsing immich url", {{"err", base.error().message}});
    return tl::unexpected(base.error());
  }
  if (auto st = checkID(ID); !st) return tl::unexpected(st.error());
  std::string url;
  if (!RequestConfig().UseOriginalImage) {
    url = apiURL(*base, "api/assets/" + ID + "/thumbnail", "size=preview&edited=true");
  } else if (std::find(kWebImageTypes.begin(), kWebImageTypes.end(), OriginalMimeType) != kWebImageTypes.end()) {
    // Immich's original has no size: it is always the whole file.
    url = apiURL(*base, "api/assets/" + ID + "/original");
  } else {
    url = apiURL(*base, "api/assets/" + ID + "/thumbnail", "size=preview");
  }
  APIResult answer = immichAPICall(Ctx(), "GET", url, std::nullopt);
  if (!answer) return tl::unexpected(answer.error().error);
  return *answer;
}

// The caller gets back only the content type; the sink is handed to the API call to take the body.
Result<std::string> Asset::Video(const BodySink& sink) const {
  auto base = baseURL();
  if (!base) return tl::unexpected(base.error());
  if (auto st = checkID(ID); !st) return tl::unexpected(st.error());
  std::string url = apiURL(*base, "api/assets/" + ID + "/video/playback");
  APIResult answer =
      immichAPICall(Ctx(), "GET", url, std::nullopt, {{{"Accept", "application/octet-stream"}}}, &sink);
  if (!answer) return tl::unexpected(answer.error().error);
  return answer->contentType;
}

// Turns a flat list of faces into people with their faces, in the order in which each person first
// appears. Faces of persons A, B, A give A with two faces, then B with one.
List<Person> convertFaceResponse(const List<AssetFaceResponse>& faces) {
  List<Person> people;
  // Done before the loop so that an answer without faces also yields a marked list.
  people.MarkFilled();
  for (const auto& f : faces) {
    Face face;
    face.ID = f.ID;
    face.ImageHeight = f.ImageHeight;
    face.ImageWidth = f.ImageWidth;
    face.BoundingBoxX1 = f.BoundingBoxX1;
    face.BoundingBoxX2 = f.BoundingBoxX2;
    face.BoundingBoxY1 = f.BoundingBoxY1;
    face.BoundingBoxY2 = f.BoundingBoxY2;
    // People are matched by ID alone; the name and birth date are taken from the person's first
    // face.
    auto it = std::find_if(people.begin(), people.end(), [&](const Person& p) { return p.ID == f.Person.ID; });
    if (it == people.end()) {
      Person p;
      p.ID = f.Person.ID;
      p.Name = f.Person.Name;
      p.BirthDate = f.Person.BirthDate;
      p.Faces.push_back(std::move(face));
      people.push_back(std::move(p));
    } else {
      it->Faces.push_back(std::move(face));
    }
  }
  return people;
}

// Reports nothing to the caller: on failure it logs and leaves People unchanged, so an empty
// People afterwards can mean either no faces or a failed request.
void Asset::AddFaces(std::string_view requestID, std::string_view deviceID) {
  auto base = baseURL();
  if (!base) {
    log::Error("parsing faces url", {{"err", base.error().message}});
    return;
  }
  // The id goes into the query here, not the path, so it is escaped where the other requests use
  // checkID.
  std::string url = apiURL(*base, "api/faces", "id=" + utils::QueryEscape(ID));
  APIResult answer = cachedCall<List<AssetFaceResponse>>(requestID, deviceID)(Ctx(), "GET", url, std::nullopt, {});
  if (!answer) {
    Error err = immichAPIFail(answer.error().error, answer.error().body, url);
    log::Error("adding faces", {{"err", err.message}});
    return;
  }
  List<AssetFaceResponse> faces;
  if (auto st = Decode(answer->body, faces); !st) {
    Error err = immichAPIFail(st.error(), answer->body, url);
    log::Error("adding faces", {{"err", err.message}});
    return;
  }
  People = convertFaceResponse(faces);
}

namespace {

// The smallest box around the faces added so far. The edges start at opposite extremes so that the
// first face sets all four. Check any before reading them: with no face added, x1 + x2 is -1 and
// not a position.
struct Bounds {
  bool any = false;
  int64_t x1 = std::numeric_limits<int64_t>::max(), y1 = std::numeric_limits<int64_t>::max();
  int64_t x2 = std::numeric_limits<int64_t>::min(), y2 = std::numeric_limits<int64_t>::min();
  void Add(const Face& f) {
    // A box of four zeros counts as no box. Letting it in would drag the edges to the corner: with
    // a face from 100 to 200, the middle would move from 150 to 100.
    if (f.BoundingBoxX1 == 0 && f.BoundingBoxX2 == 0 && f.BoundingBoxY1 == 0 && f.BoundingBoxY2 == 0) return;
    any = true;
    x1 = std::min(x1, f.BoundingBoxX1);
    y1 = std::min(y1, f.BoundingBoxY1);
    x2 = std::max(x2, f.BoundingBoxX2);
    y2 = std::max(y2, f.BoundingBoxY2);
  }
};

Bounds faceBounds(const Asset& a) {
  Bounds b;
  for (const auto& p : a.People) {
    for (const auto& f : p.Faces) b.Add(f);
  }
  for (const auto& f : a.UnassignedFaces) b.Add(f);
  return b;
}

}  // namespace

// The middle of the box around all faces, not the average of their centres: faces spanning x 100
// to 200 and 600 to 900 give 500, where the average would be 450.
CenterPoint Asset::FacesCenterPointPX() const {
  Bounds b = faceBounds(*this);
  if (!b.any) return {};
  return {static_cast<double>(b.x1 + b.x2) * 0.5, static_cast<double>(b.y1 + b.y2) * 0.5};
}

// The same point as FacesCenterPointPX, as a percentage of the image size: x 500 in a width of
// 2000 gives 25.
CenterPoint Asset::FacesCenterPoint() const {
  Bounds b = faceBounds(*this);
  if (!b.any) return {};
  // One face supplies the image size for the whole box, so this counts on all faces being measured
  // against the same image size. The first person's first face is preferred, then the first
  // unassigned one.
  const Face* sized = nullptr;
  if (!People.empty() && !People.front().Faces.empty()) {
    sized = &People.front().Faces.front();
  } else if (!UnassignedFaces.empty()) {
    sized = &UnassignedFaces.front();
  }
  // A zero size would mean dividing by zero, so it gives the same default point as having no
  // faces.
  if (!sized || sized->ImageWidth == 0 || sized->ImageHeight == 0) return {};
  double x = static_cast<double>(b.x1 + b.x2) * 0.5 / static_cast<double>(sized->ImageWidth) * 100;
  double y = static_cast<double>(b.y1 + b.y2) * 0.5 / static_cast<double>(sized->ImageHeight) * 100;
  return {x, y};
}

// The shared path of the archive, favourite and rating edits: send the change, drop the cached
// details, then merge the server's answer into this asset.
Status Asset::updateAsset(std::string_view deviceID, const UpdateAssetBody& body) {
  // The mutex is held by pointer and may be absent, so this must come before the lock dereferences
  // it.
  if (!mu_) return Fail("editing an asset needs a handle made by New");
  // Held until the merge is done, so that edits under the same mutex cannot overlap and their
  // answers are merged in the order the edits were sent.
  std::lock_guard lock(*mu_);
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  if (auto st = checkID(ID); !st) return tl::unexpected(st.error());
  std::string url = apiURL(*base, "api/assets/" + ID);
  std::string json;
  try {
    // Encoding can throw; the exception is turned into a failed Status so that callers have one
    // way to see errors.
    json = Encode(body);
  } catch (const std::exception& e) {
    return Fail(fmt::format("marshaling request body: {}", e.what()));
  }
  APIResult answer = immichAPICall(Ctx(), "PUT", url, json);
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  Asset fresh;
  if (auto st = Decode(answer->body, fresh); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  // The server has already accepted the edit at this point, so trouble with the cache is logged
  // and does not make the edit count as failed.
  if (auto st = RemoveAssetCache(deviceID); !st) {
    log::Error("error removing asset from cache", {{"assetID", ID}, {"error", st.error().message}});
  }
  mergeAssetInfo(fresh);
  return Ok();
}

Status Asset::ArchiveStatus(std::string_view deviceID, bool archive) {
  UpdateAssetBody body;
  body.Visibility = archive ? "archive" : "timeline";
  return updateAsset(deviceID, body);
}

Status Asset::FavouriteStatus(std::string_view deviceID, bool favourite) {
  UpdateAssetBody body;
  body.IsFavorite = favourite;
  return updateAsset(deviceID, body);
}

Status Asset::UpdateRating(std::string_view deviceID, int rating) {
  // Checked before a body is built, so a rating out of range never reaches the server.
  if (rating < -1 || rating > 5) return Fail(fmt::format("invalid rating {}: 1 to 5, or 0 or -1 to clear it", rating));
  UpdateAssetBody body;
  // Both 0 and -1 are sent as null, while 3 is sent as 3.
  body.Rating = rating <= 0 ? Nullable<int64_t>::Null() : Nullable<int64_t>::Of(rating);
  return updateAsset(deviceID, body);
}

Status Asset::RemoveAssetCache(std::string_view deviceID) const {
  auto key = detailsCacheKey(deviceID);
  if (!key) return tl::unexpected(key.error());
  cache::Delete(*key);
  // The key above covers one device and user. Without dropping the group, other displays could go
  // on reading the details from before the edit.
  cache::DeleteGroup(detailsGroup(ID));
  return Ok();
}

}  // namespace tavlo::immich
