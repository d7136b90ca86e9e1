#pragma once
// The search filter that Immich's search endpoints take, its builder, and the
// search body. A configured raw filter is a SearchFilter in this JSON form.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "immich/json.hpp"
#include "immich/records.hpp"

namespace tavlo::immich {

using Texts = List<std::string>;

struct IDsFilter {
  Texts All;
  Texts Any;
  Texts None;
};

struct StringFilter {
  std::string Eq;
  Texts In;
  std::string Ne;
  Texts NotIn;
};

struct StringFilterNullable {
  Nullable<std::string> Eq;
  Texts In;
  Nullable<std::string> Ne;
  Texts NotIn;
};

struct StringPatternFilter {
  std::string EndsWith;
  std::string Eq;
  Texts In;
  std::string Like;
  std::string Ne;
  Texts NotIn;
  std::string NotLike;
  std::string StartsWith;
};

struct StringSimilarityFilter {
  std::string Matches;
};

struct IDFilter {
  std::string Eq;
  std::string Ne;
};

struct IDFilterNullable {
  Nullable<std::string> Eq;
  Nullable<std::string> Ne;
};

struct DateFilter {
  Time Eq;
  Time Gt;
  Time Gte;
  Time Lt;
  Time Lte;
  Time Ne;
};

// eq and ne are written only when given: null there asks for "not set"
// ("trashedAt": {"eq": null} is an asset that is not in the trash).
struct DateFilterNullable {
  Nullable<Time> Eq;
  Nullable<Time> Ne;
  Time Gt;
  Time Gte;
  Time Lt;
  Time Lte;
};

struct NumberFilter {
  double Eq = 0;
  double Gt = 0;
  double Gte = 0;
  List<double> In;
  double Lt = 0;
  double Lte = 0;
  double Ne = 0;
  List<double> NotIn;
};

// A null eq asks for assets without the value: "rating": {"eq": null} is unrated.
struct NumberFilterNullable {
  Nullable<double> Eq;
  double Gt = 0;
  double Gte = 0;
  List<double> In;
  double Lt = 0;
  double Lte = 0;
  Nullable<double> Ne;
  List<double> NotIn;
};

struct BoolFilter {
  bool Eq = false;
};

// The asset-type and visibility filters (Immich's EnumFilterAssetType and
// EnumFilterAssetVisibility) have the same members.
struct EnumFilter {
  std::string Eq;
  Texts In;
  std::string Ne;
  Texts NotIn;
};
using FilterAssetType = EnumFilter;
using FilterAssetVisibility = EnumFilter;

// One branch of a filter's "or": every member of SearchFilter but "or".
struct SearchFilterBranch {
  IDsFilter AlbumIDs;
  StringFilter Checksum;
  StringFilterNullable City;
  StringFilterNullable Country;
  DateFilter CreatedAt;
  StringPatternFilter Description;
  StringFilter EncodedVideoPath;
  NumberFilter FileSizeInBytes;
  BoolFilter HasAlbums;
  std::optional<BoolFilter> HasPeople;  // written whenever present, also as {"eq": false}
  BoolFilter HasTags;
  IDFilter ID;
  BoolFilter IsEncoded;
  BoolFilter IsFavorite;
  BoolFilter IsMotion;
  BoolFilter IsOffline;
  StringFilterNullable LensModel;
  IDFilterNullable LibraryID;
  StringFilterNullable Make;
  StringFilterNullable Model;
  StringSimilarityFilter Ocr;
  StringPatternFilter OriginalFileName;
  StringPatternFilter OriginalPath;
  IDsFilter PersonIDs;
  NumberFilterNullable Rating;
  StringFilterNullable State;
  IDsFilter TagIDs;
  DateFilter TakenAt;
  DateFilterNullable TrashedAt;
  FilterAssetType Type;
  DateFilter UpdatedAt;
  FilterAssetVisibility Visibility;
};

struct SearchFilter : SearchFilterBranch {
  List<SearchFilterBranch> Or;
  // A raw filter's members as it wrote them (json::WrittenMembers), sent over
  // the encoding of the fields: a false or zero condition such as
  // {"isFavorite": {"eq": false}} would otherwise be left out as a default.
  OJson WrittenMembers;

  // Builder: each changes the filter and returns it, so that calls chain.
  SearchFilter& WithAlbumsAny(const std::vector<std::string>& ids);  // also when empty
  SearchFilter& WithPeopleAll(const std::vector<std::string>& ids);  // also when empty
  SearchFilter& WithArchived(bool archived);                         // adds "archive" to visibility.in
  SearchFilter& WithVideos(bool videos);                             // adds "VIDEO" to type.in
  SearchFilter& WithFilterFavorites(bool favorites);                 // isFavorite.eq true
  // A rating of 1 to 5 (or -1, rejected) asks for that rating; 0 asks for
  // unrated assets, which Immich 3 keeps as null: "rating": {"eq": null}.
  SearchFilter& WithRating(std::optional<double> rating);
  SearchFilter& WithTagsAll(const std::vector<std::string>& ids);    // when not empty
  // takenAt from gte the range's start to lte its end; a text that is not a
  // date range logs "malformed filter" and changes nothing.
  SearchFilter& WithFilterDate(std::string_view dateRange);
  SearchFilter& ExcludePeople(const std::vector<std::string>& ids);  // when not empty
  SearchFilter& ExcludeAlbums(const std::vector<std::string>& ids);  // when not empty
  // Excluded tags are applied to each candidate instead; the search carries none.
  SearchFilter& ExcludeTags(const std::vector<std::string>& tags);
  SearchFilter Build() const { return *this; }
};

struct SearchOrder {
  AssetOrder Direction;
  std::string Field;
};

// The body of POST /api/search/random and /api/search/metadata.
struct SearchRandomBody {
  std::string Cursor;
  SearchFilter Filter;
  SearchOrder OrderBy;
  int64_t Size = 0;
  bool WithExif = false;
  bool WithPeople = false;
  bool WithStacked = false;
  // Only part of a listing URL's query: Immich's search bodies have no such member.
  bool PaginationComplete = false;
};

// --- schemas ---------------------------------------------------------------------

template <>
struct Schema<IDsFilter> {
  static constexpr auto fields() {
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("all", &IDsFilter::All, E), Field("any", &IDsFilter::Any, E),
                           Field("none", &IDsFilter::None, E));
  }
};

template <>
struct Schema<StringFilter> {
  static constexpr auto fields() {
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("eq", &StringFilter::Eq, E), Field("in", &StringFilter::In, E),
                           Field("ne", &StringFilter::Ne, E), Field("notIn", &StringFilter::NotIn, E));
  }
};

template <>
struct Schema<StringFilterNullable> {
  static constexpr auto fields() {
    using S = StringFilterNullable;
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("eq", &S::Eq), Field("in", &S::In, E), Field("ne", &S::Ne),
                           Field("notIn", &S::NotIn, E));
  }
};

template <>
struct Schema<StringPatternFilter> {
  static constexpr auto fields() {
    using S = StringPatternFilter;
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("endsWith", &S::EndsWith, E), Field("eq", &S::Eq, E), Field("in", &S::In, E),
                           Field("like", &S::Like, E), Field("ne", &S::Ne, E), Field("notIn", &S::NotIn, E),
                           Field("notLike", &S::NotLike, E), Field("startsWith", &S::StartsWith, E));
  }
};

template <>
struct Schema<StringSimilarityFilter> {
  static constexpr auto fields() {
    return std::make_tuple(Field("matches", &StringSimilarityFilter::Matches, Omit::Empty));
  }
};

template <>
struct Schema<IDFilter> {
  static constexpr auto fields() {
    return std::make_tuple(Field("eq", &IDFilter::Eq, Omit::Empty), Field("ne", &IDFilter::Ne, Omit::Empty));
  }
};

template <>
struct Schema<IDFilterNullable> {
  static constexpr auto fields() {
    return std::make_tuple(Field("eq", &IDFilterNullable::Eq), Field("ne", &IDFilterNullable::Ne));
  }
};

template <>
struct Schema<DateFilter> {
  static constexpr auto fields() {
    using D = DateFilter;
    constexpr Omit Z = Omit::Zero;
    return std::make_tuple(Field("eq", &D::Eq, Z), Field("gt", &D::Gt, Z), Field("gte", &D::Gte, Z),
                           Field("lt", &D::Lt, Z), Field("lte", &D::Lte, Z), Field("ne", &D::Ne, Z));
  }
};

template <>
struct Schema<DateFilterNullable> {
  static constexpr auto fields() {
    using D = DateFilterNullable;
    constexpr Omit Z = Omit::Zero;
    return std::make_tuple(Field("eq", &D::Eq), Field("ne", &D::Ne), Field("gt", &D::Gt, Z),
                           Field("gte", &D::Gte, Z), Field("lt", &D::Lt, Z), Field("lte", &D::Lte, Z));
  }
};

template <>
struct Schema<NumberFilter> {
  static constexpr auto fields() {
    using N = NumberFilter;
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("eq", &N::Eq, E), Field("gt", &N::Gt, E), Field("gte", &N::Gte, E),
                           Field("in", &N::In, E), Field("lt", &N::Lt, E), Field("lte", &N::Lte, E),
                           Field("ne", &N::Ne, E), Field("notIn", &N::NotIn, E));
  }
};

template <>
struct Schema<NumberFilterNullable> {
  static constexpr auto fields() {
    using N = NumberFilterNullable;
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("eq", &N::Eq), Field("gt", &N::Gt, E), Field("gte", &N::Gte, E),
                           Field("in", &N::In, E), Field("lt", &N::Lt, E), Field("lte", &N::Lte, E),
                           Field("ne", &N::Ne), Field("notIn", &N::NotIn, E));
  }
};

template <>
struct Schema<BoolFilter> {
  static constexpr auto fields() { return std::make_tuple(Field("eq", &BoolFilter::Eq)); }
};

template <>
struct Schema<EnumFilter> {
  static constexpr auto fields() {
    using F = EnumFilter;
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("eq", &F::Eq, E), Field("in", &F::In, E), Field("ne", &F::Ne, E),
                           Field("notIn", &F::NotIn, E));
  }
};

// The members of a filter before and after "or", shared by SearchFilter and its branches.
struct searchFilterFields {
  using B = SearchFilterBranch;
  static constexpr Omit Z = Omit::Zero;
  static constexpr auto head() {
    return std::make_tuple(
        Field("albumIds", &B::AlbumIDs, Z), Field("checksum", &B::Checksum, Z), Field("city", &B::City, Z),
        Field("country", &B::Country, Z), Field("createdAt", &B::CreatedAt, Z),
        Field("description", &B::Description, Z), Field("encodedVideoPath", &B::EncodedVideoPath, Z),
        Field("fileSizeInBytes", &B::FileSizeInBytes, Z), Field("hasAlbums", &B::HasAlbums, Z),
        Field("hasPeople", &B::HasPeople, Omit::Null), Field("hasTags", &B::HasTags, Z), Field("id", &B::ID, Z),
        Field("isEncoded", &B::IsEncoded, Z), Field("isFavorite", &B::IsFavorite, Z),
        Field("isMotion", &B::IsMotion, Z), Field("isOffline", &B::IsOffline, Z),
        Field("lensModel", &B::LensModel, Z), Field("libraryId", &B::LibraryID, Z), Field("make", &B::Make, Z),
        Field("model", &B::Model, Z), Field("ocr", &B::Ocr, Z));
  }
  static constexpr auto tail() {
    return std::make_tuple(
        Field("originalFileName", &B::OriginalFileName, Z), Field("originalPath", &B::OriginalPath, Z),
        Field("personIds", &B::PersonIDs, Z), Field("rating", &B::Rating, Z), Field("state", &B::State, Z),
        Field("tagIds", &B::TagIDs, Z), Field("takenAt", &B::TakenAt, Z), Field("trashedAt", &B::TrashedAt, Z),
        Field("type", &B::Type, Z), Field("updatedAt", &B::UpdatedAt, Z), Field("visibility", &B::Visibility, Z));
  }
};

template <>
struct Schema<SearchFilterBranch> {
  static constexpr auto fields() { return std::tuple_cat(searchFilterFields::head(), searchFilterFields::tail()); }
};

template <>
struct Schema<SearchFilter> {
  static constexpr auto fields() {
    return std::tuple_cat(searchFilterFields::head(), std::make_tuple(Field("or", &SearchFilter::Or, Omit::Empty)),
                          searchFilterFields::tail());
  }
};

template <>
struct Schema<SearchOrder> {
  static constexpr auto fields() {
    return std::make_tuple(Field("direction", &SearchOrder::Direction, Omit::Empty),
                           Field("field", &SearchOrder::Field, Omit::Empty));
  }
};

template <>
struct Schema<SearchRandomBody> {
  static constexpr auto fields() {
    using S = SearchRandomBody;
    constexpr Omit E = Omit::Empty;
    return std::make_tuple(Field("cursor", &S::Cursor, E), Field("filter", &S::Filter),
                           Field("orderBy", &S::OrderBy, Omit::Zero), Field("size", &S::Size, E),
                           Field("withExif", &S::WithExif, E), Field("withPeople", &S::WithPeople, E),
                           Field("withStacked", &S::WithStacked, E),
                           Field("paginationComplete", &S::PaginationComplete, E));
  }
};

// The body as URL query parameters: every member under its JSON name, the
// filter's nested by their own names ("filter.albumIds.any"), sorted by name.
// Equal bodies give equal texts; bodies that differ in any member do not.
std::string queryForm(const SearchRandomBody& body);

}  // namespace tavlo::immich
