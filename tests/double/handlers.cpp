// The routes of the double, one handler per Immich operation.
#include <fmt/format.h>
#include <vips/version.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "checks.hpp"
#include "dto.hpp"
#include "impl.hpp"
#include "search.hpp"
#include "seed.hpp"
#include "times.hpp"
#include "utils/text.hpp"

namespace tavlo::doubles {

namespace {

using json = nlohmann::json;
using Lock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

// Matches one path segment of whatever text, not just UUIDs. A malformed id therefore still
// reaches its handler, where PathUuid answers "id must be a UUID". Since the class excludes the
// slash, "/assets/" + kUuid does not match "/assets/x/original".
const std::string kUuid = "([^/]+)";

// --- request helpers ---------------------------------------------------------

// The JSON body. As with Immich, a body sent without a JSON content type is
// not read at all, so that its members count as missing.
std::optional<Reply> ReadBody(const Call& c, json& out) {
  // Set before the early returns, so callers get an empty object to run contains() and value() on
  // whenever nullopt comes back.
  out = json::object();
  // A substring search on the lower-cased header, so "Application/JSON; charset=utf-8" counts as
  // JSON too.
  if (utils::ToLower(c.req.get_header_value("Content-Type")).find("application/json") == std::string::npos) return std::nullopt;
  if (c.req.body.empty()) return std::nullopt;
  try {
    out = json::parse(c.req.body);
  } catch (const json::parse_error& e) {
    return ErrorReply(400, fmt::format("Unexpected token in JSON at position {}", e.byte));
  }
  // Arrays, strings and numbers parse without error, but the handlers look members up by name, and
  // value() throws on anything that is not an object.
  if (!out.is_object()) return InvalidReply({"the body must be a JSON object"});
  return std::nullopt;
}

// Tests path parameter i; nullopt means the handler may go on. An index beyond the captured
// parameters is reported like a malformed id, so a handler may read c.params[0] after this has
// passed.
std::optional<Reply> PathUuid(const Call& c, size_t i = 0) {
  if (i < c.params.size() && IsUuidV4(c.params[i])) return std::nullopt;
  return InvalidReply({"id must be a UUID"});
}

// Checks the declared query parameters of a request.
struct QueryCheck {
  // Holds the call by reference, so the check must not outlive it. Read all parameters first, then
  // return the reply of Done() if there is one, and use the values after that: Int, Uuid and Enum
  // also hand back values that failed their check.
  explicit QueryCheck(const Call& call) : c(call) {}
  const Call& c;
  // Collects the problems of all parameters, so that one reply can name several bad ones at once.
  Problems p;

  // An empty result means either absent or malformed; only the second adds a problem, so Done() is
  // what tells them apart.
  std::optional<bool> Bool(const std::string& key) {
    if (!c.Has(key)) return std::nullopt;
    bool v = false;
    if (!QueryBool(c.Get(key), v)) {
      p.Add(key + " must be a boolean value");
      return std::nullopt;
    }
    return v;
  }
  // Both bounds are inclusive. A number outside them is reported but still returned, while text
  // that is not a number gives nullopt.
  std::optional<long> Int(const std::string& key, long min, long max) {
    if (!c.Has(key)) return std::nullopt;
    std::string v = c.Get(key);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // The test of *end catches trailing text such as "12abc". Empty text needs its own test,
    // because strtol then leaves end on the terminating zero and the value would pass as 0.
    if (v.empty() || *end != '\0') {
      p.Add(key + " must be an integer number");
      return std::nullopt;
    }
    if (n < min) p.Add(key + " must not be less than " + std::to_string(min));
    if (n > max) p.Add(key + " must not be greater than " + std::to_string(max));
    return n;
  }
  // With required set, a missing parameter is a problem as well, so once Done() has returned
  // nullopt the result can be dereferenced without a test.
  std::optional<std::string> Uuid(const std::string& key, bool required = false) {
    if (!c.Has(key)) {
      if (required) p.Add(key + " must be a UUID");
      return std::nullopt;
    }
    std::string v = c.Get(key);
    if (!IsUuidV4(v)) p.Add(key + " must be a UUID");
    return v;
  }
  // Compares exactly, case included. The message lists the allowed values in the order given, for
  // example "asc, desc, random".
  std::optional<std::string> Enum(const std::string& key, const std::vector<std::string>& allowed) {
    if (!c.Has(key)) return std::nullopt;
    std::string v = c.Get(key);
    if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) {
      std::string list;
      for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
      p.Add(key + " must be one of the following values: " + list);
    }
    return v;
  }
  // Turns the collected problems into one reply; nullopt means that all parameters read so far
  // were acceptable.
  std::optional<Reply> Done() const {
    if (p.empty()) return std::nullopt;
    return InvalidReply(p.items);
  }
};

// Handlers give this same 400 for an id that does not exist and for one the caller may not use, so
// the reply does not reveal which it was.
Reply NoAccess(const std::string& permission) { return ErrorReply(400, "Not found or no " + permission + " access"); }

// Mixes in one byte at a time, by xor and then multiplication; the unsigned product wraps modulo
// 2^64 by design of the language. Reading bytes as unsigned char keeps the result independent of
// whether char is signed. SearchMetadata uses it to tie a cursor to its search.
std::uint64_t Fnv(const std::string& s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ULL;
  return h;
}

// --- server, users, statistics -------------------------------------------------

Reply PingServer(Impl&, Call&) { return JsonReply(200, {{"res", "pong"}}); }

Reply GetServerVersion(Impl& d, Call&) {
  // The version is guarded by misc_mu, not by lib_mu, and the reference below is valid for reading
  // only while this lock is held.
  std::lock_guard lock(d.misc_mu);
  const ServerVersion& v = d.version;
  return JsonReply(200, {{"major", v.major},
                         {"minor", v.minor},
                         {"patch", v.patch},
                         {"prerelease", v.prerelease ? json(*v.prerelease) : json(nullptr)}});
}

Reply GetAboutInfo(Impl& d, Call&) {
  std::string version;
  {
    // The inner block limits the lock to copying the text; the reply is built from the copy.
    std::lock_guard lock(d.misc_mu);
    version = "v" + d.version.Text();
  }
  return JsonReply(200, {{"licensed", false},
                         {"version", version},
                         {"versionUrl", "https://github.com/immich-app/immich/releases/tag/" + version},
                         {"repository", "immich-app/immich"},
                         {"repositoryUrl", "https://github.com/immich-app/immich"},
                         {"sourceRef", version},
                         {"build", "tavlo-immich-double"},
                         {"libvips", VIPS_VERSION}});
}

Reply GetAssetStatistics(Impl& d, Call& c) {
  QueryCheck q(c);
  auto favorite = q.Bool("isFavorite");
  auto trashed = q.Bool("isTrashed");
  auto visibility = q.Enum("visibility", kVisibilities);
  if (auto bad = q.Done()) return *bad;
  Lock lock(d.lib_mu);
  int images = 0, videos = 0;
  for (const auto& a : d.lib.assets) {
    if (a.owner_id != c.user->id) continue;
    // A given visibility decides alone, so visibility=hidden does count hidden assets. Without the
    // parameter, hidden and locked ones are left out.
    if (visibility ? a.visibility != *visibility : (a.visibility == "hidden" || a.visibility == "locked")) continue;
    // A missing isTrashed means false. The trash is therefore never mixed in: isTrashed=true
    // counts the trashed assets alone.
    if (a.IsTrashed() != trashed.value_or(false)) continue;
    if (favorite && a.is_favorite != *favorite) continue;
    (a.type == "VIDEO" ? videos : images)++;
  }
  return JsonReply(200, {{"images", images}, {"videos", videos}, {"total", images + videos}});
}

Reply GetMyUser(Impl& d, Call& c) {
  // UserAdminDto reads the library as well as the user, hence the shared lock around it.
  Lock lock(d.lib_mu);
  return JsonReply(200, UserAdminDto(d.lib, *c.user));
}

// --- searches -------------------------------------------------------------------

std::optional<Reply> CheckSearchBody(const json& body, bool metadata) {
  // Members that are refused at the top level of a search body. Passing over them silently would
  // return assets the client believed it had filtered out.
  static const std::set<std::string> flat = {
      "albumIds",      "checksum",     "city",          "country",        "createdAfter", "createdBefore",
      "description",   "encodedVideoPath", "id",        "isEncoded",      "isFavorite",   "isMotion",
      "isNotInAlbum",  "isOffline",    "lensModel",     "libraryId",      "make",         "model",
      "ocr",           "order",        "originalFileName", "originalPath", "page",        "personIds",
      "previewPath",   "rating",       "state",         "tagIds",         "takenAfter",   "takenBefore",
      "thumbnailPath", "trashedAfter", "trashedBefore", "type",           "updatedAfter", "updatedBefore",
      "visibility",    "withDeleted"};
  Problems p;
  for (const auto& [key, _] : body.items())
    if (flat.count(key))
      p.Add("the test double does not evaluate the deprecated search member " + key + "; send it inside filter");
  if (body.contains("filter")) CheckSearchFilter(body["filter"], "filter", p);
  // Allows 1 to 1000. The search handlers take 250 when size is absent.
  CheckInteger(body, "size", "", p, 1, 1000);
  for (const char* key : {"withExif", "withPeople", "withStacked"}) CheckBool(body, key, "", p);
  // SearchRandom passes false here: it reads neither cursor nor orderBy, so they go unchecked.
  if (metadata) {
    CheckString(body, "cursor", "", p, false, false, 1);
    if (body.contains("orderBy")) {
      // Tested first because the checks in the other branch look up members of orderBy.
      if (!body["orderBy"].is_object()) {
        p.Add("orderBy must be an object");
      } else {
        CheckEnum(body["orderBy"], "direction", "orderBy", {"asc", "desc"}, p);
        CheckEnum(body["orderBy"], "field", "orderBy", {"fileCreatedAt", "localDateTime", "fileSizeInBytes", "rating"}, p);
      }
    }
  }
  if (p.empty()) return std::nullopt;
  return InvalidReply(p.items);
}

// Carries over the two optional parts a search body can ask for. Tags and owner keep their default
// of false, unlike in GetAssetInfo, which asks for all four.
AssetParts SearchParts(const json& body) {
  return AssetParts{.exif = body.value("withExif", false), .people = body.value("withPeople", false)};
}

Reply SearchRandom(Impl& d, Call& c) {
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  if (auto bad = CheckSearchBody(body, false)) return *bad;
  const json filter = body.value("filter", json::object());
  size_t size = body.value("size", 250);
  // Held until the reply is built, because the search result consists of pointers to assets in the
  // library.
  Lock lock(d.lib_mu);
  auto found = SearchAssets(d.lib, c.user->id, filter);
  {
    // The generator changes with each draw, so the shared library lock does not protect it.
    // Handlers that need both locks take lib_mu first and rng_mu second; the opposite order could
    // deadlock.
    std::lock_guard rng_lock(d.rng_mu);
    std::shuffle(found.begin(), found.end(), d.rng);
  }
  // Cutting after the shuffle of all matches gives each match a chance of being picked, and no
  // position of the list is picked twice. With 1000 matches and size 50, the first 50 of the
  // shuffled list remain.
  if (found.size() > size) found.resize(size);
  json out = json::array();
  for (const Asset* a : found) out.push_back(AssetDto(d.lib, *a, SearchParts(body)));
  return JsonReply(200, out);
}

// A cursor names the offset of the next page and the search it belongs to.
std::string MakeCursor(size_t offset, std::uint64_t search) { return fmt::format("{:x}.{:016x}", offset, search); }

// The hash is compared as text, so it must have exactly the form MakeCursor writes. nullopt means
// that the cursor is malformed or belongs to another search.
std::optional<size_t> ReadCursor(const std::string& cursor, std::uint64_t search) {
  auto dot = cursor.find('.');
  if (dot == std::string::npos || cursor.substr(dot + 1) != fmt::format("{:016x}", search)) return std::nullopt;
  // stoul throws when the offset part is empty, does not start as a hex number or is too large;
  // all of these count as an unreadable cursor.
  try {
    return std::stoul(cursor.substr(0, dot), nullptr, 16);
  } catch (...) {
    return std::nullopt;
  }
}

Reply SearchMetadata(Impl& d, Call& c) {
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  if (auto bad = CheckSearchBody(body, true)) return *bad;
  const json filter = body.value("filter", json::object());
  const json order = body.value("orderBy", json::object());
  const std::string direction = order.value("direction", "desc");
  const std::string field = order.value("field", "fileCreatedAt");
  size_t size = body.value("size", 250);
  // Everything that decides which assets are found and in what order goes into the hash, the user
  // included. Size is left out, so a client may change it between pages. dump() writes object keys
  // in sorted order, so the order of members in the request's filter does not matter.
  std::uint64_t search = Fnv(filter.dump() + "|" + direction + "|" + field + "|" + c.user->id);
  size_t offset = 0;
  // Without a cursor the search starts at offset 0. A cursor from a search with another filter,
  // order or user is refused, since its offset would point into a different list.
  if (body.contains("cursor")) {
    auto at = ReadCursor(body["cursor"].get<std::string>(), search);
    if (!at) return InvalidReply({"cursor is not a cursor of this search"});
    offset = *at;
  }

  Lock lock(d.lib_mu);
  auto found = SearchAssets(d.lib, c.user->id, filter);
  // Reduces each sort field to a number so that one comparison serves all four. Fields other than
  // the three named here fall through to the creation time, which is also the default.
  auto key = [&](const Asset* a) -> double {
    if (field == "localDateTime") return static_cast<double>(a->local_date_time.time_since_epoch().count());
    // An unknown file size sorts as 0, together with empty files.
    if (field == "fileSizeInBytes") return static_cast<double>(a->exif.file_size.value_or(0));
    // Unrated assets sort below the lowest rating UpdateAsset accepts, which is -1: last when
    // descending, first when ascending.
    if (field == "rating") return static_cast<double>(a->exif.rating.value_or(-100));
    return static_cast<double>(a->file_created_at.time_since_epoch().count());
  };
  std::stable_sort(found.begin(), found.end(), [&](const Asset* x, const Asset* y) {
    double kx = key(x), ky = key(y);
    if (kx != ky) return direction == "asc" ? kx < ky : kx > ky;
    // Equal keys are ordered by id. Pages are cut by offset from a list sorted afresh on each
    // request, so without a fixed order among equals an asset could show up on two pages or on
    // none.
    return direction == "asc" ? x->id < y->id : x->id > y->id;
  });
  json items = json::array();
  size_t n = found.size();
  // Runs over the requested window, not over the matches, because an endless call fills the window
  // by starting over. With 3 matches, offset 2 and size 3, i is 2, 3, 4 and the items are numbers
  // 2, 0 and 1. Otherwise the last page is just shorter. The test n > 0 prevents a modulo by zero.
  for (size_t i = offset; i < offset + size; ++i) {
    if (i < n) {
      items.push_back(AssetDto(d.lib, *found[i], SearchParts(body)));
    } else if (c.endless && n > 0) {
      items.push_back(AssetDto(d.lib, *found[i % n], SearchParts(body)));
    }
  }
  size_t next = offset + size;
  // Strictly less, so a list that ends exactly on a page border has no empty page after it: with
  // 500 matches and size 250, the second page has next = 500 and gets a null cursor. An endless
  // call always has a next page.
  bool more = next < n || c.endless;
  // count is the size of this page, total the number of all matches. nextPage counts from 1: after
  // the first page of 250, next is 250 and 250 / 250 + 1 gives 2.
  json assets{{"count", items.size()},
              {"facets", json::array()},
              {"items", items},
              {"nextCursor", more ? json(MakeCursor(next, search)) : json(nullptr)},
              {"nextPage", more ? json(std::to_string(next / std::max<size_t>(size, 1) + 1)) : json(nullptr)},
              {"total", n}};
  json albums{{"count", 0}, {"facets", json::array()}, {"items", json::array()}, {"total", 0}};
  return JsonReply(200, {{"albums", albums}, {"assets", assets}});
}

// --- assets -----------------------------------------------------------------------

// The asset of the path, when the caller may see it.
std::optional<Reply> VisibleAsset(Impl& d, const Call& c, const std::string& permission, const Asset*& out) {
  // The caller must hold lib_mu, and may use the pointer in out only while holding it. After an
  // error reply out must not be used: it can be null or point to an asset this user may not see.
  if (auto bad = PathUuid(c)) return bad;
  out = d.lib.FindAsset(c.params[0]);
  if (!out || !CanSeeAsset(d.lib, *out, c.user->id)) return NoAccess(permission);
  return std::nullopt;
}

Reply GetAssetInfo(Impl& d, Call& c) {
  // Taken before VisibleAsset, so that the pointer it returns stays good until the DTO is built.
  Lock lock(d.lib_mu);
  const Asset* a = nullptr;
  if (auto bad = VisibleAsset(d, c, "asset.read", a)) return *bad;
  return JsonReply(200, AssetDto(d.lib, *a, AssetParts{.exif = true, .people = true, .tags = true, .owner = true}));
}

// Validates the whole body before the first write, so a refused request changes nothing. Members
// that are absent leave their fields as they are.
Reply UpdateAsset(Impl& d, Call& c) {
  if (auto bad = PathUuid(c)) return *bad;
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  Problems p;
  CheckString(body, "dateTimeOriginal", "", p);
  CheckString(body, "description", "", p);
  CheckBool(body, "isFavorite", "", p);
  CheckNumber(body, "latitude", "", p, -90, 90);
  CheckNumber(body, "longitude", "", p, -180, 180);
  CheckUuid(body, "livePhotoVideoId", "", p, false, true);
  CheckInteger(body, "rating", "", p, -1, 5, false, true);
  // The range from -1 to 5 includes 0, which has to be excluded separately. The is_number() test
  // comes first because get<double>() throws on null, and null is a legitimate way to clear the
  // rating.
  if (body.contains("rating") && body["rating"].is_number() && body["rating"].get<double>() == 0)
    p.Add("rating must not be 0 (send null for unrated)");
  CheckEnum(body, "visibility", "", kVisibilities, p);
  if (!p.empty()) return InvalidReply(p.items);

  // Exclusive, as the asset is changed in place. It is taken after the checks, so a bad body does
  // not hold up readers.
  WriteLock lock(d.lib_mu);
  Asset* a = d.lib.FindAsset(c.params[0]);
  // Only the owner may update. Being able to see the asset, which is enough for GetAssetInfo, does
  // not suffice here.
  if (!a || a->owner_id != c.user->id) return NoAccess("asset.update");
  // isArchived is not a member of the update: archiving goes through visibility.
  if (body.contains("isFavorite")) a->is_favorite = body["isFavorite"].get<bool>();
  if (body.contains("visibility")) a->visibility = body["visibility"].get<std::string>();
  if (body.contains("rating")) {
    // null removes the rating and an absent member keeps it, so the two cases must be told apart
    // before a number is read.
    if (body["rating"].is_null()) {
      a->exif.rating.reset();
    } else {
      a->exif.rating = body["rating"].get<int>();
    }
  }
  if (body.contains("description")) a->exif.description = body["description"].get<std::string>();
  if (body.contains("latitude")) a->exif.latitude = body["latitude"].get<double>();
  if (body.contains("longitude")) a->exif.longitude = body["longitude"].get<double>();
  if (body.contains("livePhotoVideoId")) {
    // As with the rating, null removes the link to the video, while leaving the member out keeps
    // it.
    if (body["livePhotoVideoId"].is_null()) {
      a->live_photo_video_id.reset();
    } else {
      a->live_photo_video_id = body["livePhotoVideoId"].get<std::string>();
    }
  }
  if (body.contains("dateTimeOriginal"))
    if (auto t = ParseTime(body["dateTimeOriginal"].get<std::string>()))
      a->exif.date_time_original = std::chrono::time_point_cast<std::chrono::milliseconds>(*t);
  // Set on each accepted update, even when the body contained no member to change.
  a->updated_at = d.Now();
  return JsonReply(200, AssetDto(d.lib, *a, AssetParts{.exif = true, .people = true, .tags = true, .owner = true}));
}

// Takes the strings by value and moves them into the reply. Callers pass members of shared,
// constant media, which are copied on the way in and so stay untouched. The ranges flag is set for
// downloads and video playback, not for ViewAsset.
Reply MediaReply(std::string body, std::string content_type, bool ranges) {
  Reply r;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  r.ranges = ranges;
  r.headers.emplace_back("Cache-Control", "private, max-age=86400, no-transform");
  return r;
}

// The asset of the path (when the caller may see it) with its bytes.
std::optional<Reply> AssetWithMedia(Impl& d, Call& c, const std::string& permission, Asset& a,
                                    std::shared_ptr<const AssetMedia>& media) {
  {
    // The lock covers just the lookup and the copy of the asset. MediaOf below runs without it, so
    // writers do not wait for the media, and the copy stays usable even if the library changes
    // meanwhile.
    Lock lock(d.lib_mu);
    const Asset* found = nullptr;
    if (auto bad = VisibleAsset(d, c, permission, found)) return bad;
    a = *found;
  }
  auto made = d.MediaOf(a);
  // A failure to provide the bytes is reported as a server error, in contrast to the 400 for an
  // asset the caller may not see.
  if (!made) return ErrorReply(500, made.error().message);
  media = *made;
  return std::nullopt;
}

Reply ViewAsset(Impl& d, Call& c) {
  QueryCheck q(c);
  auto size = q.Enum("size", {"original", "fullsize", "preview", "thumbnail"});
  // Checked for its form only; the value has no effect on what is sent.
  q.Bool("edited");
  if (auto bad = q.Done()) return *bad;
  Asset a;
  std::shared_ptr<const AssetMedia> media;
  if (auto bad = AssetWithMedia(d, c, "asset.view", a, media)) return *bad;
  const std::string kind = size.value_or("thumbnail");
  // Thumbnail is also the default when size is absent.
  if (kind == "thumbnail") return MediaReply(media->thumbnail, "image/webp", false);
  // The original is sent only for images. For a video, size=original falls through to the JPEG
  // preview, as fullsize does for both types.
  if (kind == "original" && a.type == "IMAGE") return MediaReply(media->original, media->original_content_type, false);
  return MediaReply(media->preview, "image/jpeg", false);
}

Reply DownloadAsset(Impl& d, Call& c) {
  QueryCheck q(c);
  q.Bool("edited");
  if (auto bad = q.Done()) return *bad;
  Asset a;
  std::shared_ptr<const AssetMedia> media;
  if (auto bad = AssetWithMedia(d, c, "asset.download", a, media)) return *bad;
  // Ranges are enabled here, so the reply is marked for partial requests, unlike the pictures of
  // ViewAsset.
  Reply r = MediaReply(media->original, media->original_content_type, true);
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + a.original_file_name + "\"");
  return r;
}

Reply PlayAssetVideo(Impl& d, Call& c) {
  Asset a;
  std::shared_ptr<const AssetMedia> media;
  if (auto bad = AssetWithMedia(d, c, "asset.view", a, media)) return *bad;
  // Reads the copy made by AssetWithMedia, so no lock is needed at this point.
  if (a.type != "VIDEO") return ErrorReply(400, "Asset is not a video");
  return MediaReply(media->original, "video/mp4", true);
}

Reply GetFaces(Impl& d, Call& c) {
  QueryCheck q(c);
  // Required, so *id below is filled once Done() has passed.
  auto id = q.Uuid("id", true);
  if (auto bad = q.Done()) return *bad;
  Lock lock(d.lib_mu);
  const Asset* a = d.lib.FindAsset(*id);
  if (!a || !CanSeeAsset(d.lib, *a, c.user->id)) return NoAccess("face.read");
  json out = json::array();
  for (const auto& f : d.lib.faces)
    if (f.asset_id == a->id) out.push_back(FaceDto(d.lib, f));
  return JsonReply(200, out);
}

// --- albums -----------------------------------------------------------------------

Reply GetAllAlbums(Impl& d, Call& c) {
  QueryCheck q(c);
  auto asset_id = q.Uuid("assetId");
  auto id = q.Uuid("id");
  auto owned = q.Bool("isOwned");
  auto shared = q.Bool("isShared");
  if (auto bad = q.Done()) return *bad;
  std::optional<std::string> name;
  // Any text is accepted, so there is nothing to check. The comparison below is exact and respects
  // case, unlike the name search in GetAllPeople.
  if (c.Has("name")) name = c.Get("name");
  Lock lock(d.lib_mu);
  json out = json::array();
  for (const auto& album : d.lib.albums) {
    // Applies to all requests, including those with assetId: an album the caller cannot see is
    // never listed.
    if (!CanSeeAlbum(album, c.user->id)) continue;
    if (asset_id) {
      // The asset filter ignores every other parameter.
      if (std::find(album.asset_ids.begin(), album.asset_ids.end(), *asset_id) == album.asset_ids.end()) continue;
    } else {
      bool mine = album.owner_id == c.user->id;
      // Absent means no restriction. isOwned=false keeps the albums of others that the caller can
      // see.
      if (owned && *owned != mine) continue;
      // An album counts as shared as soon as one user is on its list, whoever the owner is.
      if (shared && *shared != !album.shared_with.empty()) continue;
      if (id && album.id != *id) continue;
      if (name && album.name != *name) continue;
    }
    out.push_back(AlbumDto(d.lib, album, c.user->id));
  }
  return JsonReply(200, out);
}

Reply CreateAlbum(Impl& d, Call& c) {
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  Problems p;
  CheckString(body, "albumName", "", p, true);
  CheckString(body, "description", "", p, false, true);
  CheckUuidList(body, "assetIds", "", p);
  if (body.contains("albumUsers")) {
    if (!body["albumUsers"].is_array()) {
      p.Add("albumUsers must be an array");
    } else {
      for (size_t i = 0; i < body["albumUsers"].size(); ++i) {
        // Gives problems a path with the index of the entry, for example "albumUsers.0".
        std::string at = "albumUsers." + std::to_string(i);
        CheckUuid(body["albumUsers"][i], "userId", at, p, true);
        CheckEnum(body["albumUsers"][i], "role", at, {"editor", "owner", "viewer"}, p, true);
      }
    }
  }
  if (!p.empty()) return InvalidReply(p.items);

  WriteLock lock(d.lib_mu);
  // Built as a local value and added to the library at the end, so the error replies for users
  // further down leave no half-made album behind.
  Album album;
  {
    std::lock_guard rng_lock(d.rng_mu);
    album.id = RandomUuid(d.rng);
  }
  album.owner_id = c.user->id;
  album.name = body["albumName"].get<std::string>();
  if (body.contains("description") && body["description"].is_string()) album.description = body["description"];
  for (const auto& u : body.value("albumUsers", json::array())) {
    std::string user_id = u["userId"];
    if (user_id == c.user->id) return ErrorReply(400, "Cannot share album with owner");
    if (!d.lib.FindUser(user_id)) return ErrorReply(400, "User not found");
    album.shared_with.push_back({user_id, u["role"] == "editor" ? "editor" : "viewer"});
  }
  for (const auto& id : body.value("assetIds", json::array())) {
    const Asset* a = d.lib.FindAsset(id.get<std::string>());
    // Ids that are unknown or not visible to the caller are dropped without an error; the album
    // simply starts with fewer assets.
    if (a && CanSeeAsset(d.lib, *a, c.user->id)) album.asset_ids.push_back(a->id);
  }
  // The first asset that was kept becomes the cover; an album without assets has none.
  if (!album.asset_ids.empty()) album.thumbnail_asset_id = album.asset_ids.front();
  album.created_at = album.updated_at = d.Now();
  d.lib.albums.push_back(album);
  return JsonReply(201, AlbumDto(d.lib, d.lib.albums.back(), c.user->id));
}

// Shared by the album and tag changes, which both expect a list of UUIDs in ids and rely on that
// when they loop over it.
std::optional<Reply> CheckBulkIds(const json& body) {
  Problems p;
  CheckUuidList(body, "ids", "", p, true);
  if (p.empty()) return std::nullopt;
  return InvalidReply(p.items);
}

// A null error means success, and the error member is then missing from the result instead of
// being null.
json BulkResult(const std::string& id, const char* error) {
  json r{{"id", id}, {"success", error == nullptr}};
  if (error) r["error"] = error;
  return r;
}

// True for the owner and for users listed with the role editor; viewers are refused.
bool CanEditAlbum(const Album& album, const std::string& user_id) {
  if (album.owner_id == user_id) return true;
  for (const auto& u : album.shared_with)
    if (u.user_id == user_id && u.role == "editor") return true;
  return false;
}

// Serves both adding and removing. Each id gets its own result in request order, and the reply is
// a 200 even if none of them succeeded; just the checks on the request and the album itself refuse
// the whole call.
Reply ChangeAlbumAssets(Impl& d, Call& c, bool add) {
  if (auto bad = PathUuid(c)) return *bad;
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  if (auto bad = CheckBulkIds(body)) return *bad;
  WriteLock lock(d.lib_mu);
  Album* album = d.lib.FindAlbum(c.params[0]);
  if (!album || !CanEditAlbum(*album, c.user->id)) return NoAccess(add ? "albumAsset.create" : "albumAsset.delete");
  json out = json::array();
  bool changed = false;
  for (const auto& v : body["ids"]) {
    std::string id = v;
    // Searched again for each id, since adding or erasing invalidates earlier iterators. It also
    // settles repeated ids: with A sent twice, the second A is a "duplicate" when adding and
    // "not_found" when removing.
    auto at = std::find(album->asset_ids.begin(), album->asset_ids.end(), id);
    const Asset* a = d.lib.FindAsset(id);
    if (add) {
      if (at != album->asset_ids.end()) {
        out.push_back(BulkResult(id, "duplicate"));
      } else if (!a || !CanSeeAsset(d.lib, *a, c.user->id)) {
        out.push_back(BulkResult(id, "no_permission"));
      } else {
        album->asset_ids.push_back(id);
        changed = true;
        out.push_back(BulkResult(id, nullptr));
      }
    } else {
      if (at == album->asset_ids.end()) {
        out.push_back(BulkResult(id, "not_found"));
      } else if (album->owner_id != c.user->id && (!a || a->owner_id != c.user->id)) {
        // Editors may take out their own assets but not those of others. An id whose asset is no
        // longer in the library has no owner to compare with, so only the album's owner can remove
        // it.
        out.push_back(BulkResult(id, "no_permission"));
      } else {
        album->asset_ids.erase(at);
        changed = true;
        out.push_back(BulkResult(id, nullptr));
      }
    }
  }
  // Keeps the cover consistent: it is empty for an empty album and otherwise one of the album's
  // assets. If A is the cover of A, B and gets removed, B takes its place. Requests without a
  // successful id leave the album's time alone.
  if (changed) {
    album->updated_at = d.Now();
    if (album->asset_ids.empty()) {
      album->thumbnail_asset_id.reset();
    } else if (!album->thumbnail_asset_id ||
               std::find(album->asset_ids.begin(), album->asset_ids.end(), *album->thumbnail_asset_id) ==
                   album->asset_ids.end()) {
      album->thumbnail_asset_id = album->asset_ids.front();
    }
  }
  return JsonReply(200, out);
}

Reply AddAssetsToAlbum(Impl& d, Call& c) { return ChangeAlbumAssets(d, c, true); }
Reply RemoveAssetFromAlbum(Impl& d, Call& c) { return ChangeAlbumAssets(d, c, false); }

// --- people -----------------------------------------------------------------------

// Assets that count for a person: not in the trash, not hidden or locked.
int PersonAssets(const Library& lib, const std::string& person_id) {
  // A set, so that an asset showing the same person in several faces counts once.
  std::set<std::string> assets;
  for (const auto& f : lib.faces) {
    if (f.person_id != person_id) continue;
    const Asset* a = lib.FindAsset(f.asset_id);
    if (a && !a->IsTrashed() && (a->visibility == "timeline" || a->visibility == "archive")) assets.insert(a->id);
  }
  return static_cast<int>(assets.size());
}

Reply GetAllPeople(Impl& d, Call& c) {
  QueryCheck q(c);
  // These are checked for their form, but their values do not influence the list.
  for (const char* key : {"closestAssetId", "closestPersonId", "sharedById", "sharedWithId"}) q.Uuid(key);
  auto favorite = q.Bool("isFavorite");
  auto hidden = q.Bool("isHidden");
  auto with_hidden = q.Bool("withHidden");
  auto page = q.Int("page", 1, 1000000);
  auto size = q.Int("size", 1, 1000);
  if (auto bad = q.Done()) return *bad;
  std::string name = utils::ToLower(c.Get("name"));
  Lock lock(d.lib_mu);
  std::vector<std::pair<const Person*, int>> listed;
  int total = 0, hidden_count = 0;
  for (const auto& p : d.lib.people) {
    if (p.owner_id != c.user->id) continue;
    // Counted ahead of the filters, so total and hidden describe all people of the caller and not
    // just those listed.
    ++total;
    if (p.is_hidden) ++hidden_count;
    // A given isHidden decides alone and makes withHidden irrelevant. Without it, hidden people
    // appear only with withHidden=true.
    if (hidden ? p.is_hidden != *hidden : (p.is_hidden && !with_hidden.value_or(false))) continue;
    if (favorite && p.is_favorite != *favorite) continue;
    // Finds the text anywhere in the name, ignoring case. An empty search text filters nothing.
    if (!name.empty() && utils::ToLower(p.name).find(name) == std::string::npos) continue;
    // The number of assets is computed once per person here, because each count scans all faces
    // and the sort compares the same person many times.
    listed.emplace_back(&p, PersonAssets(d.lib, p.id));
  }
  // Hidden last, favourites first, named before unnamed, then by number of assets.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) {
    const Person &a = *x.first, &b = *y.first;
    // Each test decides only where the two sides differ, and otherwise leaves it to the next one.
    // Changing their order changes the ranking.
    if (a.is_hidden != b.is_hidden) return !a.is_hidden;
    if (a.is_favorite != b.is_favorite) return a.is_favorite;
    if (a.name.empty() != b.name.empty()) return !a.name.empty();
    if (x.second != y.second) return x.second > y.second;
    return a.name < b.name;
  });
  size_t per_page = static_cast<size_t>(size.value_or(d.options.people_page_size));
  // Pages count from 1, and the check above rules out 0, so the unsigned subtraction cannot wrap.
  // Page 3 with 50 per page starts at 100.
  size_t first = (static_cast<size_t>(page.value_or(1)) - 1) * per_page;
  json people = json::array();
  for (size_t i = first; i < first + per_page && i < listed.size(); ++i) people.push_back(PersonDto(*listed[i].first));
  // For an endless call the flag stays true, but pages beyond the list are empty; nothing starts
  // over as in SearchMetadata.
  bool more = first + per_page < listed.size() || c.endless;
  return JsonReply(200, {{"hasNextPage", more}, {"hidden", hidden_count}, {"people", people}, {"total", total}});
}

Reply GetPersonStatistics(Impl& d, Call& c) {
  if (auto bad = PathUuid(c)) return *bad;
  Lock lock(d.lib_mu);
  const Person* p = d.lib.FindPerson(c.params[0]);
  // People belong to a single user, so ownership is the whole test.
  if (!p || p->owner_id != c.user->id) return NoAccess("person.read");
  return JsonReply(200, {{"assets", PersonAssets(d.lib, p->id)}});
}

// --- tags -------------------------------------------------------------------------

Reply GetAllTags(Impl& d, Call& c) {
  Lock lock(d.lib_mu);
  std::vector<const Tag*> tags;
  for (const auto& t : d.lib.tags)
    if (t.owner_id == c.user->id) tags.push_back(&t);
  // Sorts pointers, which leaves the library itself unchanged under a shared lock. Ordering by the
  // full value puts a parent before its children, as "a" comes before "a/b".
  std::stable_sort(tags.begin(), tags.end(), [](const Tag* a, const Tag* b) { return a->value < b->value; });
  json out = json::array();
  for (const Tag* t : tags) out.push_back(TagDto(*t));
  return JsonReply(200, out);
}

// The tag of this value, created with its parents when missing.
const Tag& UpsertTag(Impl& d, const std::string& owner, const std::string& value) {
  // The caller must hold lib_mu for writing, as tags may be added. Tags are told apart by owner
  // and full value, so two users can each have the same value.
  for (const auto& t : d.lib.tags)
    if (t.owner_id == owner && t.value == value) return t;
  std::optional<std::string> parent;
  auto slash = value.rfind('/');
  // Recursion creates missing ancestors first: "a/b/c" asks for "a/b", which asks for "a", and the
  // tags are then added from the top down. Only the id is kept, as a copy, so it does not depend
  // on the returned reference once more tags are added.
  if (slash != std::string::npos) parent = UpsertTag(d, owner, value.substr(0, slash)).id;
  Tag t;
  {
    std::lock_guard rng_lock(d.rng_mu);
    t.id = RandomUuid(d.rng);
  }
  t.owner_id = owner;
  t.value = value;
  // The name is the last part of the value: "c" for "a/b/c", or the whole value for a tag without
  // a parent.
  t.name = slash == std::string::npos ? value : value.substr(slash + 1);
  t.parent_id = parent;
  t.created_at = t.updated_at = d.Now();
  d.lib.tags.push_back(t);
  // Use the reference before adding another tag; UpsertTags turns it into its DTO at once.
  return d.lib.tags.back();
}

Reply UpsertTags(Impl& d, Call& c) {
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  Problems p;
  if (!body.contains("tags")) {
    p.Add("tags should not be empty");
  } else if (!body["tags"].is_array()) {
    p.Add("tags must be an array");
  } else {
    for (const auto& t : body["tags"])
      if (!t.is_string()) p.Add("each value in tags must be a string");
  }
  if (!p.empty()) return InvalidReply(p.items);
  WriteLock lock(d.lib_mu);
  json out = json::array();
  for (const auto& t : body["tags"]) {
    // Slashes at both ends are removed, so "/a/b/" becomes "a/b". Left in place, a leading slash
    // would make UpsertTag create a parent with an empty value.
    std::string value = t.get<std::string>();
    while (!value.empty() && value.front() == '/') value.erase(value.begin());
    while (!value.empty() && value.back() == '/') value.pop_back();
    // A value made of slashes alone is skipped, so the reply can hold fewer tags than the request.
    if (value.empty()) continue;
    out.push_back(TagDto(UpsertTag(d, c.user->id, value)));
  }
  return JsonReply(200, out);
}

Reply ChangeTagAssets(Impl& d, Call& c, bool add) {
  if (auto bad = PathUuid(c)) return *bad;
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  if (auto bad = CheckBulkIds(body)) return *bad;
  WriteLock lock(d.lib_mu);
  const Tag* tag = d.lib.FindTag(c.params[0]);
  // The tag must belong to the caller, and further down each asset must as well; seeing an asset
  // through a shared album is not enough to tag it.
  if (!tag || tag->owner_id != c.user->id) return NoAccess("tag.asset");
  json out = json::array();
  for (const auto& v : body["ids"]) {
    std::string id = v;
    Asset* a = d.lib.FindAsset(id);
    if (!a || a->owner_id != c.user->id) {
      out.push_back(BulkResult(id, "no_permission"));
      continue;
    }
    // The link is stored on the asset and not on the tag, so it is the asset whose list and update
    // time change. An id repeated in the request is handled as in ChangeAlbumAssets.
    auto at = std::find(a->tag_ids.begin(), a->tag_ids.end(), tag->id);
    if (add && at != a->tag_ids.end()) {
      out.push_back(BulkResult(id, "duplicate"));
    } else if (!add && at == a->tag_ids.end()) {
      out.push_back(BulkResult(id, "not_found"));
    } else {
      if (add) {
        a->tag_ids.push_back(tag->id);
      } else {
        // The iterator is still valid, as nothing has touched the list since the search above.
        a->tag_ids.erase(at);
      }
      a->updated_at = d.Now();
      out.push_back(BulkResult(id, nullptr));
    }
  }
  return JsonReply(200, out);
}

Reply TagAssets(Impl& d, Call& c) { return ChangeTagAssets(d, c, true); }
Reply UntagAssets(Impl& d, Call& c) { return ChangeTagAssets(d, c, false); }

// --- memories ---------------------------------------------------------------------

Reply SearchMemories(Impl& d, Call& c) {
  QueryCheck q(c);
  std::optional<std::string> day;
  if (c.Has("for")) {
    day = c.Get("for");
    // The date is only validated here; the comparison with show_date below is between texts.
    if (!ParseDay(*day)) q.p.Add("for must be a valid date (YYYY-MM-DD)");
  }
  auto id = q.Uuid("id");
  auto saved = q.Bool("isSaved");
  // This and the next parameter are checked for their form and then ignored.
  q.Bool("isTrashed");
  q.Bool("isUpcoming");
  auto order = q.Enum("order", {"asc", "desc", "random"});
  auto page = q.Int("page", 1, 1000000);
  auto size = q.Int("size", 1, 1000000);
  auto type = q.Enum("type", {"on_this_day", "birthday"});
  if (auto bad = q.Done()) return *bad;
  Lock lock(d.lib_mu);
  std::vector<const Memory*> found;
  for (const auto& m : d.lib.memories) {
    if (m.owner_id != c.user->id) continue;
    if (day && m.show_date != *day) continue;
    if (id && m.id != *id) continue;
    if (saved && m.is_saved != *saved) continue;
    if (type && m.type != *type) continue;
    found.push_back(&m);
  }
  // An absent order differs from both "random" and "asc", so it ends up as newest first.
  if (order == std::optional<std::string>("random")) {
    std::lock_guard rng_lock(d.rng_mu);
    std::shuffle(found.begin(), found.end(), d.rng);
  } else {
    bool asc = order == std::optional<std::string>("asc");
    std::stable_sort(found.begin(), found.end(), [asc](const Memory* a, const Memory* b) {
      // Compares by creation time and, where that is equal, by the time of the memory.
      auto ka = std::make_pair(a->created_at, a->memory_at), kb = std::make_pair(b->created_at, b->memory_at);
      return asc ? ka < kb : ka > kb;
    });
  }
  // Without a size everything found goes on one page, and page 2 then starts at the end of the
  // list and is empty.
  size_t per_page = size ? static_cast<size_t>(*size) : found.size();
  size_t first = (static_cast<size_t>(page.value_or(1)) - 1) * per_page;
  json out = json::array();
  for (size_t i = first; i < found.size() && i < first + per_page; ++i) out.push_back(MemoryDto(d.lib, *found[i]));
  return JsonReply(200, out);
}

// --- login ------------------------------------------------------------------------

Reply Login(Impl& d, Call& c) {
  json body;
  if (auto bad = ReadBody(c, body)) return *bad;
  Problems p;
  CheckString(body, "email", "", p, true);
  // get<std::string>() throws on other types, so the search for '@' waits until the member is
  // known to be a string; a wrong type is left to CheckString.
  if (body.contains("email") && body["email"].is_string() &&
      body["email"].get<std::string>().find('@') == std::string::npos)
    p.Add("email must be an email");
  CheckString(body, "password", "", p, true);
  if (!p.empty()) return InvalidReply(p.items);
  // Held to the end, since user points into the library and is read again for the reply.
  Lock lock(d.lib_mu);
  const User* user = nullptr;
  for (const auto& u : d.lib.users)
    if (utils::ToLower(u.email) == utils::ToLower(body["email"].get<std::string>()) && u.password == body["password"]) user = &u;
  // One message for an unknown email and for a wrong password. The email is compared without
  // regard to case, the password exactly.
  if (!user) return ErrorReply(401, "Incorrect email or password");
  std::string token;
  {
    std::lock_guard rng_lock(d.rng_mu);
    token = RandomBase64(d.rng, 32);
  }
  // Moves the token to the URL variant of Base64, for example "a+b/" to "a-b_". This must happen
  // before the token is stored, or the stored key would differ from what the client receives.
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  {
    // Tokens are guarded by misc_mu, which is taken while lib_mu is held. The generator's lock has
    // been released by then.
    std::lock_guard misc_lock(d.misc_mu);
    d.tokens[token] = user->id;
  }
  return JsonReply(201, {{"accessToken", token},
                         {"isAdmin", user->is_admin},
                         {"isOnboarded", true},
                         {"name", user->name},
                         {"profileImagePath", ""},
                         {"shouldChangePassword", false},
                         {"userEmail", user->email},
                         {"userId", user->id}});
}

// Does no test of its own. Its route keeps auth at the default of true, unlike those of login,
// ping and version.
Reply ValidateAccessToken(Impl&, Call&) { return JsonReply(200, {{"authStatus", true}}); }

// The path is part of a regular expression, so special characters in it act as such. The anchors
// make the pattern cover the whole path: without the end anchor, "/albums" could also be found in
// "/albums/x/assets". Pass false for auth on routes that must work before login.
Route R(const char* method, const std::string& path, const char* id, const char* permission, Handler h,
        bool auth = true) {
  return Route{method, std::regex("^/api" + path + "$"), id, auth, permission, h};
}

}  // namespace

// Compiles all patterns anew on each call, so keep the result instead of calling it per request. A
// new handler becomes reachable by an entry here, whose permission text is empty where no
// particular permission applies.
std::vector<Route> MakeRoutes() {
  // Literal paths before those with parameters: /assets/statistics is not an asset id.
  return {
      R("GET", "/server/ping", "pingServer", "", PingServer, false),
      R("GET", "/server/version", "getServerVersion", "", GetServerVersion, false),
      R("GET", "/server/about", "getAboutInfo", "server.about", GetAboutInfo),
      R("GET", "/assets/statistics", "getAssetStatistics", "asset.statistics", GetAssetStatistics),
      R("GET", "/users/me", "getMyUser", "user.read", GetMyUser),
      R("POST", "/search/random", "searchRandom", "asset.read", SearchRandom),
      R("POST", "/search/metadata", "searchAssets", "asset.read", SearchMetadata),
      R("GET", "/assets/" + kUuid, "getAssetInfo", "asset.read", GetAssetInfo),
      R("PUT", "/assets/" + kUuid, "updateAsset", "asset.update", UpdateAsset),
      R("GET", "/assets/" + kUuid + "/thumbnail", "viewAsset", "asset.view", ViewAsset),
      R("GET", "/assets/" + kUuid + "/original", "downloadAsset", "asset.download", DownloadAsset),
      R("GET", "/assets/" + kUuid + "/video/playback", "playAssetVideo", "asset.view", PlayAssetVideo),
      R("GET", "/faces", "getFaces", "face.read", GetFaces),
      R("GET", "/albums", "getAllAlbums", "album.read", GetAllAlbums),
      R("POST", "/albums", "createAlbum", "album.create", CreateAlbum),
      R("PUT", "/albums/" + kUuid + "/assets", "addAssetsToAlbum", "albumAsset.create", AddAssetsToAlbum),
      R("DELETE", "/albums/" + kUuid + "/assets", "removeAssetFromAlbum", "albumAsset.delete", RemoveAssetFromAlbum),
      R("GET", "/people", "getAllPeople", "person.read", GetAllPeople),
      R("GET", "/people/" + kUuid + "/statistics", "getPersonStatistics", "person.statistics", GetPersonStatistics),
      R("GET", "/tags", "getAllTags", "tag.read", GetAllTags),
      R("PUT", "/tags", "upsertTags", "tag.create", UpsertTags),
      R("PUT", "/tags/" + kUuid + "/assets", "tagAssets", "tag.asset", TagAssets),
      R("DELETE", "/tags/" + kUuid + "/assets", "untagAssets", "tag.asset", UntagAssets),
      R("GET", "/memories", "searchMemories", "memory.read", SearchMemories),
      R("POST", "/auth/login", "login", "", Login, false),
      R("POST", "/auth/validateToken", "validateAccessToken", "", ValidateAccessToken),
  };
}

}  // namespace tavlo::doubles
