#pragma once
// The search filter of POST /api/search/random and /api/search/metadata
// (SearchFilter): its checks and its evaluation on the library.
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "checks.hpp"
#include "library.hpp"

namespace tavlo::doubles {

extern const std::vector<std::string> kAssetTypes;
extern const std::vector<std::string> kVisibilities;

// Checks a SearchFilter (or, with branch, a SearchFilterBranch) as Immich
// does: no unknown members, no empty lists, UUIDs, date-times, enums.
void CheckSearchFilter(const nlohmann::json& filter, const std::string& path, Problems& p, bool branch = false);

// What a filter needs to know about the library, gathered once per search.
class SearchIndex {
 public:
  explicit SearchIndex(const Library& lib);
  const std::set<std::string>& AlbumsOf(const std::string& asset_id) const;
  const std::set<std::string>& PeopleOf(const std::string& asset_id) const;
  // The asset's tags with every ancestor of them: a search for a tag finds
  // assets that carry one of its descendants too.
  const std::set<std::string>& TagsOf(const std::string& asset_id) const;
  const Library& lib() const { return lib_; }

 private:
  const Library& lib_;
  std::unordered_map<std::string, std::set<std::string>> albums_, people_, tags_;
  std::set<std::string> none_;
};

// Whether the asset meets every member of the (checked) filter.
bool MatchesFilter(const nlohmann::json& filter, const SearchIndex& index, const Asset& a);

// The assets a user's search looks at: their own, those of partners who share
// into their timeline, and, when the filter names albums, the assets of those
// albums that the user can see. Trashed assets only when the filter asks about
// trashedAt; hidden and locked ones only when it asks about visibility.
std::vector<const Asset*> SearchAssets(const Library& lib, const std::string& user_id, const nlohmann::json& filter);

// Whether the user may see the album (owner or shared with).
bool CanSeeAlbum(const Album& album, const std::string& user_id);
// Whether the user may see the asset: own, a partner's, or in an album they can see.
bool CanSeeAsset(const Library& lib, const Asset& a, const std::string& user_id);

}  // namespace tavlo::doubles
