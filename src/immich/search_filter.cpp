/*
 * Builds search filters step by step and turns a random-search body into query text. The setters
 * change the filter in place and return it, so calls can be chained in one expression. Several
 * leave the filter untouched when their input is empty or false, which lets request settings be
 * passed straight in. queryForm takes the finished body through JSON and flatten into a map of
 * dotted keys, then encodes that map.
 */
#include <algorithm>
#include <map>

#include "immich/call_frame.hpp"
#include "immich/date_ranges.hpp"
#include "immich/search.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"

namespace tavlo::immich {
namespace {

void addOnce(List<std::string>& list, std::string_view value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
}

// Nested names are joined with dots, and scalars in an array share the array's key, while objects
// and arrays inside it get their index as a further part. {"a":[1,{"b":"x"}]} gives a = ["1"] and
// a.1.b = ["x"].
void flatten(const OJson& j, const std::string& prefix, std::map<std::string, std::vector<std::string>>& out) {
  auto join = [&](const std::string& key) { return prefix.empty() ? key : prefix + "." + key; };
  switch (j.type()) {
    case OJson::value_t::object:
      for (const auto& [key, value] : j.items()) flatten(value, join(key), out);
      break;
    case OJson::value_t::array: {
      auto& values = out[prefix];  // an empty list still shows as a key
      size_t i = 0;
      for (const auto& item : j) {
        if (item.is_object() || item.is_array()) {
          flatten(item, join(std::to_string(i)), out);
        } else {
          values.push_back(item.is_string() ? item.get<std::string>() : item.dump());
        }
        ++i;
      }
      break;
    }
    case OJson::value_t::string: out[prefix].push_back(j.get<std::string>()); break;
    default: out[prefix].push_back(j.dump()); break;
  }
}

}  // namespace

// An empty list also replaces what was there, unlike in WithTagsAll.
SearchFilter& SearchFilter::WithAlbumsAny(const std::vector<std::string>& ids) {
  AlbumIDs.Any = ids;
  return *this;
}

SearchFilter& SearchFilter::WithPeopleAll(const std::vector<std::string>& ids) {
  PersonIDs.All = ids;
  return *this;
}

SearchFilter& SearchFilter::WithArchived(bool archived) {
  if (archived) addOnce(Visibility.In, "archive");
  return *this;
}

SearchFilter& SearchFilter::WithVideos(bool videos) {
  if (videos) addOnce(Type.In, "VIDEO");
  return *this;
}

SearchFilter& SearchFilter::WithFilterFavorites(bool favorites) {
  if (favorites) IsFavorite.Eq = true;
  return *this;
}

SearchFilter& SearchFilter::WithRating(std::optional<double> rating) {
  if (!rating) return *this;
  // Starting from a fresh filter drops any bounds set earlier, so only equality remains. A rating
  // of 0 asks for null, meaning unrated assets.
  Rating = NumberFilterNullable{};
  Rating.Eq = *rating == 0 ? Nullable<double>::Null() : Nullable<double>::Of(*rating);
  return *this;
}

SearchFilter& SearchFilter::WithTagsAll(const std::vector<std::string>& ids) {
  if (!ids.empty()) TagIDs.All = ids;
  return *this;
}

SearchFilter& SearchFilter::WithFilterDate(std::string_view dateRange) {
  if (dateRange.empty()) return *this;
  auto range = determineDateRange(dateRange);
  // A malformed range is logged and the earlier TakenAt stays as it was.
  if (!range) {
    log::Error("malformed filter", {{"err", range.error().message}});
    return *this;
  }
  TakenAt = DateFilter{};
  TakenAt.Gte = range->start;
  TakenAt.Lte = range->end;
  return *this;
}

SearchFilter& SearchFilter::ExcludePeople(const std::vector<std::string>& ids) {
  if (!ids.empty()) PersonIDs.None = ids;
  return *this;
}

SearchFilter& SearchFilter::ExcludeAlbums(const std::vector<std::string>& ids) {
  if (!ids.empty()) AlbumIDs.None = ids;
  return *this;
}

SearchFilter& SearchFilter::ExcludeTags(const std::vector<std::string>&) { return *this; }

std::string queryForm(const SearchRandomBody& body) {
  std::map<std::string, std::vector<std::string>> values;
  flatten(ToJSON(body), "", values);
  return utils::EncodeQuery(values, utils::EmptyKeys::Keep);
}

}  // namespace tavlo::immich
