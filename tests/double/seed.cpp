/*
 * Fills an in-memory Library with made-up users, API keys, assets, people, faces, albums, tags and
 * memories. BuildSeedLibrary drives a Builder, which appends records and joins them by short text
 * handles, so a record has to be added before another one refers to it. Ids, checksums and
 * thumbhashes come from one generator started from the seed in the options, so the same sequence
 * of calls yields the same values, while an inserted call shifts the values drawn after it. Some
 * dates are fixed and others are counted from the current day, which keeps the memories of "today"
 * valid whenever the library is built.
 */
#include "seed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "immich_double.hpp"
#include "times.hpp"

namespace tavlo::doubles {

// Draws two 64-bit numbers and overwrites six bits, so that the third group starts with 4 and the
// fourth with 8, 9, a or b. The high half fills the first three groups and the low half the last
// two.
std::string RandomUuid(std::mt19937_64& rng) {
  std::uint64_t hi = rng(), lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10xx
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFULL);
}

// Encodes n random bytes, taking one generator draw per byte. Length follows from n: 20 bytes make
// six full groups and one of two bytes, so 28 characters ending in a single '='; 24 bytes make 32
// characters without padding.
std::string RandomBase64(std::mt19937_64& rng, size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(rng() & 0xFF));
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char stops a negative char from spreading its sign bits over the rest
    // of the 24-bit group.
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    // Missing bytes of a last, short group count as zero in v; their places in the output become
    // '=' instead of letters.
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[v & 63] : '=');
  }
  return out;
}

namespace {

using Format = MediaSpec::Format;
using std::chrono::hours;

// When an asset was taken. Calls that give just a day, such as {range_in}, get noon.
struct Taken {
  Day day;
  int hour = 12;
};

// Holds the growing library and the generator that its random values come from. The adding methods
// return a reference to the new record for further changes; use it before adding another record of
// that kind, as growing the container may move its elements.
class Builder {
 public:
  Builder(const Options& o, std::chrono::system_clock::time_point now)
      : rng_(o.seed), now_(std::chrono::time_point_cast<std::chrono::milliseconds>(now)), today_(LocalDay(now)) {}

  Library lib;

  const Day& today() const { return today_; }
  Millis now() const { return now_; }

  std::string Id() { return RandomUuid(rng_); }

  User& AddUser(const std::string& handle, const std::string& name, bool admin) {
    User u;
    u.handle = handle;
    u.id = Id();
    u.name = name;
    u.email = handle == "default" ? "admin@tavlo.test" : handle + "@tavlo.test";
    u.password = "password-" + handle;
    u.is_admin = admin;
    static const char* colors[] = {"primary", "pink", "green", "orange"};
    // The count is taken before the user is appended, so the first user gets "primary", the second
    // "pink", and a fifth would start again at "primary".
    u.avatar_color = colors[lib.users.size() % 4];
    if (admin) u.storage_label = "admin";
    u.cluster_group_id = Id();
    u.created_at = Nominal(Day{2022, 1, 10}, 9);
    u.updated_at = u.created_at;
    lib.users.push_back(u);
    return lib.users.back();
  }

  void AddKey(const std::string& handle, const std::string& key, const std::string& user_id, bool revoked = false,
              bool no_permissions = false) {
    ApiKey k;
    k.handle = handle;
    k.key = key;
    k.user_id = user_id;
    k.revoked = revoked;
    k.all_permissions = !no_permissions;
    lib.keys.push_back(k);
  }

  // An asset with its stored pixel size (width x height before orientation);
  // 0 x 0 leaves the EXIF dimensions empty.
  Asset& Add(const std::string& handle, const std::string& owner, Format format, int w, int h, Taken taken,
             const std::string& orientation = "1") {
    Asset a;
    a.handle = handle;
    a.id = Id();
    a.owner_id = owner;
    a.type = format == Format::Mp4 ? "VIDEO" : "IMAGE";
    static const char* exts[] = {".jpg", ".png", ".gif", ".webp", ".heic", ".mp4"};
    // Both tables are indexed by the numeric value of Format, so their order has to follow that
    // enum. A format added there needs an entry in each.
    static const char* mimes[] = {"image/jpeg", "image/png", "image/gif", "image/webp", "image/heic", "video/mp4"};
    a.original_file_name = handle + exts[static_cast<int>(format)];
    a.original_mime_type = mimes[static_cast<int>(format)];
    a.original_path = fmt::format("/data/library/{}/{:04}/{:02}/{}", owner.substr(0, 8), taken.day.year,
                                  taken.day.month, a.original_file_name);
    a.file_created_at = LocalInstant(taken.day, taken.hour);
    a.file_modified_at = a.file_created_at;
    a.local_date_time = Nominal(taken.day, taken.hour);
    // An asset taken before the users existed still gets a later creation time: anything older
    // than noon on 10 January 2022 counts as created at 13:00 that day, and newer ones an hour
    // after they were taken.
    a.created_at = std::max(a.file_created_at, Nominal(Day{2022, 1, 10}, 12)) + hours(1);
    a.updated_at = a.created_at;
    a.checksum = RandomBase64(rng_, 20);
    a.thumbhash = RandomBase64(rng_, 24);
    if (w > 0 && h > 0) {
      a.exif.image_width = w;
      a.exif.image_height = h;
      // Orientations 5 to 8 swap the sides. EXIF keeps the stored size and the asset gets the
      // upright one: 4000x3000 with "6" is stored as 4000x3000 but has width 3000 and height 4000.
      // Other values, "10" included, leave the sides as they are.
      bool turned = orientation == "5" || orientation == "6" || orientation == "7" || orientation == "8";
      a.width = turned ? h : w;
      a.height = turned ? w : h;
    }
    if (a.type == "IMAGE") a.exif.orientation = orientation;
    a.exif.date_time_original = a.file_created_at;
    a.exif.modify_date = a.file_modified_at;
    // Roughly 0.3 bytes per pixel, so 4000x3000 gives 3,600,000. The cast comes first so that the
    // product is computed in 64 bits. Without dimensions a fixed size stands in.
    a.exif.file_size = w > 0 ? static_cast<std::int64_t>(w) * h * 3 / 10 : 812345;
    a.exif.time_zone = "UTC";
    a.media.format = format;
    // The picture itself needs a size even when the EXIF dimensions are left empty, so 0 x 0 falls
    // back to 4 x 3 here.
    a.media.width = w > 0 ? w : 4;
    a.media.height = h > 0 ? h : 3;
    a.media.orientation = std::atoi(orientation.c_str());
    // The hue follows from the number of assets added so far: 0, 47, 94 and so on, with the ninth
    // at 376 - 360 = 16. As 47 and 360 share no factor, hues repeat only after 360 assets.
    a.media.hue = static_cast<int>(lib.assets.size() * 47 % 360);
    a.media.label = w > 0 ? fmt::format("{}  {}x{}  o{}", handle, w, h, orientation) : handle;
    lib.assets.push_back(a);
    return lib.assets.back();
  }

  // Adds an MP4 through Add, then replaces the label so that it shows the length instead of the
  // pixel size.
  Asset& Video(const std::string& handle, const std::string& owner, std::int64_t ms, Taken taken, int w = 1920,
               int h = 1080) {
    Asset& a = Add(handle, owner, Format::Mp4, w, h, taken);
    a.duration_ms = ms;
    a.media.label = fmt::format("{}  {} ms", handle, ms);
    return a;
  }

  // Finds an asset by handle and throws when there is none, so a misspelt handle stops the build.
  // The first match wins, hence handles must be unique.
  Asset& A(const std::string& handle) {
    for (auto& a : lib.assets)
      if (a.handle == handle) return a;
    throw std::out_of_range("seed: no asset " + handle);
  }

  Person& AddPerson(const std::string& handle, const std::string& owner, const std::string& name) {
    Person p;
    p.handle = handle;
    p.id = Id();
    p.owner_id = owner;
    p.name = name;
    p.updated_at = Nominal(Day{2024, 1, 5}, 8);
    lib.people.push_back(p);
    return lib.people.back();
  }

  const std::string& P(const std::string& handle) const { return lib.PersonNamed(handle).id; }

  // Takes the asset by handle but the person by id; a null person leaves the face unassigned. The
  // box lies in a picture of iw x ih, which here has the proportions of the upright asset:
  // 1440x1080 for landscape, 1080x1440 for portrait.
  void AddFace(const std::string& asset, const std::string* person, int x1, int y1, int x2, int y2, int iw = 1440,
               int ih = 1080) {
    Face f;
    f.id = Id();
    f.asset_id = A(asset).id;
    if (person) f.person_id = *person;
    f.x1 = x1, f.y1 = y1, f.x2 = x2, f.y2 = y2;
    f.image_width = iw, f.image_height = ih;
    lib.faces.push_back(f);
  }
  void FaceOf(const std::string& asset, const std::string& person, int x1, int y1, int x2, int y2, int iw = 1440,
            int ih = 1080) {
    const std::string& id = P(person);
    AddFace(asset, &id, x1, y1, x2, y2, iw, ih);
  }

  Album& AddAlbum(const std::string& handle, const std::string& owner, const std::string& name,
                  const std::vector<std::string>& asset_handles) {
    Album al;
    al.handle = handle;
    al.id = Id();
    al.owner_id = owner;
    al.name = name;
    for (const auto& h : asset_handles) al.asset_ids.push_back(A(h).id);
    // Creation times are an hour apart in the order of adding, the first at 10:00 and the second
    // at 11:00, so sorting albums by date has no ties.
    al.created_at = Nominal(Day{2023, 11, 1}, 10) + hours(static_cast<int>(lib.albums.size()));
    al.updated_at = al.created_at;
    // The first asset becomes the cover; an empty album keeps none.
    if (!al.asset_ids.empty()) al.thumbnail_asset_id = al.asset_ids.front();
    lib.albums.push_back(al);
    return lib.albums.back();
  }

  // A tag and, when missing, its parents; returns the leaf.
  Tag& AddTag(const std::string& handle, const std::string& owner, const std::string& value) {
    std::optional<std::string> parent;
    auto slash = value.rfind('/');
    if (slash != std::string::npos) {
      std::string parent_value = value.substr(0, slash);
      const Tag* found = nullptr;
      for (const auto& t : lib.tags)
        if (t.owner_id == owner && t.value == parent_value) found = &t;
      // A missing parent is created by recursion, with its full value as its handle. Adding
      // "trips/2023/rome" thus creates "trips", then "trips/2023", then the leaf. The id is copied
      // into parent, because the push_back below may move the tags that found points into.
      parent = found ? found->id : AddTag(parent_value, owner, parent_value).id;
    }
    Tag t;
    t.handle = handle;
    t.id = Id();
    t.owner_id = owner;
    t.value = value;
    t.name = slash == std::string::npos ? value : value.substr(slash + 1);
    t.parent_id = parent;
    t.created_at = Nominal(Day{2023, 12, 1}, 10);
    t.updated_at = t.created_at;
    lib.tags.push_back(t);
    return lib.tags.back();
  }

  void TagAsset(const std::string& asset, const std::string& tag_handle) {
    // Stores the given tag alone, not its ancestors; SearchIndex::TagsOf is what adds those for a
    // search.
    A(asset).tag_ids.push_back(lib.TagNamed(tag_handle).id);
  }

  // The memory is shown for one local day, from midnight to the last millisecond before the next.
  // The year is passed separately from the assets, whose own dates are not compared with it.
  Memory& AddMemory(const std::string& handle, const std::string& owner, const std::string& type, const Day& shown,
                    int year, const std::vector<std::string>& asset_handles) {
    Memory m;
    m.handle = handle;
    m.id = Id();
    m.owner_id = owner;
    m.type = type;
    m.show_date = shown.Text();
    m.year = year;
    // Joining the month and day shown with another year can name a day that does not exist, such
    // as 29 February 2023, so the date goes through YearsBack before it is used.
    m.memory_at = Nominal(Day{year, shown.month, shown.day}.YearsBack(0), 0);
    m.show_at = LocalInstant(shown, 0);
    m.hide_at = LocalInstant(shown, 23, 59, 59) + std::chrono::milliseconds(999);
    m.created_at = m.show_at;
    m.updated_at = m.show_at;
    for (const auto& h : asset_handles) m.asset_ids.push_back(A(h).id);
    lib.memories.push_back(m);
    return lib.memories.back();
  }

 private:
  std::mt19937_64 rng_;
  Millis now_;
  Day today_;
};

}  // namespace

// Keep the order of the sections: albums, faces, tags on assets and memories look up records by
// handle, and the lookup of an asset throws if it is not there yet.
Library BuildSeedLibrary(const Options& o, std::chrono::system_clock::time_point now) {
  Builder b(o, now);
  const Day today = b.today();
  // A range such as 1 to 10 March 2024 takes in the first of these days and leaves out the other
  // two, one on either side.
  const Day range_in{2024, 3, 5}, after_range{2024, 3, 15}, before_range{2024, 2, 20};

  // The ids are copied into strings, so they stay valid while more users are added.
  const std::string me = b.AddUser("default", "Immich Admin", true).id;
  const std::string anna = b.AddUser("anna", "Anna", false).id;
  const std::string bob = b.AddUser("bob", "Bob", false).id;
  const std::string carl = b.AddUser("carl", "Carl", false).id;
  b.AddKey("default", o.api_key, me);
  b.AddKey("anna", "double-anna-key", anna);
  b.AddKey("bob", "double-bob-key", bob);
  b.AddKey("carl", "double-carl-key", carl);
  // This key and the next belong to the main user, like the default key, and differ from it in
  // being revoked or in having no permissions.
  b.AddKey("revoked", "double-revoked-key", me, /*revoked=*/true);
  b.AddKey("forbidden", "double-forbidden-key", me, false, /*no_permissions=*/true);
  b.lib.partners.push_back(Partner{bob, me, true});

  // Pictures of every shape and kind.
  {
    Asset& a = b.Add("landscape", me, Format::Jpeg, 4000, 3000, {today, 10});
    a.is_favorite = true;
    a.exif.rating = 5;
    a.exif.make = "Canon";
    a.exif.model = "EOS R6";
    a.exif.lens_model = "RF 24-105mm F4 L IS USM";
    a.exif.f_number = 4.0;
    a.exif.focal_length = 35.0;
    a.exif.iso = 200;
    a.exif.exposure_time = "1/250";
    a.exif.city = "Lisbon";
    a.exif.state = "Lisbon";
    a.exif.country = "Portugal";
    a.exif.latitude = 38.7223;
    a.exif.longitude = -9.1393;
    a.exif.description = "Tram 28 at dusk";
  }
  {
    Asset& a = b.Add("landscape-o6", me, Format::Jpeg, 4000, 3000, {today.AddDays(-7)}, "6");
    a.exif.rating = 3;
    a.exif.make = "Apple";
    a.exif.model = "iPhone 13";
    a.exif.city = "Porto";
    a.exif.country = "Portugal";
  }
  b.Add("landscape-o8", me, Format::Jpeg, 4000, 3000, {today.AddDays(-9)}, "8").exif.make = "Apple";
  {
    Asset& a = b.Add("portrait", me, Format::Jpeg, 3000, 4000, {range_in});
    a.exif.rating = 1;
    a.exif.make = "Fujifilm";
    a.exif.model = "X-T4";
    a.exif.city = "Berlin";
    a.exif.country = "Germany";
  }
  b.Add("square", me, Format::Jpeg, 2000, 2000, {after_range}).exif.rating = 5;
  b.Add("no-dimensions", me, Format::Jpeg, 0, 0, {before_range});
  // EXIF defines orientations 1 to 8. This value lies outside them, so the size stays 4000x3000
  // while the odd value is passed on to both the EXIF data and the picture.
  b.Add("orientation-10", me, Format::Jpeg, 4000, 3000, {Day{2024, 3, 31}}, "10");
  b.Add("png", me, Format::Png, 1600, 1200, {today.YearsBack(1)});
  b.Add("gif-static", me, Format::Gif, 800, 600, {today.YearsBack(2)});
  // An animated GIF remains an asset of type IMAGE but has a duration, so the type alone does not
  // tell whether there is one.
  b.Add("gif-animated", me, Format::Gif, 800, 600, {today.YearsBack(5)}).duration_ms = 1200;
  b.A("gif-animated").media.animated = true;
  // Taken on tomorrow's date two years ago, one day off the others that the "today" memory lists.
  b.Add("webp", me, Format::Webp, 1200, 900, {today.AddDays(1).YearsBack(2)});
  b.Add("heic", me, Format::Heic, 4032, 3024, {today.AddDays(-3)}).exif.make = "Apple";

  // Faces and people.
  b.Add("two-people", me, Format::Jpeg, 1000, 2000, {today.YearsBack(1), 15}).is_favorite = true;
  b.Add("unnamed-face", me, Format::Jpeg, 4000, 3000, {today.AddDays(-2)});
  b.Add("unassigned-faces", me, Format::Jpeg, 4000, 3000, {today.AddDays(-4)});
  b.Add("zero-face-box", me, Format::Jpeg, 4000, 3000, {today.AddDays(-5)});
  b.Add("hidden-person", me, Format::Jpeg, 4000, 3000, {today.AddDays(-6)});
  {
    Asset& a = b.Add("group", me, Format::Jpeg, 4000, 3000, {Day{2023, 7, 14}});
    a.is_favorite = true;
    a.exif.rating = 1;
  }

  // A live photo and its motion clip, which Immich keeps as a hidden video.
  b.Add("live-photo", me, Format::Jpeg, 4032, 3024, {today.AddDays(-1), 9});
  // The clip has the photo's shape and colour, so that it plays over the still.
  b.Video("live-motion", me, 2000, {today.AddDays(-1), 9}, 4032, 3024).visibility = "hidden";
  // Add gives neighbouring assets hues 47 degrees apart, so the clip's hue has to be overwritten
  // with the photo's.
  b.A("live-motion").media.hue = b.A("live-photo").media.hue;
  b.A("live-photo").live_photo_video_id = b.A("live-motion").id;

  // States.
  {
    Asset& a = b.Add("archived", me, Format::Jpeg, 4000, 3000, {Day{2023, 8, 1}});
    a.visibility = "archive";
    a.is_favorite = true;
  }
  b.Add("hidden", me, Format::Jpeg, 4000, 3000, {Day{2023, 8, 2}}).visibility = "hidden";
  b.Add("locked", me, Format::Jpeg, 4000, 3000, {Day{2023, 8, 3}}).visibility = "locked";
  b.Add("trashed", me, Format::Jpeg, 4000, 3000, {Day{2023, 8, 4}}).trashed_at = b.now() - hours(24);

  // Videos around whole seconds.
  b.Video("video-999", me, 999, {Day{2023, 10, 1}});
  b.Video("video-1000", me, 1000, {Day{2023, 10, 2}});
  b.Video("video-5000", me, 5000, {Day{2023, 10, 3}}).is_favorite = true;
  b.Video("video-5001", me, 5001, {Day{2023, 10, 4}});

  // Tags.
  b.Add("skip-tag", me, Format::Jpeg, 4000, 3000, {Day{2023, 9, 1}});
  b.Add("skip-tag-upper", me, Format::Jpeg, 4000, 3000, {Day{2023, 9, 2}});
  b.Add("skip-tag-child", me, Format::Jpeg, 4000, 3000, {Day{2023, 9, 3}});
  b.Add("trip-rome", me, Format::Jpeg, 4000, 3000, {Day{2023, 5, 20}}).exif.city = "Rome";
  b.Add("trip-2024", me, Format::Jpeg, 3000, 4000, {Day{2024, 6, 10}});
  b.Add("kids", me, Format::Jpeg, 4000, 3000, {Day{2022, 12, 24}});

  // Memories of today that no check lets through, and of the days before.
  b.Add("memory-hidden", me, Format::Jpeg, 4000, 3000, {today.YearsBack(3)}).visibility = "hidden";
  b.Add("memory-locked", me, Format::Jpeg, 4000, 3000, {today.YearsBack(3), 13}).visibility = "locked";
  // The day is stepped back before the year, which matters around leap days. From 1 March 2025
  // this gives 28 February 2024, whereas the reverse order would give 29 February. The "yesterday"
  // memory combines its day and year in the same order.
  b.Add("yesterday-1y", me, Format::Jpeg, 4000, 3000, {today.AddDays(-1).YearsBack(1)});
  b.Add("two-days-back-3y", me, Format::Jpeg, 3000, 4000, {today.AddDays(-2).YearsBack(3)});

  // The big album: enough assets for several pages at a small page size.
  for (int i = 1; i <= 25; ++i) {
    // Every fourth picture is upright, from big-04 to big-24, which makes six of the 25.
    bool portrait = i % 4 == 0;
    Asset& a = b.Add(fmt::format("big-{:02}", i), me, Format::Jpeg, portrait ? 3000 : 4000, portrait ? 4000 : 3000,
                     {Day{2023, 1, 1}.AddDays(7 * (i - 1))});
    if (i == 3 || i == 7) a.is_favorite = true;
    if (i == 2) a.exif.rating = 3;
  }

  // Other users.
  b.Add("anna-1", anna, Format::Jpeg, 4000, 3000, {today.AddDays(-1)});
  b.Video("anna-2", anna, 3000, {today.YearsBack(1)});
  b.Add("anna-3", anna, Format::Jpeg, 3000, 4000, {Day{2022, 6, 1}});
  b.Add("bob-1", bob, Format::Jpeg, 4000, 3000, {Day{2023, 4, 1}});
  b.Add("bob-2", bob, Format::Jpeg, 3000, 4000, {Day{2023, 4, 2}});
  b.Add("bob-3", bob, Format::Jpeg, 4000, 3000, {Day{2023, 4, 3}});
  b.Add("bob-4", bob, Format::Jpeg, 3000, 4000, {Day{2023, 4, 4}});  // every user has a different number of assets
  b.Add("carl-1", carl, Format::Jpeg, 4000, 3000, {Day{2023, 2, 2}});

  // People of the main user: ten listed (three pages of four) and one hidden.
  b.AddPerson("alice", me, "Alice").birth_date = Day{1990, today.month, today.day}.YearsBack(0).Text();
  b.AddPerson("ben", me, "Ben").birth_date = "1988-11-02";
  b.AddPerson("chloe", me, "Chloe").is_favorite = true;
  b.AddPerson("dmitri", me, "Dmitri");
  b.AddPerson("emma", me, "Emma");
  b.AddPerson("farid", me, "Farid");
  b.AddPerson("greta", me, "Greta");
  b.AddPerson("hugo", me, "Hugo");
  b.AddPerson("ines", me, "Ines");
  // A person with an empty name is still listed and is one of the ten.
  b.AddPerson("unnamed", me, "");
  b.AddPerson("hidden", me, "Hidden Harry").is_hidden = true;
  b.AddPerson("nora", anna, "Nora");

  b.FaceOf("two-people", "alice", 10, 20, 30, 40, 100, 200);
  b.FaceOf("two-people", "ben", 50, 60, 70, 80, 100, 200);
  b.FaceOf("group", "alice", 100, 200, 300, 400);
  b.FaceOf("group", "chloe", 500, 200, 700, 400);
  b.FaceOf("group", "emma", 900, 250, 1100, 450);
  b.FaceOf("unnamed-face", "unnamed", 600, 300, 800, 500);
  // Two faces without a person, which differ from the face above, whose person exists but has no
  // name.
  b.AddFace("unassigned-faces", nullptr, 200, 200, 400, 400);
  b.AddFace("unassigned-faces", nullptr, 800, 300, 1000, 500);
  // A box without any area next to an ordinary one in the same picture, so that the effect of the
  // first can be told from that of the second.
  b.FaceOf("zero-face-box", "chloe", 0, 0, 0, 0);
  b.FaceOf("zero-face-box", "dmitri", 100, 100, 300, 300);
  b.FaceOf("hidden-person", "hidden", 400, 300, 600, 500);
  // The stored picture is landscape, but orientation 6 turns it upright, so the face is given in a
  // 1080x1440 picture.
  b.FaceOf("landscape-o6", "dmitri", 300, 500, 500, 700, 1080, 1440);
  b.FaceOf("portrait", "emma", 300, 400, 500, 600, 1080, 1440);
  b.FaceOf("big-05", "farid", 200, 200, 400, 400);
  b.FaceOf("big-06", "greta", 200, 200, 400, 400);
  b.FaceOf("big-08", "hugo", 200, 300, 400, 500, 1080, 1440);
  b.FaceOf("big-09", "ines", 200, 200, 400, 400);
  b.FaceOf("big-10", "alice", 200, 200, 400, 400);
  b.FaceOf("big-10", "ben", 600, 200, 800, 400);
  b.FaceOf("anna-1", "nora", 500, 300, 700, 500);

  // Albums.
  b.AddAlbum("holidays", me, "Holidays", {"landscape", "portrait", "square", "two-people", "trip-rome"}).description =
      "Summer and winter trips";
  {
    std::vector<std::string> big;
    for (int i = 1; i <= 25; ++i) big.push_back(fmt::format("big-{:02}", i));
    // With the video the album holds 26 assets; pages of ten would have 10, 10 and 6.
    big.push_back("video-5000");
    b.AddAlbum("big", me, "Big album", big);
  }
  b.AddAlbum("empty", me, "Empty album", {});
  // Both assets are also used elsewhere: "portrait" is in the holidays album too, and "gif-static"
  // in today's memory. Leaving out this album therefore affects what those show.
  b.AddAlbum("excluded", me, "Excluded album", {"portrait", "gif-static"});
  b.AddAlbum("tavlo-favorites-lower", me, "tavlo favorites", {"png"});
  b.AddAlbum("default-shared", me, "Shared with Anna", {"landscape-o6"}).shared_with.push_back({anna, "editor"});
  // Bob's other two assets, bob-3 and bob-4, are in no album, so they cannot be reached through
  // this one.
  b.AddAlbum("shared-by-bob", bob, "Bob's shared album", {"bob-1", "bob-2"}).shared_with.push_back({me, "viewer"});
  b.AddAlbum("anna-album", anna, "Anna's album", {"anna-1", "anna-2"});

  // Tags, with hierarchies.
  b.AddTag("tavlo-skip", me, "tavlo-skip");
  // Differs from the tag above in case alone and is a tag of its own, with its own handle.
  b.AddTag("tavlo-skip-upper", me, "TAVLO-SKIP");
  b.AddTag("x/tavlo-skip", me, "x/tavlo-skip");
  b.AddTag("trips/2023/rome", me, "trips/2023/rome");
  b.AddTag("Trips/2024", me, "Trips/2024").color = "#ff8800";
  b.AddTag("family/kids", me, "family/kids");
  // Only a slash separates levels; the plus sign is part of the name, so this tag has no parent.
  b.AddTag("friends+family", me, "friends+family");
  // The value of this tag is the id of the "trips" tag, so the same text names one tag by id and
  // another by value. It has to follow the line that creates "trips".
  b.AddTag("id-value", me, b.lib.TagNamed("trips").id);
  b.AddTag("anna-tag", anna, "anna-tag");
  b.TagAsset("skip-tag", "tavlo-skip");
  b.TagAsset("skip-tag-upper", "tavlo-skip-upper");
  b.TagAsset("skip-tag-child", "x/tavlo-skip");
  b.TagAsset("trip-rome", "trips/2023/rome");
  b.TagAsset("trip-2024", "Trips/2024");
  b.TagAsset("kids", "family/kids");
  b.TagAsset("kids", "friends+family");
  // Uses a tag in the middle of the hierarchy, which exists because AddTag made it as a parent.
  // With ancestors counted, "trips" covers this asset and trip-rome, while "trips/2023/rome"
  // covers trip-rome alone.
  b.TagAsset("big-04", "trips/2023");
  b.TagAsset("anna-3", "anna-tag");

  // Memories.
  const int year = today.year;
  b.AddMemory("today", me, "on_this_day", today, year - 1, {"png", "two-people", "gif-static", "webp"});
  b.AddMemory("today-5y", me, "on_this_day", today, year - 5, {"gif-animated"});
  {
    Memory& m = b.AddMemory("today-birthday", me, "birthday", today, 1990, {"two-people", "group"});
    m.person_id = b.P("alice");
    m.person_name = "Alice";
  }
  // Both of its assets have a visibility other than the default, one hidden and one locked, so the
  // memory has assets but no ordinary one.
  b.AddMemory("today-unusable", me, "on_this_day", today, year - 3, {"memory-hidden", "memory-locked"});
  b.AddMemory("yesterday", me, "on_this_day", today.AddDays(-1), year - 1, {"yesterday-1y"});
  b.AddMemory("two-days-back", me, "on_this_day", today.AddDays(-2), year - 3, {"two-days-back-3y"});
  b.AddMemory("anna-today", anna, "on_this_day", today, year - 1, {"anna-2"});

  // The library is a member of b, not a local variable, so without std::move the return would copy
  // it. The builder is not used afterwards.
  return std::move(b.lib);
}

}  // namespace tavlo::doubles
