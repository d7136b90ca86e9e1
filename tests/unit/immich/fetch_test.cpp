// Candidate batches, whole listings and paginated cache entries against the double.
#include <gtest/gtest.h>

#include <set>

#include "helpers.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using doubles::Fault;

class Fetch : public testing::DoubleTest {
 protected:
  SearchRandomBody albumBody(const std::string& handle, int64_t size) {
    SearchRandomBody body;
    body.Filter.WithAlbumsAny({immich.AlbumId(handle)});
    body.Size = size;
    return body;
  }
  std::set<std::string> ids(const List<Asset>& assets) {
    std::set<std::string> out;
    for (const auto& a : assets) out.insert(a.ID);
    return out;
  }
  std::string device = testing::FreshDevice();
};

TEST_F(Fetch, ABatchIsOneRandomSearchWithADigestQuery) {
  config::Config cfg = Config();
  cfg.Tavlo.Cache = true;
  Asset handle = Handle(cfg);
  SearchRandomBody body = albumBody("holidays", 1000);
  body.WithExif = true;
  body.WithPeople = true;
  auto batch = handle.fetchAssets("REQ", device, body);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(ids(batch->assets).size(), 5u);

  auto sent = immich.Requests("searchRandom");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "tavlo=" + utils::Sha256Hex(queryForm(body)));
  EXPECT_EQ(batch->url, immich.BaseURL() + "/api/search/random?" + sent[0].query);
  EXPECT_EQ(sent[0].Json(), nlohmann::json::parse(Encode(body)));
  EXPECT_EQ(sent[0].Header("x-api-key"), immich.Key("default"));

  // The selector stores the rest of the batch back under its key; the next fetch reads it.
  List<Asset> rest(batch->assets.begin() + 1, batch->assets.end());
  storeCandidateBatch(candidateBatchKey(batch->url, device, ""), rest, cfg);
  auto again = handle.fetchAssets("REQ", device, body);
  ASSERT_TRUE(again);
  EXPECT_EQ(ids(again->assets), ids(rest));
  EXPECT_EQ(immich.Count("searchRandom"), 1);
}

TEST_F(Fetch, NewestModeAsksTheMetadataSearchForThatManyAssets) {
  config::Config cfg = Config();
  cfg.Tavlo.Cache = true;
  cfg.FilterNewest = 5;
  Asset handle = Handle(cfg);
  SearchRandomBody body = albumBody("big", 1000);
  auto batch = handle.fetchAssets("REQ", device, body);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->assets.size(), 5u);
  ASSERT_EQ(immich.Count("searchRandom"), 0);
  auto sent = immich.Requests("searchAssets");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Json()["size"], 5);
  body.Size = 5;
  EXPECT_EQ(sent[0].query, "tavlo=" + utils::Sha256Hex(queryForm(body)));

  // A metadata answer cached by the miss, and later the list a selector stores back, both read.
  auto cached = handle.fetchAssets("REQ", device, albumBody("big", 1000));
  ASSERT_TRUE(cached);
  EXPECT_EQ(ids(cached->assets), ids(batch->assets));
  List<Asset> one(batch->assets.begin(), batch->assets.begin() + 1);
  storeCandidateBatch(candidateBatchKey(batch->url, device, ""), one, cfg);
  auto stored = handle.fetchAssets("REQ", device, albumBody("big", 1000));
  ASSERT_TRUE(stored);
  EXPECT_EQ(ids(stored->assets), ids(one));
  EXPECT_EQ(immich.Count("searchAssets"), 1);
}

TEST_F(Fetch, AFailedSearchIsDecodedIntoItsError) {
  immich.Inject("searchRandom", Fault::Status(500, "search broke"));
  auto batch = Handle().fetchAssets("REQ", device, albumBody("holidays", 10));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message, "search broke : []");
  EXPECT_EQ(batch.error().status, 500);
}

TEST_F(Fetch, AWholeListingFollowsTheCursorToTheLastPage) {
  auto base = ParseURL(immich.BaseURL());
  auto listing = Handle().fetchPaginatedMetadata(*base, "REQ", device, albumBody("big", 10));
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(ids(listing->Assets).size(), 26u);
  EXPECT_EQ(listing->URL, "");
  auto pages = immich.Requests("searchAssets");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_FALSE(pages[0].Json().contains("cursor"));
  EXPECT_EQ(pages[1].Json()["cursor"], pages[0].ResponseJson()["assets"]["nextCursor"]);
  EXPECT_NE(pages[1].query, pages[2].query);  // the cursor is part of the page URL
  EXPECT_FALSE(pages[0].Json().contains("paginationComplete"));
}

TEST_F(Fetch, AListingStopsAfterAHundredPages) {
  log::Capture logs;
  immich.Inject("searchAssets", Fault::EndlessPaging());
  auto base = ParseURL(immich.BaseURL());
  auto listing = Handle().fetchPaginatedMetadata(*base, "REQ", device, albumBody("holidays", 10));
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(immich.Count("searchAssets"), 100);
  EXPECT_TRUE(logs.Has(log::Level::Warn, "REQ Reached maximum page count when fetching Metadata"));
}

class PaginatedCache : public Fetch {
 protected:
  void SetUp() override {
    Fetch::SetUp();
    cfg.Tavlo.Cache = true;
    base = *ParseURL(immich.BaseURL());
  }
  Result<PaginatedMetadataResponse> list(const std::string& album = "big") {
    return Handle(cfg).fetchPaginatedMetadataWithCache(base, "REQ", device, albumBody(album, 10));
  }
  std::string entryKey(const std::string& album = "big") {
    SearchRandomBody body = albumBody(album, 10);
    return cache::APICacheKey(paginatedCache(base, body, device, "").listingURL, device, "");
  }
  config::Config cfg = Config();
  URL base;
};

TEST_F(PaginatedCache, TheFirstPageComesAtOnceAndTheRestInTheBackground) {
  auto first = list();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->Assets.size(), 10u);
  EXPECT_FALSE(first->FromCache);
  SearchRandomBody body = albumBody("big", 10);
  EXPECT_EQ(first->URL, paginatedCache(base, body, device, "").listingURL);
  EXPECT_NE(first->URL.find("paginationComplete=true"), std::string::npos);

  WaitForBackgroundTasks();
  EXPECT_EQ(immich.Count("searchAssets"), 3);
  auto whole = list();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->FromCache);
  EXPECT_EQ(ids(whole->Assets).size(), 26u);
  EXPECT_EQ(immich.Count("searchAssets"), 3);
  for (const auto& r : immich.Requests("searchAssets")) EXPECT_FALSE(r.Json().contains("paginationComplete"));
}

TEST_F(PaginatedCache, AShortListingStartsNoFillIn) {
  auto first = list("holidays");
  ASSERT_TRUE(first);
  WaitForBackgroundTasks();
  EXPECT_EQ(immich.Count("searchAssets"), 1);
  auto again = list("holidays");
  ASSERT_TRUE(again);
  EXPECT_EQ(ids(again->Assets), ids(first->Assets));
}

TEST_F(PaginatedCache, AFillInThatFailsStoresNothing) {
  log::Capture logs;
  immich.Inject("searchAssets", Fault::Status(500).After(2));  // page 3 fails
  ASSERT_TRUE(list());
  WaitForBackgroundTasks();
  EXPECT_TRUE(logs.Has(log::Level::Warn, "background pagination backfill: fetchMetadataPage"));
  immich.ClearFaults();
  auto entry = list();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Assets.size(), 10u);
}

TEST_F(PaginatedCache, RemovingShownAssetsKeepsTheRestAndAnEmptyEntryStartsAgain) {
  EXPECT_EQ(removeAssetFromPaginatedCache(entryKey("holidays"), "x", 0, 0).error().message, "cache item not found");
  auto first = list("holidays");
  ASSERT_TRUE(first);
  std::string key = entryKey("holidays");
  ASSERT_TRUE(removeAssetFromPaginatedCache(key, "not-there", 0, 0));
  EXPECT_EQ(list("holidays")->Assets.size(), 5u);
  for (const auto& a : first->Assets) ASSERT_TRUE(removeAssetFromPaginatedCache(key, a.ID, 0, 0));
  // The emptied entry reads as a miss: page 1 is read again (from the page's
  // own API-cache entry) and appended to the empty entry.
  auto refilled = list("holidays");
  ASSERT_TRUE(refilled);
  EXPECT_FALSE(refilled->FromCache);
  EXPECT_EQ(ids(refilled->Assets), ids(first->Assets));
  EXPECT_EQ(list("holidays")->Assets.size(), 5u);
}

TEST_F(PaginatedCache, AppendingToAMissingEntryStoresTheAssetsAlone) {
  std::string key = entryKey();
  Asset a;
  a.ID = "only";
  EXPECT_EQ(appendToPaginatedCache(key, List<Asset>{a}, "u", false, 0, 0).error().message, "cache item not found");
  PaginatedMetadataResponse response;
  response.Assets = List<Asset>{a};
  SearchRandomBody body = albumBody("big", 10);
  std::string url = paginatedCache(base, body, device, "").listingURL;
  response.URL = url;
  Handle(cfg).cachePaginatedMetadata(url, device, response);
  auto entry = list();
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->Assets.size(), 1u);
  EXPECT_EQ(entry->Assets[0].ID, "only");
  EXPECT_EQ(immich.Count("searchAssets"), 0);
}

}  // namespace
}  // namespace tavlo::immich
