/*
 * Pairs plain value structs for the server's answers, request bodies and edit results with Schema
 * specializations that bind each JSON name to a member pointer, so that reading and writing need
 * no code of their own per record. A struct member that its Schema does not list stays at its
 * default unless Tavlo sets it. A field's omit mode decides whether an unset value is left out,
 * and the request bodies depend on that to send only what was chosen. Records nest by value and
 * through List. The order of declarations matters: Asset is only named at the start and gets its
 * definition from the include at the end.
 */
#pragma once
// The photo server's records as Tavlo reads and writes them: the JSON member
// names are Immich's, and each Schema lists the members in the order they are
// written. The central record, Asset, is in asset.hpp.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "immich/json.hpp"
#include "immich_open_api/immich_open_api.hpp"
#include "utils/error.hpp"

namespace tavlo::immich {

// Named here because Album, Memory and the search answers hold List<Asset> before asset.hpp is
// included. Up to that include Asset is an incomplete type, so nothing here may use its size or
// its members.
class Asset;

using AssetType = std::string;         // "IMAGE" or "VIDEO" (Immich also sends "AUDIO" and "OTHER")
using AssetVisibility = std::string;   // "timeline", "archive", "hidden" or "locked"
using AssetOrder = std::string;        // "asc" or "desc"
using ImageOrientation = std::string;  // "PORTRAIT", "LANDSCAPE" or empty
// A view of a literal, valid for the whole run. It can be compared with an ImageOrientation or
// assigned to one, but initializing a std::string from it with = does not compile and needs
// std::string(OrientationPortrait).
inline constexpr std::string_view OrientationPortrait = "PORTRAIT";
inline constexpr std::string_view OrientationLandscape = "LANDSCAPE";

// A date of birth as Immich writes it, year-month-day.
struct BirthDate : std::string {
  using std::string::string;
  // Has to be spelled out: the constructor from std::string below suppresses the implicit default
  // constructor, and a using-declaration does not inherit the base's one.
  BirthDate() = default;
  // Inherited constructors leave out the base's copy and move, so this one supplies the implicit
  // conversion from a whole std::string. It checks nothing: a text that is not a date is held as
  // it is until Time() is asked to interpret it.
  BirthDate(std::string s) : std::string(std::move(s)) {}
  // Midnight UTC of the date; "empty birth date" for an empty text.
  Result<std::chrono::sys_days> Time() const;
};

// No member is optional, so a value the server lacks and a real zero look alike. Latitude 0 with
// Longitude 0, for example, can be a missing position or a point on the equator.
struct ExifInfo {
  std::string City;
  std::string Country;
  immich::Time DateTimeOriginal;
  std::string Description;
  int64_t ExifImageHeight = 0;
  int64_t ExifImageWidth = 0;
  std::string ExposureTime;
  int64_t FileSizeInByte = 0;
  double FNumber = 0;
  double FocalLength = 0;
  // The immich:: qualifier is required: the member bears its type's name, and the unqualified name
  // would change its meaning inside the struct.
  immich::ImageOrientation ImageOrientation;  // set by Tavlo from the sizes and the EXIF orientation
  int64_t Iso = 0;
  double Latitude = 0;
  std::string LensModel;
  double Longitude = 0;
  std::string Make;
  std::string Model;
  immich::Time ModifyDate;
  std::string Orientation;  // the EXIF orientation number as text
  int64_t Rating = 0;
  std::string State;
  std::string TimeZone;
};

// The box is only meaningful together with ImageWidth and ImageHeight. To place it on a picture of
// another size, divide by them first: X1 = 250 on a width of 1000 lies a quarter of the way
// across, which is 480 on a picture 1920 wide.
struct Face {
  std::string ID;
  std::string SourceType;
  int64_t ImageHeight = 0;  // the picture the box was found on
  int64_t ImageWidth = 0;
  // Both X values come before both Y values. Initializing by position with corner pairs (x1, y1,
  // x2, y2) would compile and swap X2 with Y1.
  int64_t BoundingBoxX1 = 0;
  int64_t BoundingBoxX2 = 0;
  int64_t BoundingBoxY1 = 0;
  int64_t BoundingBoxY2 = 0;
};

struct PersonOtherResponseDto {
  // Optional, so a null date stays distinct from an empty text, whereas Person::BirthDate folds
  // null into empty.
  std::optional<std::string> BirthDate;
  std::string Name;
  std::string Role;
  std::string SharedByID;
};

struct PeopleUserResponseDto {
  immich_open_api::UserAvatarColor AvatarColor;
  std::string Email;
  std::string ID;
  std::string Name;
  immich::Time ProfileChangedAt;
  std::string ProfileImagePath;
  std::string Role;
};

// Members marked as not read keep their defaults after decoding, so IsHidden == false says nothing
// about whether Immich hides the person, and UpdatedAt cannot be used to detect a change.
struct Person {
  immich::Time UpdatedAt;  // not read or written
  std::string ID;
  std::string Name;
  immich::BirthDate BirthDate;  // empty when Immich sends null
  std::string ThumbnailPath;    // not read or written
  List<Face> Faces;
  bool IsHidden = false;  // not read or written
  List<PersonOtherResponseDto> OtherPeople;
  List<PeopleUserResponseDto> SharedBy;
  List<PeopleUserResponseDto> SharedWith;
};

// Holds the same box as Face, but with the person nested in it and the picture size after the
// coordinates instead of before them. The two structs are therefore not interchangeable in
// positional initialization.
struct AssetFaceResponse {
  std::string ID;
  immich::Person Person;  // empty for a face assigned to nobody
  int64_t BoundingBoxX1 = 0;
  int64_t BoundingBoxX2 = 0;
  int64_t BoundingBoxY1 = 0;
  int64_t BoundingBoxY2 = 0;
  int64_t ImageHeight = 0;
  int64_t ImageWidth = 0;
};

struct Owner {
  std::string ID;
  std::string Email;
  std::string Name;
};

// One user of an album with the role held there. Despite the plural name it is a single entry;
// Album::AlbumUsers is the list of them.
struct AlbumUsers {
  Owner User;
  std::string Role;
};

struct Album {
  std::string AlbumName;
  std::string Description;
  std::string AlbumThumbnailAssetID;
  // This and the album's other dates are kept as text, not as immich::Time, so they are not parsed
  // or normalized here. Code that needs to calculate with them has to parse them first.
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string ID;
  List<immich::AlbumUsers> AlbumUsers;
  bool Shared = false;
  bool HasSharedLink = false;
  std::string StartDate;
  std::string EndDate;
  int64_t AssetCount = 0;
  bool IsActivityEnabled = false;
  std::string Order;
  std::string LastModifiedAssetTimestamp;
  List<Asset> Assets;  // filled by Tavlo; Immich's album answers have no assets
};

// Adds behaviour to a plain list and no data, so moving a List<Album> into it and slicing it back
// to one lose nothing.
struct Albums : List<Album> {
  using List<Album>::List;
  Albums() = default;
  // Takes the list by value and moves it on: passing a named list copies it and leaves the
  // caller's list intact, while passing a temporary or std::move(list) avoids the copy.
  Albums(List<Album> l) : List<Album>(std::move(l)) {}
  // Drops every album whose id is one of the excluded ids (albums_select.cpp).
  void RemoveExcludedAlbums(const std::vector<std::string>& excluded);
};

struct Tag {
  std::string ID;
  std::string Name;
  std::string Value;  // the full path, such as a/b/c
  immich::Time CreatedAt;  // not read or written
  immich::Time UpdatedAt;  // not read or written
  std::string Color;
};

// The three lookups differ only in how they treat several matches. With "TAVLO-SKIP" listed before
// "tavlo-skip", asking for "tavlo-skip" gives the first from Get, both from Matching and the
// second from GetPreferringExact. Results are returned by value, so changing one does not change
// the list.
struct Tags : List<Tag> {
  using List<Tag>::List;
  Tags() = default;
  Tags(List<Tag> l) : List<Tag>(std::move(l)) {}
  // The first tag whose value, or else whose id, equals the percent-decoded
  // text without regard to case (tags.cpp).
  Result<Tag> Get(std::string_view valueOrID) const;
  // Every tag Get would accept, in list order: a library can hold one value
  // in several letter cases ("tavlo-skip" and "TAVLO-SKIP").
  Result<std::vector<Tag>> Matching(std::string_view valueOrID) const;
  // The tag whose value is the decoded text exactly, else what Get finds, so
  // that an edit picks the same tag whatever order the listing comes in.
  Result<Tag> GetPreferringExact(std::string_view valueOrID) const;
};

// A record of its own because the year is nested in the JSON: "data": {"year": 2019}.
struct MemoryData {
  int64_t Year = 0;
};

struct Memory {
  immich::Time CreatedAt;
  immich::Time UpdatedAt;
  immich::Time MemoryAt;
  immich::Time ShowAt;
  immich::Time HideAt;
  std::string ID;
  std::string OwnerID;
  immich_open_api::MemoryType Type;
  List<Asset> Assets;
  MemoryData Data;
  bool IsSaved = false;
};

using MemoriesResponse = List<Memory>;

// One page of a search, not the whole result. A listing has to go on until NextCursor comes back
// empty; SearchRandomBody in search.hpp has the Cursor member that a request for a further page
// carries.
struct SearchMetadataAssets {
  List<Asset> Items;
  std::string NextPage;
  std::string NextCursor;  // empty on the last page
  int64_t Total = 0;
};

// The wrapper mirrors the nesting of the answer, {"assets": {"items": [...]}}, so the assets are
// reached through Assets.Items.
struct SearchMetadataResponse {
  SearchMetadataAssets Assets;
};

// One paginated cache entry: the whole listing under its listing URL.
struct PaginatedMetadataResponse {
  List<Asset> Assets;
  std::string URL;
  bool FromCache = false;  // not stored: whether the last page read came from the API cache
};

// People may be just one page of the listing: while HasNextPage is true there are more to fetch,
// and Total need not equal People.size().
struct AllPeopleResponse {
  List<Person> People;
  int64_t Hidden = 0;
  int64_t Total = 0;
  bool HasNextPage = false;
};

struct PersonStatistics {
  // A count here, unlike the members named Assets in other records, which hold lists.
  int64_t Assets = 0;
};

struct StatisticsResponse {
  int64_t Images = 0;
  int64_t Videos = 0;
  int64_t Total = 0;
};

struct ServerPingResponse {
  std::string Res;
};

struct ServerVersionResponse {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  // Text() does not include this, so a prerelease of 3.2.0 and the release itself both read
  // "3.2.0". Code that must tell them apart has to look at this member.
  std::optional<int64_t> Prerelease;
  // "3.2.0": major, minor and patch joined by ".".
  std::string Text() const;
};

// The optional members keep "not reported" apart from an empty text; Version and VersionURL are
// plain strings and cannot make that distinction.
struct ServerAboutResponse {
  std::optional<std::string> Build;
  std::optional<std::string> BuildImage;
  std::optional<std::string> BuildImageURL;
  std::optional<std::string> BuildURL;
  std::optional<std::string> Exiftool;
  std::optional<std::string> Ffmpeg;
  std::optional<std::string> Imagemagick;
  std::optional<std::string> Libvips;
  std::optional<std::string> Nodejs;
  std::optional<std::string> Repository;
  std::optional<std::string> RepositoryURL;
  std::optional<std::string> SourceCommit;
  std::optional<std::string> SourceRef;
  std::optional<std::string> SourceURL;
  std::optional<std::string> ThirdPartyBugFeatureURL;
  std::optional<std::string> ThirdPartyDocumentationURL;
  std::optional<std::string> ThirdPartySourceURL;
  std::optional<std::string> ThirdPartySupportURL;
  std::string Version;
  std::string VersionURL;
};

struct UserResponse {
  immich::Time CreatedAt;
  immich::Time ProfileChangedAt;
  immich::Time UpdatedAt;
  std::optional<immich::Time> DeletedAt;
  // An unset quota is not a quota of 0 bytes: test for a value before comparing it with the usage.
  std::optional<int64_t> QuotaSizeInBytes;
  std::optional<int64_t> QuotaUsageInBytes;
  std::optional<std::string> StorageLabel;
  immich_open_api::UserAvatarColor AvatarColor;
  std::string Email;
  std::string ID;
  std::string Name;
  std::string OauthID;
  std::string ProfileImagePath;
  immich_open_api::UserStatus Status;
  bool IsAdmin = false;
  bool ShouldChangePassword = false;
};

// --- request bodies and the answers of edits -------------------------------------

struct AddAssetsToAlbumBody {
  List<std::string> IDs;
};

// Gives the same JSON as AddAssetsToAlbumBody, but as a separate type, so that an album body
// cannot be passed by mistake where a tag body is expected.
struct TagAssetsBody {
  List<std::string> IDs;
};

struct UpsertTagBody {
  List<std::string> Tags;
};

struct AlbumCreateBody {
  std::string AlbumName;
  std::string Description;
};

// The body of PUT /api/assets/{id}. An edit sets only the member it changes:
// everything else is left out, so that an edit never writes back a value read
// earlier (which another display may have changed meanwhile). Immich 3 has no
// isArchived here: archiving is a visibility; a rating is 1 to 5, -1 (rejected)
// or null (unrated).
struct UpdateAssetBody {
  // In this and the other plain members below, the default means "not edited". An empty text is
  // therefore left out of the body and does not clear the value on the server.
  std::string DateTimeOriginal;
  std::string Description;
  std::string LivePhotoVideoID;
  AssetVisibility Visibility;
  double Latitude = 0;
  double Longitude = 0;
  // Needs three states: not given leaves the rating alone, null makes the asset unrated, and a
  // number sets it. A plain integer or an optional could not express all three.
  Nullable<int64_t> Rating;
  // Optional because false is a real edit. A plain bool left out at its default could mark an
  // asset as a favorite but could not remove the mark.
  std::optional<bool> IsFavorite;
};

// One item of the per-asset results of album and tag membership edits.
struct BulkIDResponse {
  std::string Error;  // "duplicate", "no_permission", "not_found", "unknown", "validation"
  std::string ID;
  // To be checked for each item: within one request some ids can succeed while others fail, so a
  // successful call does not by itself mean that every asset was changed.
  bool Success = false;
  std::string ErrorMessage;
};

using AlbumCreateResponse = List<BulkIDResponse>;
using TagAssetsResponse = List<BulkIDResponse>;

// Close to Tag, but with the parent's id, and with both times actually read, whereas Schema<Tag>
// leaves them out.
struct UpsertTagItem {
  std::string Color;
  immich::Time CreatedAt;
  std::string ID;
  std::string Name;
  std::string ParentID;
  immich::Time UpdatedAt;
  std::string Value;
};

using UpsertTagResponse = List<UpsertTagItem>;

// The photo server's error document.
struct ErrorDetail {
  // Raw JSON values because a path mixes texts and numbers, as in ["filter", "or", 0, "rating"]; a
  // list of strings could not hold the index 0.
  std::vector<OJson> Path;  // names and indexes of the offending field
  std::string Message;
};

struct ErrorResponse {
  std::string Message;
  List<ErrorDetail> Errors;
};

// --- schemas ---------------------------------------------------------------------

template <>
struct Schema<ExifInfo> {
  // Returns a table and touches no data. The tuple keeps each member's own type, so a value is
  // handled according to the member it is bound to. A member added to the struct needs an entry
  // here too: without one it still compiles but is neither read nor written.
  static constexpr auto fields() {
    using E = ExifInfo;
    // "ImageOrientation" is capitalized unlike its neighbours because it is Tavlo's own member.
    // Listing it lets a record that Tavlo writes and reads back keep the orientation already
    // worked out.
    return std::make_tuple(
        Field("city", &E::City), Field("country", &E::Country), Field("dateTimeOriginal", &E::DateTimeOriginal),
        Field("description", &E::Description), Field("exifImageHeight", &E::ExifImageHeight),
        Field("exifImageWidth", &E::ExifImageWidth), Field("exposureTime", &E::ExposureTime),
        Field("fileSizeInByte", &E::FileSizeInByte), Field("fNumber", &E::FNumber),
        Field("focalLength", &E::FocalLength), Field("ImageOrientation", &E::ImageOrientation), Field("iso", &E::Iso),
        Field("latitude", &E::Latitude), Field("lensModel", &E::LensModel), Field("longitude", &E::Longitude),
        Field("make", &E::Make), Field("model", &E::Model), Field("modifyDate", &E::ModifyDate),
        Field("orientation", &E::Orientation), Field("rating", &E::Rating), Field("state", &E::State),
        Field("timeZone", &E::TimeZone));
  }
};

template <>
struct Schema<Face> {
  static constexpr auto fields() {
    return std::make_tuple(Field("id", &Face::ID), Field("sourceType", &Face::SourceType),
                           Field("imageHeight", &Face::ImageHeight), Field("imageWidth", &Face::ImageWidth),
                           Field("boundingBoxX1", &Face::BoundingBoxX1), Field("boundingBoxX2", &Face::BoundingBoxX2),
                           Field("boundingBoxY1", &Face::BoundingBoxY1), Field("boundingBoxY2", &Face::BoundingBoxY2));
  }
};

template <>
struct Schema<PersonOtherResponseDto> {
  static constexpr auto fields() {
    using P = PersonOtherResponseDto;
    return std::make_tuple(Field("birthDate", &P::BirthDate), Field("name", &P::Name), Field("role", &P::Role),
                           Field("sharedById", &P::SharedByID));
  }
};

template <>
struct Schema<PeopleUserResponseDto> {
  static constexpr auto fields() {
    using P = PeopleUserResponseDto;
    return std::make_tuple(Field("avatarColor", &P::AvatarColor), Field("email", &P::Email), Field("id", &P::ID),
                           Field("name", &P::Name), Field("profileChangedAt", &P::ProfileChangedAt),
                           Field("profileImagePath", &P::ProfileImagePath), Field("role", &P::Role));
  }
};

template <>
struct Schema<Person> {
  static constexpr auto fields() {
    // UpdatedAt, ThumbnailPath and IsHidden are left out here, so writing a Person and reading it
    // back resets them to their defaults.
    return std::make_tuple(Field("id", &Person::ID), Field("name", &Person::Name),
                           Field("birthDate", &Person::BirthDate), Field("faces", &Person::Faces),
                           Field("otherPeople", &Person::OtherPeople), Field("sharedBy", &Person::SharedBy),
                           Field("sharedWith", &Person::SharedWith));
  }
};

template <>
struct Schema<AssetFaceResponse> {
  static constexpr auto fields() {
    using F = AssetFaceResponse;
    return std::make_tuple(Field("id", &F::ID), Field("person", &F::Person),
                           Field("boundingBoxX1", &F::BoundingBoxX1), Field("boundingBoxX2", &F::BoundingBoxX2),
                           Field("boundingBoxY1", &F::BoundingBoxY1), Field("boundingBoxY2", &F::BoundingBoxY2),
                           Field("imageHeight", &F::ImageHeight), Field("imageWidth", &F::ImageWidth));
  }
};

template <>
struct Schema<Owner> {
  static constexpr auto fields() {
    return std::make_tuple(Field("id", &Owner::ID), Field("email", &Owner::Email), Field("name", &Owner::Name));
  }
};

template <>
struct Schema<AlbumUsers> {
  static constexpr auto fields() {
    return std::make_tuple(Field("user", &AlbumUsers::User), Field("role", &AlbumUsers::Role));
  }
};

template <>
struct Schema<Album> {
  static constexpr auto fields() {
    using A = Album;
    // "assets" is listed although Immich does not send it, so that an album Tavlo has filled keeps
    // its assets when it is written and read back.
    return std::make_tuple(
        Field("albumName", &A::AlbumName), Field("description", &A::Description),
        Field("albumThumbnailAssetId", &A::AlbumThumbnailAssetID), Field("createdAt", &A::CreatedAt),
        Field("updatedAt", &A::UpdatedAt), Field("id", &A::ID), Field("albumUsers", &A::AlbumUsers),
        Field("shared", &A::Shared), Field("hasSharedLink", &A::HasSharedLink), Field("startDate", &A::StartDate),
        Field("endDate", &A::EndDate), Field("assetCount", &A::AssetCount),
        Field("isActivityEnabled", &A::IsActivityEnabled), Field("order", &A::Order),
        Field("lastModifiedAssetTimestamp", &A::LastModifiedAssetTimestamp), Field("assets", &A::Assets));
  }
};

template <>
struct Schema<Tag> {
  static constexpr auto fields() {
    // A tag without a color is written without the member, not with an empty text; the other three
    // are written even when empty.
    return std::make_tuple(Field("id", &Tag::ID), Field("name", &Tag::Name), Field("value", &Tag::Value),
                           Field("color", &Tag::Color, Omit::Empty));
  }
};

template <>
struct Schema<MemoryData> {
  static constexpr auto fields() { return std::make_tuple(Field("year", &MemoryData::Year)); }
};

template <>
struct Schema<Memory> {
  static constexpr auto fields() {
    using M = Memory;
    return std::make_tuple(Field("createdAt", &M::CreatedAt), Field("updatedAt", &M::UpdatedAt),
                           Field("memoryAt", &M::MemoryAt), Field("showAt", &M::ShowAt), Field("hideAt", &M::HideAt),
                           Field("id", &M::ID), Field("ownerId", &M::OwnerID), Field("type", &M::Type),
                           Field("assets", &M::Assets), Field("data", &M::Data), Field("isSaved", &M::IsSaved));
  }
};

template <>
struct Schema<SearchMetadataAssets> {
  static constexpr auto fields() {
    using S = SearchMetadataAssets;
    return std::make_tuple(Field("items", &S::Items), Field("nextPage", &S::NextPage),
                           Field("nextCursor", &S::NextCursor), Field("total", &S::Total));
  }
};

template <>
struct Schema<SearchMetadataResponse> {
  static constexpr auto fields() { return std::make_tuple(Field("assets", &SearchMetadataResponse::Assets)); }
};

template <>
struct Schema<PaginatedMetadataResponse> {
  static constexpr auto fields() {
    // FromCache is left out because it describes one particular read, not the listing. An entry
    // decoded from storage starts with false, and the code that reads it has to set the flag.
    return std::make_tuple(Field("assets", &PaginatedMetadataResponse::Assets),
                           Field("url", &PaginatedMetadataResponse::URL));
  }
};

template <>
struct Schema<AllPeopleResponse> {
  static constexpr auto fields() {
    using P = AllPeopleResponse;
    return std::make_tuple(Field("people", &P::People), Field("hidden", &P::Hidden), Field("total", &P::Total),
                           Field("hasNextPage", &P::HasNextPage));
  }
};

template <>
struct Schema<PersonStatistics> {
  static constexpr auto fields() { return std::make_tuple(Field("assets", &PersonStatistics::Assets)); }
};

template <>
struct Schema<StatisticsResponse> {
  static constexpr auto fields() {
    return std::make_tuple(Field("images", &StatisticsResponse::Images), Field("videos", &StatisticsResponse::Videos),
                           Field("total", &StatisticsResponse::Total));
  }
};

template <>
struct Schema<ServerPingResponse> {
  static constexpr auto fields() { return std::make_tuple(Field("res", &ServerPingResponse::Res)); }
};

template <>
struct Schema<ServerVersionResponse> {
  static constexpr auto fields() {
    using V = ServerVersionResponse;
    return std::make_tuple(Field("major", &V::Major), Field("minor", &V::Minor), Field("patch", &V::Patch),
                           Field("prerelease", &V::Prerelease));
  }
};

template <>
struct Schema<ServerAboutResponse> {
  static constexpr auto fields() {
    using A = ServerAboutResponse;
    // Applied to the optional members only: a detail the server did not report is left out, while
    // version and versionUrl are written even when empty.
    constexpr Omit N = Omit::Null;
    return std::make_tuple(
        Field("build", &A::Build, N), Field("buildImage", &A::BuildImage, N),
        Field("buildImageUrl", &A::BuildImageURL, N), Field("buildUrl", &A::BuildURL, N),
        Field("exiftool", &A::Exiftool, N), Field("ffmpeg", &A::Ffmpeg, N), Field("imagemagick", &A::Imagemagick, N),
        Field("libvips", &A::Libvips, N), Field("nodejs", &A::Nodejs, N), Field("repository", &A::Repository, N),
        Field("repositoryUrl", &A::RepositoryURL, N), Field("sourceCommit", &A::SourceCommit, N),
        Field("sourceRef", &A::SourceRef, N), Field("sourceUrl", &A::SourceURL, N),
        Field("thirdPartyBugFeatureUrl", &A::ThirdPartyBugFeatureURL, N),
        Field("thirdPartyDocumentationUrl", &A::ThirdPartyDocumentationURL, N),
        Field("thirdPartySourceUrl", &A::ThirdPartySourceURL, N),
        Field("thirdPartySupportUrl", &A::ThirdPartySupportURL, N), Field("version", &A::Version),
        Field("versionUrl", &A::VersionURL));
  }
};

template <>
struct Schema<UserResponse> {
  static constexpr auto fields() {
    using U = UserResponse;
    // The optional members have no omit mode here, unlike those of ServerAboutResponse, so they
    // keep their place in the written record even when unset.
    return std::make_tuple(
        Field("createdAt", &U::CreatedAt), Field("profileChangedAt", &U::ProfileChangedAt),
        Field("updatedAt", &U::UpdatedAt), Field("deletedAt", &U::DeletedAt),
        Field("quotaSizeInBytes", &U::QuotaSizeInBytes), Field("quotaUsageInBytes", &U::QuotaUsageInBytes),
        Field("storageLabel", &U::StorageLabel), Field("avatarColor", &U::AvatarColor), Field("email", &U::Email),
        Field("id", &U::ID), Field("name", &U::Name), Field("oauthId", &U::OauthID),
        Field("profileImagePath", &U::ProfileImagePath), Field("status", &U::Status), Field("isAdmin", &U::IsAdmin),
        Field("shouldChangePassword", &U::ShouldChangePassword));
  }
};

template <>
struct Schema<AddAssetsToAlbumBody> {
  // With no ids the member itself is left out and the body becomes {}, not {"ids": []}. The tag
  // bodies below behave the same way.
  static constexpr auto fields() { return std::make_tuple(Field("ids", &AddAssetsToAlbumBody::IDs, Omit::Empty)); }
};

template <>
struct Schema<TagAssetsBody> {
  static constexpr auto fields() { return std::make_tuple(Field("ids", &TagAssetsBody::IDs, Omit::Empty)); }
};

template <>
struct Schema<UpsertTagBody> {
  static constexpr auto fields() { return std::make_tuple(Field("tags", &UpsertTagBody::Tags, Omit::Empty)); }
};

template <>
struct Schema<AlbumCreateBody> {
  static constexpr auto fields() {
    // The name is sent even when empty, the description only when there is one: an album "Trip"
    // without a description gives {"albumName": "Trip"}.
    return std::make_tuple(Field("albumName", &AlbumCreateBody::AlbumName),
                           Field("description", &AlbumCreateBody::Description, Omit::Empty));
  }
};

template <>
struct Schema<UpdateAssetBody> {
  static constexpr auto fields() {
    using U = UpdateAssetBody;
    constexpr Omit E = Omit::Empty;
    // The omit modes are what keep an edit partial: setting only IsFavorite to false gives
    // {"isFavorite": false}. Rating has no mode because null is a value to send, and its Nullable
    // type already tells "not given" from null. A member added here without a mode or a Nullable
    // type would go out with every edit.
    return std::make_tuple(Field("dateTimeOriginal", &U::DateTimeOriginal, E),
                           Field("description", &U::Description, E),
                           Field("livePhotoVideoId", &U::LivePhotoVideoID, E), Field("visibility", &U::Visibility, E),
                           Field("latitude", &U::Latitude, E), Field("longitude", &U::Longitude, E),
                           Field("rating", &U::Rating), Field("isFavorite", &U::IsFavorite, Omit::Null));
  }
};

template <>
struct Schema<BulkIDResponse> {
  static constexpr auto fields() {
    // "error" is written even when empty, "errorMessage" only when it holds a text.
    return std::make_tuple(Field("error", &BulkIDResponse::Error), Field("id", &BulkIDResponse::ID),
                           Field("success", &BulkIDResponse::Success),
                           Field("errorMessage", &BulkIDResponse::ErrorMessage, Omit::Empty));
  }
};

template <>
struct Schema<UpsertTagItem> {
  static constexpr auto fields() {
    using T = UpsertTagItem;
    return std::make_tuple(Field("color", &T::Color), Field("createdAt", &T::CreatedAt), Field("id", &T::ID),
                           Field("name", &T::Name), Field("parentId", &T::ParentID), Field("updatedAt", &T::UpdatedAt),
                           Field("value", &T::Value));
  }
};

template <>
struct Schema<ErrorDetail> {
  static constexpr auto fields() {
    return std::make_tuple(Field("path", &ErrorDetail::Path), Field("message", &ErrorDetail::Message));
  }
};

template <>
struct Schema<ErrorResponse> {
  static constexpr auto fields() {
    // "message" sums up the failure, while "errors" holds the details per field; the list can be
    // empty, so a report to the user should not rely on it alone.
    return std::make_tuple(Field("message", &ErrorResponse::Message), Field("errors", &ErrorResponse::Errors));
  }
};

}  // namespace tavlo::immich

// Albums and memories hold assets: the asset's definition completes these records.
#include "immich/asset.hpp"
