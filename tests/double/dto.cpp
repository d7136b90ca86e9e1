/*
 * Turns the library's records into JSON documents. Larger documents are put together from smaller
 * ones: an asset can carry its exif data, people, tags and owner, a memory carries assets, an
 * album carries users. Records refer to each other by id; the Library is searched for them on each
 * call and is not changed. An unset optional value becomes null in some members and leaves the key
 * out in others, so the two forms have to be kept apart.
 */
#include "dto.hpp"

#include <algorithm>

#include "times.hpp"

namespace tavlo::doubles {

namespace {

using json = nlohmann::json;

template <class T>
json Opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Times need their own helper: Opt would pass the stored value on without FormatTime.
json OptTime(const std::optional<Millis>& v) { return v ? json(FormatTime(*v)) : json(nullptr); }

}  // namespace

// Takes the whole asset but reads only its exif record. Every key is written even when its value
// is unknown, with null in its place.
json ExifDto(const Asset& a) {
  const Exif& e = a.exif;
  return json{
      {"city", Opt(e.city)},
      {"country", Opt(e.country)},
      {"dateTimeOriginal", OptTime(e.date_time_original)},
      {"description", Opt(e.description)},
      {"exifImageHeight", Opt(e.image_height)},
      {"exifImageWidth", Opt(e.image_width)},
      {"exposureTime", Opt(e.exposure_time)},
      {"fNumber", Opt(e.f_number)},
      {"fileSizeInByte", Opt(e.file_size)},
      {"focalLength", Opt(e.focal_length)},
      {"iso", Opt(e.iso)},
      {"latitude", Opt(e.latitude)},
      {"lensModel", Opt(e.lens_model)},
      {"longitude", Opt(e.longitude)},
      {"make", Opt(e.make)},
      {"model", Opt(e.model)},
      {"modifyDate", OptTime(e.modify_date)},
      {"orientation", Opt(e.orientation)},
      {"projectionType", Opt(e.projection_type)},
      // Immich keeps a rejection (-1) on the asset but reports only 1 to 5 here.
      {"rating", e.rating && *e.rating >= 1 ? json(*e.rating) : json(nullptr)},
      {"state", Opt(e.state)},
      {"timeZone", Opt(e.time_zone)},
  };
}

// The thumbnail path is composed, not looked up: an id starting with "ab12" gives the folder "ab"
// below the owner's id. The sharing lists are always empty.
json PersonDto(const Person& p) {
  json j{
      {"birthDate", Opt(p.birth_date)},
      {"id", p.id},
      {"isFavorite", p.is_favorite},
      {"isHidden", p.is_hidden},
      {"name", p.name},
      {"otherPeople", json::array()},
      {"sharedBy", json::array()},
      {"sharedWith", json::array()},
      {"thumbnailPath", "/data/thumbs/" + p.owner_id + "/" + p.id.substr(0, 2) + "/" + p.id + ".jpeg"},
      {"updatedAt", FormatTime(p.updated_at)},
  };
  // Unlike birthDate, an unset color leaves its key out instead of writing null.
  if (p.color) j["color"] = *p.color;
  return j;
}

// The short form of a user that albums and assets embed; profileChangedAt is taken from
// updated_at.
json UserDto(const User& u) {
  return json{{"avatarColor", u.avatar_color},      {"email", u.email},
              {"id", u.id},                         {"name", u.name},
              {"profileChangedAt", FormatTime(u.updated_at)}, {"profileImagePath", ""}};
}

json UserAdminDto(const Library& lib, const User& u) {
  std::int64_t usage = 0;
  // Usage is added up anew on each call. Trashed assets count too, and one without a known size
  // adds nothing: sizes 100, unset and 50 give 150.
  for (const auto& a : lib.assets)
    if (a.owner_id == u.id && a.exif.file_size) usage += *a.exif.file_size;
  return json{
      {"avatarColor", u.avatar_color},
      {"clusterGroupId", u.cluster_group_id},
      {"createdAt", FormatTime(u.created_at)},
      {"deletedAt", nullptr},
      {"email", u.email},
      {"id", u.id},
      {"isAdmin", u.is_admin},
      {"license", nullptr},
      {"name", u.name},
      {"oauthId", ""},
      {"profileChangedAt", FormatTime(u.updated_at)},
      {"profileImagePath", ""},
      {"quotaSizeInBytes", nullptr},
      {"quotaUsageInBytes", usage},
      {"shouldChangePassword", false},
      {"status", "active"},
      {"storageLabel", Opt(u.storage_label)},
      {"updatedAt", FormatTime(u.updated_at)},
  };
}

// The base members are always written; parts only decides about exifInfo, people, tags and owner.
// A part not asked for has no key at all, while people or tags without entries give an empty list.
json AssetDto(const Library& lib, const Asset& a, AssetParts parts) {
  json j{
      {"checksum", a.checksum},
      {"createdAt", FormatTime(a.created_at)},
      {"duplicateId", nullptr},
      {"duration", Opt(a.duration_ms)},
      {"fileCreatedAt", FormatTime(a.file_created_at)},
      {"fileModifiedAt", FormatTime(a.file_modified_at)},
      {"hasMetadata", true},
      {"height", Opt(a.height)},
      {"id", a.id},
      {"isArchived", a.visibility == "archive"},
      {"isEdited", a.is_edited},
      {"isFavorite", a.is_favorite},
      {"isOffline", a.is_offline},
      {"isTrashed", a.IsTrashed()},
      {"libraryId", nullptr},
      {"livePhotoVideoId", Opt(a.live_photo_video_id)},
      {"localDateTime", FormatTime(a.local_date_time)},
      {"originalFileName", a.original_file_name},
      {"originalMimeType", a.original_mime_type},
      {"originalPath", a.original_path},
      {"ownerId", a.owner_id},
      {"stack", nullptr},
      {"thumbhash", Opt(a.thumbhash)},
      {"type", a.type},
      {"updatedAt", FormatTime(a.updated_at)},
      {"visibility", a.visibility},
      {"width", Opt(a.width)},
  };
  if (parts.exif) j["exifInfo"] = ExifDto(a);
  if (parts.people) {
    json people = json::array();
    // A person can have several faces on one asset; the ids already handled keep each person to
    // one entry. The order is that of the library's faces.
    std::vector<std::string> seen;
    for (const auto& f : lib.faces) {
      if (f.asset_id != a.id || !f.person_id) continue;
      if (std::find(seen.begin(), seen.end(), *f.person_id) != seen.end()) continue;
      seen.push_back(*f.person_id);
      if (const Person* p = lib.FindPerson(*f.person_id)) people.push_back(PersonDto(*p));
    }
    j["people"] = people;
  }
  if (parts.tags) {
    json tags = json::array();
    // Tags keep the order of the asset's ids, and ids without a tag record are skipped.
    for (const auto& id : a.tag_ids)
      if (const Tag* t = lib.FindTag(id)) tags.push_back(TagDto(*t));
    j["tags"] = tags;
  }
  if (parts.owner)
    if (const User* u = lib.FindUser(a.owner_id)) j["owner"] = UserDto(*u);
  return j;
}

// Trashed assets and unknown ids do not count: three ids, one trashed and one unknown, give 1. The
// date loop in AlbumDto uses the same filter, so count and dates cover the same assets.
int AlbumAssetCount(const Library& lib, const Album& album) {
  int n = 0;
  for (const auto& id : album.asset_ids)
    if (const Asset* a = lib.FindAsset(id); a && !a->IsTrashed()) ++n;
  return n;
}

// viewer_id affects only the order of albumUsers, not which users or assets are counted.
json AlbumDto(const Library& lib, const Album& album, const std::string& viewer_id) {
  // The owner first, then the viewer when it is someone else, then the rest by name.
  json users = json::array();
  if (const User* owner = lib.FindUser(album.owner_id)) users.push_back({{"role", "owner"}, {"user", UserDto(*owner)}});
  std::vector<const AlbumUser*> rest;
  for (const auto& au : album.shared_with) {
    if (au.user_id == viewer_id) {
      if (const User* u = lib.FindUser(au.user_id)) users.push_back({{"role", au.role}, {"user", UserDto(*u)}});
    } else {
      rest.push_back(&au);
    }
  }
  // An unknown user sorts as an empty name, which keeps the comparison consistent; users of equal
  // name have no fixed order among themselves.
  std::sort(rest.begin(), rest.end(), [&](const AlbumUser* x, const AlbumUser* y) {
    const User* ux = lib.FindUser(x->user_id);
    const User* uy = lib.FindUser(y->user_id);
    return (ux ? ux->name : "") < (uy ? uy->name : "");
  });
  for (const auto* au : rest)
    if (const User* u = lib.FindUser(au->user_id)) users.push_back({{"role", au->role}, {"user", UserDto(*u)}});

  json j{
      {"albumName", album.name},
      {"albumThumbnailAssetId", Opt(album.thumbnail_asset_id)},
      {"albumUsers", users},
      {"assetCount", AlbumAssetCount(lib, album)},
      {"createdAt", FormatTime(album.created_at)},
      {"description", album.description},
      {"hasSharedLink", false},
      {"id", album.id},
      {"isActivityEnabled", album.is_activity_enabled},
      {"order", album.order},
      {"shared", !album.shared_with.empty()},
      {"updatedAt", FormatTime(album.updated_at)},
  };
  std::optional<Millis> first, last, modified;
  for (const auto& id : album.asset_ids) {
    const Asset* a = lib.FindAsset(id);
    if (!a || a->IsTrashed()) continue;
    if (!first || a->file_created_at < *first) first = a->file_created_at;
    if (!last || a->file_created_at > *last) last = a->file_created_at;
    if (!modified || a->updated_at > *modified) modified = a->updated_at;
  }
  // The three values are set together by the first asset that passes the filter, so testing one is
  // enough before reading all. An album without such an asset has none of the three keys.
  if (first) {
    j["startDate"] = FormatTime(*first);
    j["endDate"] = FormatTime(*last);
    j["lastModifiedAssetTimestamp"] = FormatTime(*modified);
  }
  return j;
}

json TagDto(const Tag& t) {
  json j{{"createdAt", FormatTime(t.created_at)},
         {"id", t.id},
         {"name", t.name},
         {"updatedAt", FormatTime(t.updated_at)},
         {"value", t.value}};
  // When unset, color and parentId are left out rather than written as null.
  if (t.color) j["color"] = *t.color;
  if (t.parent_id) j["parentId"] = *t.parent_id;
  return j;
}

// person is null both for a face without a person id and for an id the library does not know.
json FaceDto(const Library& lib, const Face& f) {
  const Person* p = f.person_id ? lib.FindPerson(*f.person_id) : nullptr;
  return json{{"boundingBoxX1", f.x1},
              {"boundingBoxX2", f.x2},
              {"boundingBoxY1", f.y1},
              {"boundingBoxY2", f.y2},
              {"id", f.id},
              {"imageHeight", f.image_height},
              {"imageWidth", f.image_width},
              {"person", p ? PersonDto(*p) : json(nullptr)},
              {"sourceType", f.source_type}};
}

// Trashed and unknown assets are left out; the rest keep the memory's order and carry their exif
// data. A memory with no asset left is still written, with an empty list.
json MemoryDto(const Library& lib, const Memory& m) {
  json assets = json::array();
  for (const auto& id : m.asset_ids)
    if (const Asset* a = lib.FindAsset(id); a && !a->IsTrashed())
      assets.push_back(AssetDto(lib, *a, AssetParts{.exif = true}));
  // The year is always there; the person's id and name are added independently, each only when
  // set.
  json data{{"year", m.year}};
  if (m.person_id) data["personId"] = *m.person_id;
  if (m.person_name) data["personName"] = *m.person_name;
  return json{{"assets", assets},
              {"createdAt", FormatTime(m.created_at)},
              {"data", data},
              {"hideAt", FormatTime(m.hide_at)},
              {"id", m.id},
              {"isSaved", m.is_saved},
              {"memoryAt", FormatTime(m.memory_at)},
              {"ownerId", m.owner_id},
              {"showAt", FormatTime(m.show_at)},
              {"type", m.type},
              {"updatedAt", FormatTime(m.updated_at)}};
}

}  // namespace tavlo::doubles
