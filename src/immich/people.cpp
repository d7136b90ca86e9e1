// People as sources: the paged listing, person counts (one person, or all
// named people at once with a bounded number of calls in flight), the random
// person of the bucket id "all", and the person selector.
#include <algorithm>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "immich/asset.hpp"
#include "immich/selection.hpp"
#include "immich/selection_frame.hpp"
#include "utils/log.hpp"
#include "utils/random.hpp"
#include "utils/task_group.hpp"

namespace tavlo::immich {
namespace {

// Ends the paging even if the server keeps reporting a next page.
constexpr int kMaxPeoplePages = 100;

}  // namespace

// Reads the pages in order and joins them. A page that fails to load or decode fails the whole
// call, so callers never take part of the people for all of them.
Result<List<Person>> Asset::people(std::string_view requestID, std::string_view deviceID, bool namedOnly) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  List<Person> out;
  out.MarkFilled();
  APICall call = cachedCall<AllPeopleResponse>(requestID, deviceID);
  bool more = true;
  for (int page = 1; page <= kMaxPeoplePages && more; ++page) {
    const std::string url = apiURL(*base, "api/people", fmt::format("page={}", page));
    APIResult answer = call(Ctx(), "GET", url, std::nullopt, {});
    if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
    AllPeopleResponse response;
    if (auto st = Decode(answer->body, response); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
    out.insert(out.end(), response.People.begin(), response.People.end());
    more = response.HasNextPage;
  }
  // The flag is still set only when the last page allowed reported another one; the people
  // gathered so far are returned all the same. A listing that ends exactly on page 100 gives no
  // warning.
  if (more) log::Warn(withRequestID(requestID, "Reached maximum page count when fetching people"));
  // Names are filtered after the paging, so the requests, and the cached pages behind them, are
  // the same for both values of namedOnly.
  if (namedOnly) std::erase_if(out, [](const Person& p) { return p.Name.empty(); });
  return out;
}

Result<List<Person>> Asset::AllNamedPeople(std::string_view requestID, std::string_view deviceID) const {
  return people(requestID, deviceID, true);
}

// The id "all" stands for the sum over all named people and goes to allPeopleAssetCount, which
// comes back here once per person with a real id. Other ids are escaped, so that a slash in one
// cannot change the path.
Result<int64_t> Asset::PersonAssetCount(std::string_view personID, std::string_view requestID,
                                        std::string_view deviceID) const {
  if (personID == "all") return allPeopleAssetCount(requestID, deviceID);
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  const std::string url = apiURL(*base, fmt::format("api/people/{}/statistics", utils::PathSegmentEscape(personID)));
  APIResult answer = cachedCall<PersonStatistics>(requestID, deviceID)(Ctx(), "GET", url, std::nullopt, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, url));
  PersonStatistics stats;
  if (auto st = Decode(answer->body, stats); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  return stats.Assets;
}

// Adds up one count per named person, so an asset that shows two of them counts twice. People
// without a name are left out.
Result<int64_t> Asset::allPeopleAssetCount(std::string_view requestID, std::string_view deviceID) const {
  auto named = AllNamedPeople(requestID, deviceID);
  if (!named) return tl::unexpected(named.error());
  std::atomic<int64_t> sum{0};
  // Not bound to a context: one failed count must not cut the others short,
  // so every person is asked for and the first failure is reported.
  utils::TaskGroup group(MaxPeopleCountsInFlight);
  for (const auto& person : *named) {
    // The tasks use this handle and sum by reference, so the function must not return before Wait
    // has seen them all end. The ids are copied into each task.
    group.Go([this, &sum, id = person.ID, requestID = std::string(requestID),
              deviceID = std::string(deviceID)]() -> Status {
      auto count = PersonAssetCount(id, requestID, deviceID);
      if (!count) {
        log::Error(withRequestID(requestID, "Failed to count assets for person"),
                   {{"personID", id}, {"error", count.error().message}});
        return tl::unexpected(count.error());
      }
      // Relaxed order is enough: the additions only have to be atomic, and the sum is read after
      // Wait.
      sum.fetch_add(*count, std::memory_order_relaxed);
      return Ok();
    });
  }
  // One failed person makes the whole count an error; the partial sum is not returned.
  if (auto st = group.Wait(); !st) return tl::unexpected(st.error());
  return sum.load();
}

// Each remaining person is equally likely, however many assets they have. No people at all and no
// people left after the exclusions give different errors, and the second check also keeps
// RandomItem from getting an empty list.
Result<std::string> Asset::RandomPersonFromAllPeople(std::string_view requestID, std::string_view deviceID,
                                                     bool namedOnly) const {
  auto listed = people(requestID, deviceID, namedOnly);
  if (!listed) return Wrap("get people", listed.error());
  if (listed->empty()) return Fail("no valid people found with names");
  const auto& excluded = RequestConfig().ExcludedPeople;
  std::vector<std::string> ids;
  for (const auto& p : *listed) {
    if (std::find(excluded.begin(), excluded.end(), p.ID) == excluded.end()) ids.push_back(p.ID);
  }
  if (ids.empty()) return Fail("no valid people found after exclusions");
  return utils::RandomItem(ids);
}

// Builds the filter and the bucket id for one person and leaves the picking to runSelectionFrame.
// The filter's people and the bucket id can differ: with RequireAllPeople the search asks for all
// configured people, while the bucket still names personID.
Status Asset::RandomAssetOfPerson(std::string_view personID, std::string_view requestID, std::string_view deviceID,
                                  bool prefetch) {
  if (prefetch) {
    log::Debug(withRequestID(requestID, ""), {{"PREFETCH", deviceID}, {"Getting Random asset of", personID}});
  } else {
    log::Debug(withRequestID(requestID, "Getting Random asset of"), {{"person", personID}});
  }
  const config::Config& cfg = RequestConfig();
  SearchFilter filter = standardFilter(cfg);
  // Only assets that show every configured person, when asked for. Entries
  // may name the user whose key serves them ("id@anna"); Immich knows only
  // the id, and would refuse the whole search for one such entry.
  std::vector<std::string> everyone{std::string(personID)};
  if (cfg.RequireAllPeople) {
    everyone.clear();
    // Cuts at the first @, so "id@anna" becomes "id". Without an @, find gives npos and substr
    // keeps the whole entry.
    for (const auto& entry : cfg.People) everyone.push_back(entry.substr(0, entry.find('@')));
  }
  filter.WithPeopleAll(everyone);

  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  frame.kind = std::string(SourcePerson);
  const std::string user = SelectedUser();
  // Puts the user back in the form the configured entries use: person "p1" under user "anna"
  // becomes "p1@anna", and without a selected user it stays "p1".
  frame.bucketID = user.empty() ? std::string(personID) : fmt::format("{}@{}", personID, user);
  frame.allowed = allowedTypes(cfg);
  // The body is built once and kept in the closure, so every try sends the same search. The
  // captured views and this handle stay valid because the frame runs before this function returns.
  frame.fetch = [this, requestID, deviceID, body = candidateBody(std::move(filter), cfg)] {
    return fetchAssets(requestID, deviceID, body);
  };
  frame.finalError = fmt::format("no assets found for person '{}'. Max retries reached", personID);
  return runSelectionFrame(*this, frame);
}

}  // namespace tavlo::immich
