/*
 * Checks JSON search filters and applies them to the assets of a library held in memory.
 * CheckSearchFilter reports what is malformed; SearchAssets limits the assets to those in the
 * user's reach, builds a SearchIndex once and lets MatchesFilter decide on each remaining asset.
 * The evaluation reads filter values without checking their types, so a filter has to pass the
 * check first. The member table and the branches of MatchMember have to name the same members.
 * Results point into the library and hold only while its asset list is unchanged.
 */
#include "search.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>

#include "times.hpp"
#include "utils/text.hpp"

namespace tavlo::doubles {

const std::vector<std::string> kAssetTypes = {"IMAGE", "VIDEO", "AUDIO", "OTHER"};
const std::vector<std::string> kVisibilities = {"archive", "timeline", "hidden", "locked"};

namespace {

using json = nlohmann::json;

// Says which operators a member takes and what values they accept. The kinds ending in Null also
// allow null for "eq" and "ne"; Pattern allows it as well.
enum class Kind { Ids, Str, StrNull, Pattern, Date, DateNull, Num, NumNull, Bool, Id, IdNull, Similar, Type, Vis, Or };

// Built on first use. A name added here needs a branch in MatchMember too; without one it falls
// through to the boolean members there.
const std::map<std::string, Kind>& Members() {
  static const std::map<std::string, Kind> members = {
      {"albumIds", Kind::Ids},        {"checksum", Kind::Str},          {"city", Kind::StrNull},
      {"country", Kind::StrNull},     {"createdAt", Kind::Date},        {"description", Kind::Pattern},
      {"encodedVideoPath", Kind::Str}, {"fileSizeInBytes", Kind::Num},   {"hasAlbums", Kind::Bool},
      {"hasPeople", Kind::Bool},      {"hasTags", Kind::Bool},          {"id", Kind::Id},
      {"isEncoded", Kind::Bool},      {"isFavorite", Kind::Bool},       {"isMotion", Kind::Bool},
      {"isOffline", Kind::Bool},      {"lensModel", Kind::StrNull},     {"libraryId", Kind::IdNull},
      {"make", Kind::StrNull},        {"model", Kind::StrNull},         {"ocr", Kind::Similar},
      {"or", Kind::Or},               {"originalFileName", Kind::Pattern}, {"originalPath", Kind::Pattern},
      {"personIds", Kind::Ids},       {"rating", Kind::NumNull},        {"state", Kind::StrNull},
      {"tagIds", Kind::Ids},          {"takenAt", Kind::Date},          {"trashedAt", Kind::DateNull},
      {"type", Kind::Type},           {"updatedAt", Kind::Date},        {"visibility", Kind::Vis},
  };
  return members;
}

// Gives the dotted names used in the messages: "filter" and "city" become "filter.city", and an
// empty path leaves the key alone.
std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// An absent list is fine, an empty one is a problem. Of several bad items only the first leads to
// a message.
void CheckList(const json& f, const std::string& key, const std::string& path, Problems& p,
               const std::function<bool(const json&)>& item_ok, const std::string& item_text) {
  auto it = f.find(key);
  if (it == f.end()) return;
  std::string name = Join(path, key);
  if (!it->is_array()) return p.Add(name + " must be an array");
  if (it->empty()) p.Add(name + " must contain at least 1 elements");
  for (const auto& v : *it)
    if (!item_ok(v)) return p.Add("each value in " + name + " must be " + item_text);
}

bool IsTime(const json& v) { return v.is_string() && ParseTime(v.get<std::string>()).has_value(); }

// Absence is accepted whatever `nullable` says; the flag only excuses an explicit null.
void CheckScalar(const json& f, const std::string& key, const std::string& path, Problems& p, bool nullable,
                 const std::function<bool(const json&)>& ok, const std::string& text) {
  auto it = f.find(key);
  if (it == f.end() || (nullable && it->is_null())) return;
  if (!ok(*it)) p.Add(Join(path, key) + " must be " + text);
}

void CheckMember(Kind kind, const json& f, const std::string& path, Problems& p) {
  // An "or" holds a list of filters rather than operators, and CheckSearchFilter goes through it
  // itself.
  if (kind == Kind::Or) return;
  if (!f.is_object()) return p.Add(path + " must be an object");
  auto is_string = [](const json& v) { return v.is_string(); };
  auto is_number = [](const json& v) { return v.is_number(); };
  auto is_uuid = [](const json& v) { return v.is_string() && IsUuidV4(v.get<std::string>()); };
  // The inner lambda keeps a reference to the list. That works because the lists passed in are
  // constants of the namespace and outlive it.
  auto one_of = [](const std::vector<std::string>& allowed) {
    return [&allowed](const json& v) {
      return v.is_string() && std::find(allowed.begin(), allowed.end(), v.get<std::string>()) != allowed.end();
    };
  };
  switch (kind) {
    case Kind::Ids:
      for (const char* key : {"all", "any", "none"}) CheckList(f, key, path, p, is_uuid, "a UUID");
      break;
    case Kind::Str:
    case Kind::StrNull:
      for (const char* key : {"eq", "ne"}) CheckScalar(f, key, path, p, kind == Kind::StrNull, is_string, "a string");
      for (const char* key : {"in", "notIn"}) CheckList(f, key, path, p, is_string, "a string");
      break;
    case Kind::Pattern:
      for (const char* key : {"eq", "ne"}) CheckScalar(f, key, path, p, true, is_string, "a string");
      for (const char* key : {"in", "notIn"}) CheckList(f, key, path, p, is_string, "a string");
      // These operators need some text: an empty startsWith, for one, would match each name and
      // restrict nothing.
      for (const char* key : {"endsWith", "like", "notLike", "startsWith"})
        CheckScalar(f, key, path, p, false, [](const json& v) { return v.is_string() && !v.get<std::string>().empty(); },
                    "a string of at least 1 character");
      break;
    case Kind::Date:
    case Kind::DateNull:
      // A range has no meaning for null, so only "eq" and "ne" can accept it, and those only for a
      // date that may be missing.
      for (const char* key : {"gt", "gte", "lt", "lte"})
        CheckScalar(f, key, path, p, false, IsTime, "a valid ISO 8601 date string");
      for (const char* key : {"eq", "ne"})
        CheckScalar(f, key, path, p, kind == Kind::DateNull, IsTime, "a valid ISO 8601 date string");
      break;
    case Kind::Num:
    case Kind::NumNull:
      for (const char* key : {"gt", "gte", "lt", "lte"}) CheckScalar(f, key, path, p, false, is_number, "a number");
      for (const char* key : {"eq", "ne"}) CheckScalar(f, key, path, p, kind == Kind::NumNull, is_number, "a number");
      for (const char* key : {"in", "notIn"}) CheckList(f, key, path, p, is_number, "a number");
      break;
    case Kind::Bool:
      // "eq" is required because MatchMember reads a missing one as false: an empty isFavorite
      // condition would select the assets that are not favourites.
      if (!f.contains("eq")) p.Add(Join(path, "eq") + " should not be empty");
      CheckScalar(f, "eq", path, p, false, [](const json& v) { return v.is_boolean(); }, "a boolean value");
      break;
    case Kind::Id:
    case Kind::IdNull:
      for (const char* key : {"eq", "ne"}) CheckScalar(f, key, path, p, kind == Kind::IdNull, is_uuid, "a UUID");
      break;
    case Kind::Similar:
      if (!f.contains("matches")) p.Add(Join(path, "matches") + " should not be empty");
      CheckScalar(f, "matches", path, p, false, [](const json& v) { return v.is_string() && !v.get<std::string>().empty(); },
                  "a string of at least 1 character");
      break;
    case Kind::Type:
    case Kind::Vis: {
      const auto& allowed = kind == Kind::Type ? kAssetTypes : kVisibilities;
      for (const char* key : {"eq", "ne"}) CheckScalar(f, key, path, p, false, one_of(allowed), "a valid enum value");
      for (const char* key : {"in", "notIn"}) CheckList(f, key, path, p, one_of(allowed), "a valid enum value");
      break;
    }
    case Kind::Or: break;
  }
}

// --- evaluation --------------------------------------------------------

// SQL LIKE without regard to case: % any run, _ one character.
bool Like(const std::string& text, const std::string& pattern) {
  std::string t = utils::ToLower(text), pat = utils::ToLower(pattern);
  // go(i, j) tells whether the text from i on matches the pattern from j on. For "abc" and "a%c",
  // the % first tries to stand for nothing, fails on "b" against "c", then takes "b" and matches.
  std::function<bool(size_t, size_t)> go = [&](size_t i, size_t j) -> bool {
    if (j == pat.size()) return i == t.size();
    if (pat[j] == '%') {
      // Runs up to and including the end of the text, so that a trailing % can match nothing.
      for (size_t k = i; k <= t.size(); ++k)
        if (go(k, j + 1)) return true;
      return false;
    }
    if (i == t.size()) return false;
    return (pat[j] == '_' || pat[j] == t[i]) && go(i + 1, j + 1);
  };
  return go(0, 0);
}

// Comparisons follow SQL: a null field meets only "eq": null and "ne": null.
bool MatchScalar(const json& f, const std::optional<json>& field,
                 const std::function<int(const json&, const json&)>& compare) {
  // All operators of a member must hold, so "gte" and "lt" together form a range. A member without
  // operators matches.
  for (const auto& [op, v] : f.items()) {
    if (op == "eq" || op == "ne") {
      if (v.is_null()) {
        // "eq": null passes only when the field is missing, "ne": null only when it is present.
        if ((op == "eq") != !field.has_value()) return false;
        continue;
      }
      // "ne": "Paris" therefore does not find an asset without a city; the comparison with a
      // missing value fails in both directions.
      if (!field) return false;
      bool equal = compare(*field, v) == 0;
      if ((op == "eq") != equal) return false;
    } else if (op == "in" || op == "notIn") {
      // The same holds for lists: "notIn" leaves out assets whose field is missing.
      if (!field) return false;
      bool found = false;
      for (const auto& item : v) found = found || compare(*field, item) == 0;
      if ((op == "in") != found) return false;
    } else if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
      if (!field) return false;
      int c = compare(*field, v);
      if ((op == "gt" && !(c > 0)) || (op == "gte" && !(c >= 0)) || (op == "lt" && !(c < 0)) ||
          (op == "lte" && !(c <= 0)))
        return false;
    } else if (op == "like" || op == "notLike" || op == "startsWith" || op == "endsWith") {
      if (!field) return false;
      std::string text = field->get<std::string>(), pat = v.get<std::string>();
      // endsWith compares lengths first, because the subtraction would wrap round for a pattern
      // longer than the text. "a.JPG" with ".jpg" compares from position 5 - 4 = 1. Both "like"
      // and "notLike" go to Like.
      bool hit = op == "startsWith"  ? utils::ToLower(text).rfind(utils::ToLower(pat), 0) == 0
                 : op == "endsWith" ? utils::ToLower(text).size() >= pat.size() &&
                                          utils::ToLower(text).compare(text.size() - pat.size(), pat.size(), utils::ToLower(pat)) == 0
                                    : Like(text, pat);
      // A hit fails "notLike"; a miss fails the other three.
      if ((op == "notLike") == hit) return false;
    }
  }
  return true;
}

// Compares byte by byte with regard to case, unlike the pattern operators.
int CompareStrings(const json& a, const json& b) { return a.get<std::string>().compare(b.get<std::string>()); }
int CompareNumbers(const json& a, const json& b) {
  // Compared as doubles, so a stored 4 equals a 4.0 in the filter.
  double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : x > y ? 1 : 0;
}
int CompareTimes(const json& a, const json& b) {
  auto x = ParseTime(a.get<std::string>()), y = ParseTime(b.get<std::string>());
  // Not 0, so a time that cannot be read equals nothing. Values from a checked filter have already
  // passed IsTime.
  if (!x || !y) return -2;
  return *x < *y ? -1 : *x > *y ? 1 : 0;
}

// Turns an optional field into the form MatchScalar expects, where no value plays the part of
// SQL's null.
std::optional<json> Str(const std::optional<std::string>& s) { return s ? std::optional<json>(*s) : std::nullopt; }
// Formatted as text because CompareTimes parses both sides; it is the instants that are compared,
// not their spelling.
std::optional<json> Time(const std::optional<Millis>& t) {
  return t ? std::optional<json>(FormatTime(*t)) : std::nullopt;
}

// The lists given must all hold. An asset in A and B passes all: [A], any: [B, C] and none: [C]
// together; with none: [B] it would fail.
bool MatchIds(const json& f, const std::set<std::string>& have) {
  if (auto it = f.find("all"); it != f.end())
    for (const auto& id : *it)
      if (!have.count(id.get<std::string>())) return false;
  if (auto it = f.find("any"); it != f.end()) {
    bool any = false;
    for (const auto& id : *it) any = any || have.count(id.get<std::string>());
    if (!any) return false;
  }
  if (auto it = f.find("none"); it != f.end())
    for (const auto& id : *it)
      if (have.count(id.get<std::string>())) return false;
  return true;
}

// Members with operators return from their own branch. Only the boolean ones get as far as `want`,
// which is why that is read so late.
bool MatchMember(const std::string& key, const json& f, const SearchIndex& index, const Asset& a) {
  const Exif& e = a.exif;
  if (key == "albumIds") return MatchIds(f, index.AlbumsOf(a.id));
  if (key == "personIds") return MatchIds(f, index.PeopleOf(a.id));
  if (key == "tagIds") return MatchIds(f, index.TagsOf(a.id));
  if (key == "checksum") return MatchScalar(f, json(a.checksum), CompareStrings);
  // Derived, not stored: a video gets a path made from its id.
  if (key == "encodedVideoPath")
    return MatchScalar(f, json(a.type == "VIDEO" ? "/data/encoded-video/" + a.id + ".mp4" : ""), CompareStrings);
  if (key == "city") return MatchScalar(f, Str(e.city), CompareStrings);
  if (key == "country") return MatchScalar(f, Str(e.country), CompareStrings);
  if (key == "state") return MatchScalar(f, Str(e.state), CompareStrings);
  if (key == "make") return MatchScalar(f, Str(e.make), CompareStrings);
  if (key == "model") return MatchScalar(f, Str(e.model), CompareStrings);
  if (key == "lensModel") return MatchScalar(f, Str(e.lens_model), CompareStrings);
  if (key == "description") return MatchScalar(f, Str(e.description), CompareStrings);
  if (key == "originalFileName") return MatchScalar(f, json(a.original_file_name), CompareStrings);
  if (key == "originalPath") return MatchScalar(f, json(a.original_path), CompareStrings);
  // The time of the file counts as the time the picture was taken, while createdAt is the time of
  // the library's own record.
  if (key == "takenAt") return MatchScalar(f, json(FormatTime(a.file_created_at)), CompareTimes);
  if (key == "createdAt") return MatchScalar(f, json(FormatTime(a.created_at)), CompareTimes);
  if (key == "updatedAt") return MatchScalar(f, json(FormatTime(a.updated_at)), CompareTimes);
  if (key == "trashedAt") return MatchScalar(f, Time(a.trashed_at), CompareTimes);
  if (key == "fileSizeInBytes")
    return MatchScalar(f, e.file_size ? std::optional<json>(*e.file_size) : std::nullopt, CompareNumbers);
  if (key == "rating") return MatchScalar(f, e.rating ? std::optional<json>(*e.rating) : std::nullopt, CompareNumbers);
  if (key == "id") return MatchScalar(f, json(a.id), CompareStrings);
  // No asset belongs to an external library here, so the field is null for each: "eq": null
  // matches, and a comparison with an id fails, "ne" included.
  if (key == "libraryId") return MatchScalar(f, std::nullopt, CompareStrings);
  if (key == "type") return MatchScalar(f, json(a.type), CompareStrings);
  if (key == "visibility") return MatchScalar(f, json(a.visibility), CompareStrings);
  if (key == "ocr") return false;  // the library holds no recognised text
  bool want = f.value("eq", false);
  if (key == "isFavorite") return a.is_favorite == want;
  if (key == "isOffline") return a.is_offline == want;
  if (key == "isMotion") return a.live_photo_video_id.has_value() == want;
  // Every video counts as encoded, in step with encodedVideoPath above.
  if (key == "isEncoded") return (a.type == "VIDEO") == want;
  // The ! applies before the ==: "is not empty" is compared with the wanted value.
  if (key == "hasAlbums") return !index.AlbumsOf(a.id).empty() == want;
  if (key == "hasPeople") return !index.PeopleOf(a.id).empty() == want;
  if (key == "hasTags") return !index.TagsOf(a.id).empty() == want;
  return true;
}

}  // namespace

// Outside callers check a whole filter with `branch` false; the recursion sets it. Inside a branch
// another "or" is reported as an unknown property, so the nesting ends after one level.
void CheckSearchFilter(const json& filter, const std::string& path, Problems& p, bool branch) {
  if (!filter.is_object()) return p.Add(path + " must be an object");
  for (const auto& [key, value] : filter.items()) {
    auto it = Members().find(key);
    if (it == Members().end() || (branch && it->second == Kind::Or)) {
      p.Add("property " + Join(path, key) + " should not exist");
      continue;
    }
    if (it->second == Kind::Or) {
      if (!value.is_array()) {
        p.Add(Join(path, key) + " must be an array");
        continue;
      }
      if (value.empty()) p.Add(Join(path, key) + " must contain at least 1 elements");
      // The index becomes part of the path: a bad city in the first branch is reported under
      // "filter.or.0.city" when the path is "filter".
      for (size_t i = 0; i < value.size(); ++i)
        CheckSearchFilter(value[i], Join(path, key) + "." + std::to_string(i), p, true);
      continue;
    }
    CheckMember(it->second, value, Join(path, key), p);
  }
}

// Collects the ids once, so that matching an asset takes a lookup instead of a pass over all
// albums and faces. Changes made to the library afterwards do not show in the sets.
SearchIndex::SearchIndex(const Library& lib) : lib_(lib) {
  for (const auto& album : lib.albums)
    for (const auto& id : album.asset_ids) albums_[id].insert(album.id);
  // A face not assigned to a person does not count towards hasPeople or personIds.
  for (const auto& f : lib.faces)
    if (f.person_id) people_[f.asset_id].insert(*f.person_id);
  for (const auto& a : lib.assets) {
    for (const auto& tag_id : a.tag_ids) {
      // An asset also carries the ancestors of its tags: tagged "Paris" under "France", it is
      // found by either. When a tag is already in the set, its ancestors are too, so the climb
      // stops; that also ends a circle of parents.
      for (const Tag* t = lib.FindTag(tag_id); t; t = t->parent_id ? lib.FindTag(*t->parent_id) : nullptr) {
        if (!tags_[a.id].insert(t->id).second) break;
      }
    }
  }
}

const std::set<std::string>& SearchIndex::AlbumsOf(const std::string& id) const {
  // Assets without an entry share one empty set, so a lookup adds nothing to the map. The
  // reference is valid as long as the index lives.
  auto it = albums_.find(id);
  return it == albums_.end() ? none_ : it->second;
}
const std::set<std::string>& SearchIndex::PeopleOf(const std::string& id) const {
  auto it = people_.find(id);
  return it == people_.end() ? none_ : it->second;
}
const std::set<std::string>& SearchIndex::TagsOf(const std::string& id) const {
  auto it = tags_.find(id);
  return it == tags_.end() ? none_ : it->second;
}

// The members must all match, so an empty filter matches each asset. An "or" needs one matching
// branch and stands beside the other members: a type next to it has to hold as well.
bool MatchesFilter(const json& filter, const SearchIndex& index, const Asset& a) {
  for (const auto& [key, value] : filter.items()) {
    if (key == "or") {
      bool any = false;
      for (const auto& branch : value) any = any || MatchesFilter(branch, index, a);
      if (!any) return false;
    } else if (!MatchMember(key, value, index, a)) {
      return false;
    }
  }
  return true;
}

bool CanSeeAlbum(const Album& album, const std::string& user_id) {
  if (album.owner_id == user_id) return true;
  for (const auto& u : album.shared_with)
    if (u.user_id == user_id) return true;
  return false;
}

// Access comes from owning the asset, from a partner who shares with the user, or from an album
// the user can see. The partner's in_timeline flag plays no part here, only in SearchAssets.
bool CanSeeAsset(const Library& lib, const Asset& a, const std::string& user_id) {
  if (a.owner_id == user_id) return true;
  for (const auto& p : lib.partners)
    if (p.sharer_id == a.owner_id && p.receiver_id == user_id) return true;
  for (const auto& album : lib.albums)
    if (CanSeeAlbum(album, user_id) && std::find(album.asset_ids.begin(), album.asset_ids.end(), a.id) != album.asset_ids.end())
      return true;
  return false;
}

std::vector<const Asset*> SearchAssets(const Library& lib, const std::string& user_id, const json& filter) {
  std::set<std::string> owners{user_id};
  // A partner's assets join the search only when the user shows them in the timeline.
  for (const auto& p : lib.partners)
    if (p.receiver_id == user_id && p.in_timeline) owners.insert(p.sharer_id);
  std::set<std::string> named_albums;
  if (auto it = filter.find("albumIds"); it != filter.end()) {
    // Only albums asked for by "all" or "any" can widen the search; "none" merely excludes. An
    // albumIds inside an "or" branch is not considered here and so does not widen it.
    for (const char* key : {"all", "any"})
      if (auto list = it->find(key); list != it->end())
        for (const auto& id : *list) named_albums.insert(id.get<std::string>());
  }
  std::set<std::string> album_assets;
  // A named album the user cannot see adds nothing, so its id alone gives no access. A visible one
  // brings in the assets of its other contributors too.
  for (const auto& album : lib.albums)
    if (named_albums.count(album.id) && CanSeeAlbum(album, user_id))
      album_assets.insert(album.asset_ids.begin(), album.asset_ids.end());

  // The presence of the key is enough, whatever its condition. Trashed assets then become
  // candidates, and the filter decides which of them stay.
  bool asks_trash = filter.contains("trashedAt");
  bool asks_visibility = filter.contains("visibility");
  SearchIndex index(lib);
  std::vector<const Asset*> out;
  for (const auto& a : lib.assets) {
    // Reach is settled before the filter runs, so no filter condition can bring in an asset from
    // outside it.
    if (!owners.count(a.owner_id) && !album_assets.count(a.id)) continue;
    if (a.IsTrashed() && !asks_trash) continue;
    // Archived assets are found without being asked for; hidden and locked ones need a visibility
    // condition at the top level of the filter.
    if ((a.visibility == "hidden" || a.visibility == "locked") && !asks_visibility) continue;
    if (MatchesFilter(filter, index, a)) out.push_back(&a);
  }
  return out;
}

}  // namespace tavlo::doubles
