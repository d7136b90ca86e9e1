// Tags as sources and as marks: the listing, look-up by value or id, pattern
// expansion into a hierarchy, tag counts, the tag selector, and putting a tag
// on an asset or taking it off (creating the tag when it is missing).
#include <algorithm>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "immich/asset.hpp"
#include "immich/selection.hpp"
#include "immich/selection_frame.hpp"
#include "utils/log.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::immich {
namespace {

bool isPattern(std::string_view entry) { return entry.ends_with("/*") || entry.ends_with("/**"); }

// "%" and two hexadecimal digits become that byte; "+" stays as it is.
Result<std::string> pathUnescape(std::string_view text) {
  if (auto out = utils::PathUnescape(text)) return *out;
  size_t at = utils::BrokenEscapeAt(text);
  // The message quotes at most three characters from the broken escape on: "a%zzb" reports "%zz",
  // and a text cut short as "a%4" reports "%4".
  return Fail(fmt::format("invalid URL escape \"{}\"", text.substr(at, 3)));
}

SearchFilter tagFilter(const config::Config& cfg, std::string_view tagID) {
  SearchFilter filter = standardFilter(cfg);
  // Only the list of required tags is replaced; the other limits of the standard filter still
  // apply.
  filter.TagIDs.All = List<std::string>{std::vector<std::string>{std::string(tagID)}};
  return filter;
}

}  // namespace

// Decodes the escapes first, then compares in lower case with both value and ID, so "Trips%2FRome"
// finds "trips/rome". Matches keep the order of the listing. A successful result is never empty,
// and Get and GetPreferringExact rely on that when they call front().
Result<std::vector<Tag>> Tags::Matching(std::string_view valueOrID) const {
  auto text = pathUnescape(valueOrID);
  if (!text) return tl::unexpected(text.error());
  const std::string lower = utils::ToLower(*text);
  std::vector<Tag> out;
  for (const auto& tag : *this) {
    if (utils::ToLower(tag.Value) == lower || utils::ToLower(tag.ID) == lower) out.push_back(tag);
  }
  if (out.empty()) return Fail(fmt::format("tag not found. tag={}", *text));
  return out;
}

Result<Tag> Tags::Get(std::string_view valueOrID) const {
  auto found = Matching(valueOrID);
  if (!found) return tl::unexpected(found.error());
  return found->front();
}

// Values may differ in letter case alone. With "Rome" listed before "rome", asking for "rome"
// returns the second, where Get would return the first. Without an exact value the first match is
// taken.
Result<Tag> Tags::GetPreferringExact(std::string_view valueOrID) const {
  auto found = Matching(valueOrID);
  if (!found) return tl::unexpected(found.error());
  // Dereferenced without a check because Matching has already decoded the same text successfully.
  const std::string text = *pathUnescape(valueOrID);
  for (const auto& tag : *found) {
    if (tag.Value == text) return tag;
  }
  return found->front();
}

// Looks only at the tags this handle holds and makes no request. A text with a broken escape
// counts as not found.
bool Asset::HasTag(std::string_view valueOrID) const { return Tags.Get(valueOrID).has_value(); }

Result<TagListing> Asset::AllTags(std::string_view requestID, std::string_view deviceID) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  TagListing out;
  out.url = apiURL(*base, "api/tags");
  APIResult answer = cachedCall<List<Tag>>(requestID, deviceID)(Ctx(), "GET", out.url, std::nullopt, {});
  if (!answer) return Fail(immichAPIFail(answer.error().error, answer.error().body, out.url));
  if (auto st = Decode(answer->body, out.tags); !st) return Fail(immichAPIFail(st.error(), answer->body, out.url));
  return out;
}

std::vector<std::string> Asset::ExpandTagPatterns(const std::vector<std::string>& tags, std::string_view requestID,
                                                  std::string_view deviceID) const {
  if (tags.empty()) return tags;
  auto all = AllTags(requestID, deviceID);
  if (!all) {
    log::Error("error fetching all tags", {{"error", all.error().message}});
    return tags;
  }
  std::vector<std::string> list = tags;
  for (const auto& entry : tags) {
    if (!isPattern(entry)) continue;
    for (const auto& tag : all->tags) {
      if (!matchesTagPattern(tag.Value, entry)) continue;
      // Two patterns can match the same tag, and a match may already be listed by name, so a value
      // is added only when absent.
      if (std::find(list.begin(), list.end(), tag.Value) == list.end()) list.push_back(tag.Value);
    }
  }
  // Patterns are removed after the loop, so one that matched nothing leaves no entry behind.
  std::erase_if(list, [](const std::string& entry) { return isPattern(entry); });
  return list;
}

Result<int64_t> Asset::AssetsWithTagCount(std::string_view tagID, std::string_view requestID,
                                          std::string_view deviceID) const {
  auto base = baseURL();
  if (!base) return Fail(immichAPIFail(base.error(), "", RequestConfig().ImmichURL));
  auto listing = fetchPaginatedMetadata(*base, requestID, deviceID,
                                        countBody(tagFilter(RequestConfig(), tagID), RequestConfig()));
  if (!listing) return tl::unexpected(listing.error());
  // The count is the length of the combined listing, so its cost grows with the number of tagged
  // assets.
  return static_cast<int64_t>(listing->Assets.size());
}

Result<FetchedAssets> Asset::AssetsWithTag(std::string_view tagID, std::string_view requestID,
                                           std::string_view deviceID) const {
  auto batch =
      fetchAssets(requestID, deviceID, candidateBody(tagFilter(RequestConfig(), tagID), RequestConfig()));
  if (!batch) return Fail(immichAPIFail(batch.error(), "", RequestConfig().ImmichURL));
  return batch;
}

Status Asset::RandomAssetWithTag(std::string_view tagID, std::string_view requestID, std::string_view deviceID,
                                 bool prefetch) {
  if (prefetch) {
    log::Debug(withRequestID(requestID, ""),
               {{"PREFETCH", deviceID}, {"Getting Random asset with tag", "true"}, {"ID", tagID}});
  } else {
    log::Debug(withRequestID(requestID, "Getting Random asset with tag"), {{"ID", tagID}});
  }
  SelectionFrame frame;
  frame.requestID = requestID;
  frame.deviceID = deviceID;
  frame.kind = std::string(SourceTag);
  // Set as bucketID and not as bucketIDBeforeCheck, so the bucket is assigned after the candidate
  // checks.
  frame.bucketID = std::string(tagID);
  frame.allowed = allowedTypes(RequestConfig());
  // The lambda keeps this and views of the caller's strings, so the frame has to run before this
  // call returns.
  frame.fetch = [this, tagID, requestID, deviceID] { return AssetsWithTag(tagID, requestID, deviceID); };
  frame.refreshError = fmt::format("no assets found with tag {} after refresh", tagID);
  frame.finalError = fmt::format("no assets found for '{}'. Max retries reached", tagID);
  return runSelectionFrame(*this, frame);
}

namespace {

// The tag by name, created when the user has none of that name yet; also
// for a removal, so that the removal asks about a tag that exists.
Result<Tag> existingTag(const Asset& a, const Tag& tag) {
  auto all = a.AllTags("", "");
  // A failed listing ends here, so a tag is not created merely because the existing ones could not
  // be read.
  if (!all) return tl::unexpected(all.error());
  // The name is looked up among tag values and IDs. Any failed look-up, also one caused by a
  // broken percent escape in the name, goes on to upsertTag.
  if (auto found = all->tags.GetPreferringExact(tag.Name)) return found;
  return a.upsertTag(tag);
}

}  // namespace

Status Asset::AddTag(const Tag& tag) {
  auto use = existingTag(*this, tag);
  if (!use) return tl::unexpected(use.error());
  return modifyTagAsset(ID, "PUT", "add", *use);
}

Status Asset::RemoveTag(const Tag& tag) {
  // The asset's details name the tags it carries: every one of that name, in
  // any letter case, comes off (it may have been tagged with another case than
  // an add picks now). Without such details, the tag an add would pick.
  auto carried = Tags.Matching(tag.Name);
  if (!carried) {
    auto use = existingTag(*this, tag);
    if (!use) return tl::unexpected(use.error());
    return modifyTagAsset(ID, "DELETE", "remove", *use);
  }
  std::string failures;
  // One failure does not stop the loop: the remaining tags are still taken off, and the messages
  // are joined with "; " into a single error.
  for (const Tag& each : *carried) {
    if (auto st = modifyTagAsset(ID, "DELETE", "remove", each); !st) {
      failures += (failures.empty() ? "" : "; ") + st.error().message;
    }
  }
  if (!failures.empty()) return Fail(failures);
  return Ok();
}

// Sends a list holding just this name and reads the first entry of the answer. The returned tag
// has only its ID, name and value filled from the response.
Result<Tag> Asset::upsertTag(const Tag& tag) const {
  auto base = baseURL();
  if (!base) return Wrap("parsing url", base.error());
  const std::string url = apiURL(*base, "api/tags");
  UpsertTagBody request;
  request.Tags = List<std::string>{std::vector<std::string>{tag.Name}};
  auto body = encodeRequestBody(request);
  if (!body) return tl::unexpected(body.error());
  APIResult answer = immichAPICall(Ctx(), "PUT", url, *body);
  if (!answer) {
    Error err = immichAPIFail(answer.error().error, answer.error().body, url);
    log::Error("api call failed while creating tag", {{"error", err.message}});
    return Fail(err);
  }
  UpsertTagResponse response;
  if (auto st = Decode(answer->body, response); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  // An entry without an ID is a failure too, since modifyTagAsset builds its request path from the
  // ID.
  if (response.empty() || response.front().ID.empty()) {
    log::Error("failed to create tag", {{"response", answer->body}, {"error", "no tag in the answer"}});
    return Fail("create tag");
  }
  Tag out;
  out.ID = response.front().ID;
  out.Name = response.front().Name;
  out.Value = response.front().Value;
  return out;
}

// The method decides whether the tag is put on or taken off; the verb only words the log lines and
// errors, so callers must pass a matching pair.
Status Asset::modifyTagAsset(std::string_view assetID, std::string_view method, std::string_view verb,
                             const Tag& tag) {
  // This check has to come before the lock, which dereferences mu_.
  if (!HasEditLock()) return Fail("tag edits need a handle made by New");
  // Held until return, across the request and the cache removal, so edits sharing this mutex run
  // one after another. The tag look-up in existingTag happens before it is taken.
  std::lock_guard lock(*mu_);
  auto base = baseURL();
  if (!base) return Wrap("parsing url", base.error());
  const std::string url = apiURL(*base, fmt::format("api/tags/{}/assets", utils::PathSegmentEscape(tag.ID)));
  TagAssetsBody request;
  request.IDs = List<std::string>{std::vector<std::string>{std::string(assetID)}};
  auto body = encodeRequestBody(request);
  if (!body) return tl::unexpected(body.error());
  APIResult answer = immichAPICall(Ctx(), method, url, *body);
  if (!answer) {
    Error err = immichAPIFail(answer.error().error, answer.error().body, url);
    log::Error(fmt::format("api failed to {} tag to asset", verb), {{"error", err.message}});
    return Fail(err);
  }
  TagAssetsResponse results;
  if (auto st = Decode(answer->body, results); !st) return Fail(immichAPIFail(st.error(), answer->body, url));
  if (results.empty()) return Fail(fmt::format("{} tag from asset: {}", verb, tag.ID));
  // A successful HTTP call can still carry a refusal for the asset. One ID was sent, so the first
  // result is the one that counts.
  if (!results.front().Success) return Fail(fmt::format("{} tag from asset: {}", verb, results.front().Error));
  // The cached asset is dropped only after the server confirmed the change. If that fails it is
  // just logged, because the edit itself has already been made.
  if (auto st = RemoveAssetCache(DeviceID); !st) {
    log::Error("error removing asset from cache", {{"assetID", assetID}, {"error", st.error().message}});
  }
  return Ok();
}

}  // namespace tavlo::immich
