#pragma once
// The photo library the Immich double serves: users and their keys, assets
// with their EXIF details, faces, people, albums, tags and memories. Plain
// records; the double owns one Library behind its lock, and tests read copies
// of it (ImmichDouble::Snapshot) or change it through ImmichDouble::Mutate.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavlo::doubles {

// Instants are kept in milliseconds since the epoch (UTC). A "nominal" instant
// is a local wall-clock time written as if it were UTC, which is how Immich
// writes localDateTime.
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

struct User {
  std::string handle;  // the seed's name for the user: "default", "anna", "bob", "carl"
  std::string id;
  std::string name;
  std::string email;
  std::string password;
  bool is_admin = false;
  std::string avatar_color = "primary";
  std::optional<std::string> storage_label;
  std::string cluster_group_id;
  Millis created_at{};
  Millis updated_at{};
};

// An API key. Keys without permissions are refused with 403 on every route
// that needs one; revoked keys are refused with 401 like unknown ones.
struct ApiKey {
  std::string handle;  // "default", "anna", "bob", "carl", "revoked", "forbidden"
  std::string key;
  std::string user_id;
  bool all_permissions = true;
  std::set<std::string> permissions;  // e.g. "asset.read", used when all_permissions is false
  bool revoked = false;
};

struct Exif {
  std::optional<std::string> make, model, lens_model, exposure_time;
  std::optional<double> f_number, focal_length, latitude, longitude;
  std::optional<int> iso;
  std::optional<std::string> city, state, country, description, time_zone, projection_type;
  std::optional<Millis> date_time_original, modify_date;
  std::optional<std::string> orientation;  // the EXIF orientation number as text, as Immich sends it
  std::optional<int> image_width, image_height;
  std::optional<std::int64_t> file_size;  // filled from the generated original when left empty
  std::optional<int> rating;              // 1 to 5, or -1 (rejected) once an edit set it; empty = unrated
};

// How the double draws an asset's bytes. Width and height are the stored
// pixel proportions of the original (before EXIF orientation is applied).
struct MediaSpec {
  enum class Format { Jpeg, Png, Gif, Webp, Heic, Mp4 };
  Format format = Format::Jpeg;
  int width = 4;
  int height = 3;
  int orientation = 1;    // written into JPEG originals
  bool animated = false;  // GIF with two frames
  int hue = 0;            // 0..359, the colour of the picture
  std::string label;      // drawn on full-size pictures
};

struct Asset {
  std::string handle;  // the seed's name, e.g. "portrait", "trashed"; empty for added assets
  std::string id;
  std::string owner_id;
  std::string type = "IMAGE";  // IMAGE or VIDEO
  std::string original_file_name;
  std::string original_mime_type;
  std::string original_path;
  Millis file_created_at{};  // the instant of capture; what takenAt filters compare
  Millis file_modified_at{};
  Millis local_date_time{};  // nominal local time
  Millis created_at{};
  Millis updated_at{};
  std::optional<std::int64_t> duration_ms;  // videos and animated pictures
  bool is_favorite = false;
  bool is_offline = false;
  bool is_edited = false;
  std::string visibility = "timeline";  // timeline, archive, hidden, locked
  std::optional<Millis> trashed_at;     // set when the asset is in the trash
  std::optional<std::string> live_photo_video_id;
  std::string checksum;
  std::optional<std::string> thumbhash;
  std::optional<int> width, height;  // as displayed
  Exif exif;
  std::vector<std::string> tag_ids;
  MediaSpec media;

  bool IsTrashed() const { return trashed_at.has_value(); }
};

struct Face {
  std::string id;
  std::string asset_id;
  std::optional<std::string> person_id;  // empty for a face assigned to nobody
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int image_width = 0, image_height = 0;
  std::string source_type = "machine-learning";
};

struct Person {
  std::string handle;
  std::string id;
  std::string owner_id;
  std::string name;  // empty for an unnamed person
  std::optional<std::string> birth_date;  // YYYY-MM-DD
  bool is_hidden = false;
  bool is_favorite = false;
  std::optional<std::string> color;
  Millis updated_at{};
};

struct AlbumUser {
  std::string user_id;
  std::string role = "viewer";  // editor or viewer
};

struct Album {
  std::string handle;
  std::string id;
  std::string owner_id;
  std::string name;
  std::string description;
  std::vector<std::string> asset_ids;  // in the order they were added
  std::vector<AlbumUser> shared_with;
  Millis created_at{};
  Millis updated_at{};
  std::optional<std::string> thumbnail_asset_id;
  std::string order = "desc";
  bool is_activity_enabled = true;
};

struct Tag {
  std::string handle;
  std::string id;
  std::string owner_id;
  std::string name;   // the last part of the value
  std::string value;  // the full path, parts joined by "/"
  std::optional<std::string> parent_id;
  std::optional<std::string> color;
  Millis created_at{};
  Millis updated_at{};
};

struct Memory {
  std::string handle;
  std::string id;
  std::string owner_id;
  std::string type = "on_this_day";  // on_this_day or birthday
  std::string show_date;             // the local day (YYYY-MM-DD) on which it is listed
  Millis memory_at{};
  Millis show_at{};
  Millis hide_at{};
  int year = 2000;
  std::optional<std::string> person_id, person_name;  // birthday memories
  std::vector<std::string> asset_ids;
  bool is_saved = false;
  Millis created_at{};
  Millis updated_at{};
};

// A partner shares the whole library of `sharer` with `receiver`; with
// in_timeline the sharer's assets appear in the receiver's searches.
struct Partner {
  std::string sharer_id;
  std::string receiver_id;
  bool in_timeline = true;
};

struct Library {
  std::vector<User> users;
  std::vector<ApiKey> keys;
  std::vector<Asset> assets;
  std::vector<Face> faces;
  std::vector<Person> people;
  std::vector<Album> albums;
  std::vector<Tag> tags;
  std::vector<Memory> memories;
  std::vector<Partner> partners;

  // Look-ups by id; null when absent.
  const User* FindUser(const std::string& id) const;
  const Asset* FindAsset(const std::string& id) const;
  Asset* FindAsset(const std::string& id);
  const Person* FindPerson(const std::string& id) const;
  const Album* FindAlbum(const std::string& id) const;
  Album* FindAlbum(const std::string& id);
  const Tag* FindTag(const std::string& id) const;
  const Memory* FindMemory(const std::string& id) const;

  // Look-ups by the seed's handle; they throw std::out_of_range naming the
  // handle when there is none, so that a typo in a test fails loudly.
  const User& UserNamed(const std::string& handle) const;
  const Asset& AssetNamed(const std::string& handle) const;
  const Person& PersonNamed(const std::string& handle) const;
  const Album& AlbumNamed(const std::string& handle) const;
  const Tag& TagNamed(const std::string& handle) const;
  const Memory& MemoryNamed(const std::string& handle) const;
};

}  // namespace tavlo::doubles
