// Candidate batches, whole listings and paginated cache entries against the double.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"

namespace tavlo::immich {
namespace {

using doubles::Fault;

// GoogleTest builds a new fixture object for each test, so the device below stays the same for all
// fetches within one test and is a new one in the next. A second fetch can therefore meet what the
// first left in the cache.
class Fetch : public testing::DoubleTest {
 protected:
  // Equal arguments give equal bodies and so equal digest queries, which is how a later call in
  // the same test can land on the entry of an earlier one.
  SearchRandomBody albumBody(const std::string& handle, int64_t size) {
    SearchRandomBody body;
    body.Filter.WithAlbumsAny({immich.AlbumId(handle)});
    body.Size = size;
    return body;
  }
  // A set drops order and duplicates: its size counts distinct assets, and two lists compare equal
  // in whatever order they came.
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
  // The query holds a digest of fixed length instead of the body's members, so it tells bodies
  // apart without growing with them. The members themselves travel as JSON in the request body.
  EXPECT_EQ(sent[0].query, "tavlo=" + utils::Sha256Hex(queryForm(body)));
  EXPECT_EQ(batch->url, immich.BaseURL() + "/api/search/random?" + sent[0].query);
  EXPECT_EQ(sent[0].Json(), nlohmann::json::parse(Encode(body)));
  EXPECT_EQ(sent[0].Header("x-api-key"), immich.Key("default"));

  // The selector stores the rest of the batch back under its key; the next fetch reads it.
  List<Asset> rest(batch->assets.begin() + 1, batch->assets.end());
  // Four of the five assets are stored, so the second fetch can be told from a new search, which
  // would bring five again. The key is built from the batch's URL, so that URL must be the one the
  // next fetch works out for an equal body.
  storeCandidateBatch(candidateBatchKey(batch->url, device, ""), rest, cfg);
  auto again = handle.fetchAssets("REQ", device, body);
  ASSERT_TRUE(again);
  EXPECT_EQ(ids(again->assets), ids(rest));
  EXPECT_EQ(immich.Count("searchRandom"), 1);
}

// A newest filter above zero moves the fetch from the random search to the metadata search and
// replaces the size of the body, here 1000, with its own 5.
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
  // The digest is taken after the size was lowered, so the expected query needs the changed body;
  // a digest over size 1000 would not match.
  body.Size = 5;
  EXPECT_EQ(sent[0].query, "tavlo=" + utils::Sha256Hex(queryForm(body)));

  // A metadata answer cached by the miss, and later the list a selector stores back, both read.
  auto cached = handle.fetchAssets("REQ", device, albumBody("big", 1000));
  // This body asks for 1000 again and still finds the entry, because the size becomes 5 before the
  // key is made.
  ASSERT_TRUE(cached);
  EXPECT_EQ(ids(cached->assets), ids(batch->assets));
  List<Asset> one(batch->assets.begin(), batch->assets.begin() + 1);
  // One asset instead of five shows that the next fetch read this list and not the metadata answer
  // stored earlier under the same key.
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
  // The text comes from the decoded answer, while the HTTP status is kept beside it, so a caller
  // can tell a 500 without searching the message.
  EXPECT_EQ(batch.error().message, "search broke : []");
  EXPECT_EQ(batch.error().status, 500);
}

TEST_F(Fetch, AWholeListingFollowsTheCursorToTheLastPage) {
  auto base = ParseURL(immich.BaseURL());
  auto listing = Handle().fetchPaginatedMetadata(*base, "REQ", device, albumBody("big", 10));
  ASSERT_TRUE(listing) << listing.error().message;
  // At ten to a page the 26 assets arrive as 10, 10 and 6, which makes the three requests counted
  // below.
  EXPECT_EQ(ids(listing->Assets).size(), 26u);
  EXPECT_EQ(listing->URL, "");
  auto pages = immich.Requests("searchAssets");
  ASSERT_EQ(pages.size(), 3u);
  // The first page is asked for without a cursor; each later request carries the one its
  // predecessor's answer gave.
  EXPECT_FALSE(pages[0].Json().contains("cursor"));
  EXPECT_EQ(pages[1].Json()["cursor"], pages[0].ResponseJson()["assets"]["nextCursor"]);
  EXPECT_NE(pages[1].query, pages[2].query);  // the cursor is part of the page URL
  // This member belongs to the URL of a cached listing, as the SharedListings tests show, and must
  // not reach the server in a body.
  EXPECT_FALSE(pages[0].Json().contains("paginationComplete"));
}

TEST_F(Fetch, PagesAreKeyedByADigestWhateverTheBodyHolds) {
  // 150 excluded albums made a request line of 8,865 characters, past what a
  // server takes (the double answers 414 from 8 kB on, as nginx and Node do).
  SearchRandomBody body = albumBody("big", 10);
  std::vector<std::string> excluded;
  // Only the first group of the id varies, so the 150 ids are distinct: the last one, 149, starts
  // with 00000095.
  for (int i = 0; i < 150; ++i) excluded.push_back(fmt::format("{:08x}-0000-4000-8000-000000000000", i));
  body.Filter.ExcludeAlbums(excluded);
  auto base = ParseURL(immich.BaseURL());
  auto listing = Handle().fetchPaginatedMetadata(*base, "REQ", device, body);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(ids(listing->Assets).size(), 26u);
  auto pages = immich.Requests("searchAssets");
  ASSERT_EQ(pages.size(), 3u);
  // The first page is sent with the body as given, so its digest can be computed here; those of
  // later pages include a cursor.
  EXPECT_EQ(pages[0].query, "tavlo=" + utils::Sha256Hex(queryForm(body)));
  EXPECT_EQ(pages[0].Json()["filter"]["albumIds"]["none"].size(), 150u);
  EXPECT_NE(pages[1].query, pages[0].query);  // the cursor is part of what is digested
}

TEST_F(Fetch, AListingStopsAfterAHundredPages) {
  // The capture has to exist before the fetch, or the warning would be logged unseen.
  log::Capture logs;
  immich.Inject("searchAssets", Fault::EndlessPaging());
  auto base = ParseURL(immich.BaseURL());
  auto listing = Handle().fetchPaginatedMetadata(*base, "REQ", device, albumBody("holidays", 10));
  // Reaching the limit is no error: the caller gets what was gathered so far, and only the warning
  // tells that the listing was cut short.
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(immich.Count("searchAssets"), 100);
  EXPECT_TRUE(logs.Has(log::Level::Warn, "REQ Reached maximum page count when fetching Metadata"));
}

class SharedListings : public Fetch {
 protected:
  void SetUp() override {
    Fetch::SetUp();
    cfg.Tavlo.Cache = true;
    base = *ParseURL(immich.BaseURL());
  }
  // Each call builds a new handle, so whatever two calls share comes through the cache and not
  // through the handle. An empty device means the fixture's own, and a page holds ten assets.
  Result<SharedListing> list(const std::string& album = "big", std::string dev = {}) {
    return Handle(cfg).fetchPaginatedMetadataWithCache(base, "REQ", dev.empty() ? device : dev, albumBody(album, 10));
  }
  // Unlike ids(), this keeps the order and any duplicates, so it can show that pages were joined
  // in sequence.
  static std::vector<std::string> idsOf(const Listing& listing) {
    std::vector<std::string> out;
    for (size_t i = 0; i < listing.Size(); ++i) out.push_back(listing.At(i)->ID);
    return out;
  }
  config::Config cfg = Config();
  URL base;
};

TEST_F(SharedListings, TheFirstPageComesAtOnceAndTheRestInTheBackground) {
  auto first = list();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->listing->Size(), 10u);
  EXPECT_FALSE(first->fromCache);
  // The marker gives the growing listing a URL of its own, apart from that of a single page.
  EXPECT_NE(first->url.find("paginationComplete=true"), std::string::npos);

  // The other two pages are fetched after list() has returned; counting requests without this wait
  // would race with them.
  WaitForBackgroundTasks();
  EXPECT_EQ(immich.Count("searchAssets"), 3);
  auto whole = list();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->fromCache);
  EXPECT_EQ(whole->listing->Size(), 26u);
  auto head = idsOf(*whole->listing);
  EXPECT_EQ(std::set<std::string>(head.begin(), head.end()).size(), 26u);
  // The pages kept their order: the first ten are the first page's.
  head.resize(10);
  // The listing handed out first still has its ten assets after the fill-in. It is not grown under
  // its holder; a later call gets the longer one.
  EXPECT_EQ(head, idsOf(*first->listing));
  EXPECT_EQ(immich.Count("searchAssets"), 3);
  for (const auto& r : immich.Requests("searchAssets")) EXPECT_FALSE(r.Json().contains("paginationComplete"));
}

// Displays that show one album share its listing: it is listed once, also
// when they all ask for it at the same moment.
TEST_F(SharedListings, ManyDisplaysAtOnceListTheAlbumOnce) {
  std::vector<std::thread> displays;
  // All slots exist before the threads start, so each thread writes only its own element and the
  // vector never moves; that is why no lock is needed.
  std::vector<Result<SharedListing>> got(12, Fail("not asked"));
  for (size_t d = 0; d < got.size(); ++d) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    displays.emplace_back([&, d] { got[d] = list("big", testing::FreshDevice()); });
  }
  for (auto& t : displays) t.join();
  WaitForBackgroundTasks();
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().message;
    // Only the generation is compared, since sizes depend on timing: a display answered before the
    // fill-in holds 10 assets, one answered after it 26.
    EXPECT_EQ(g->listing->Generation(), got[0]->listing->Generation());
  }
  EXPECT_EQ(immich.Count("searchAssets"), 3) << "one first page and one fill-in of two pages";
  EXPECT_EQ(list("big", testing::FreshDevice())->listing->Size(), 26u);
}

TEST_F(SharedListings, AShortListingStartsNoFillIn) {
  // This album has five assets, fewer than a page of ten, so the first answer is already the whole
  // listing.
  auto first = list("holidays");
  ASSERT_TRUE(first);
  WaitForBackgroundTasks();
  EXPECT_EQ(immich.Count("searchAssets"), 1);
  auto again = list("holidays");
  ASSERT_TRUE(again);
  EXPECT_EQ(idsOf(*again->listing), idsOf(*first->listing));
}

TEST_F(SharedListings, AFillInThatFailsAddsNothing) {
  log::Capture logs;
  // The fault lets two requests pass, the first page and the first of the fill-in, and hits the
  // third.
  immich.Inject("searchAssets", Fault::Status(500).After(2));  // page 3 fails
  ASSERT_TRUE(list());
  WaitForBackgroundTasks();
  EXPECT_TRUE(logs.Has(log::Level::Warn, "background pagination backfill: fetchMetadataPage"));
  immich.ClearFaults();
  auto entry = list();
  ASSERT_TRUE(entry);
  // Ten and not twenty: page 2 had arrived, but a fill-in is added whole or not at all.
  EXPECT_EQ(entry->listing->Size(), 10u);
}

// Each device keeps only its marks on the shared listing; they hold while the
// fill-in adds pages, and not across a fresh listing.
TEST_F(SharedListings, MarksArePerDeviceAndLastAsLongAsTheirListing) {
  const std::string mine = testing::FreshDevice(), other = testing::FreshDevice();
  auto first = list("big", mine);
  ASSERT_TRUE(first);
  // The marks are set on the listing from before the wait, normally of ten assets, and must still
  // hold on the one of 26, where positions 0 and 3 mean the same assets. Position 3 is marked
  // twice but counts once, hence a count of 2.
  markShown(*first, 0, mine, cfg);
  markShown(*first, 3, mine, cfg);
  markShown(*first, 3, mine, cfg);
  WaitForBackgroundTasks();
  auto whole = list("big", mine);
  ASSERT_EQ(whole->listing->Size(), 26u);
  ListingSeen seen = seenOf(*whole, mine, "");
  // There is one flag for each asset of the listing passed in, not of the one the marks were made
  // on. The check also guards the indexing below.
  ASSERT_EQ(seen.shown.size(), 26u);
  EXPECT_EQ(seen.count, 2u);
  EXPECT_TRUE(seen.shown[0] && seen.shown[3] && !seen.shown[1]);
  EXPECT_EQ(seenOf(*whole, other, "").count, 0u);

  forgetShown(*whole, mine, "");
  EXPECT_EQ(seenOf(*whole, mine, "").count, 0u);
  // Position 25 is the last of the 26. The mark gives the old listing something that could wrongly
  // carry over, and it would lie outside the fresh first page of ten.
  markShown(*whole, 25, mine, cfg);
  dropListing(*whole, "");
  auto fresh = list("big", mine);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->fromCache);
  // The dropped listing can still be read through its holder; only the cache has let go of it. The
  // new generation is what parts the old marks from the fresh listing.
  EXPECT_NE(fresh->listing->Generation(), whole->listing->Generation());
  EXPECT_EQ(seenOf(*fresh, mine, "").count, 0u) << "marks of an older listing do not apply";
}

}  // namespace
}  // namespace tavlo::immich
