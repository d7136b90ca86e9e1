/*
 * These tests take slides and hand-built bytes through the offline store: a record is MessagePack
 * inside a Zstandard frame, kept in a file named by a hash of the slide. The good path saves a
 * slide and loads it again, while the failing paths write damaged files and check at which stage
 * loading stops. The rest covers directory listing, the choice of compression strength and the
 * expiration file. Tests that touch the disk each make their own ScratchDir, so they share no
 * files and can run in any order.
 */
#include "routes/offline_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>

#include "offline_fixture.hpp"
#include "routes/offline_download.hpp"
#include "utils/crypto.hpp"

namespace tavlo::routes {
namespace {

using testing::ScratchDir;

std::string Msgpack(const nlohmann::json& doc) {
  auto bytes = nlohmann::json::to_msgpack(doc);
  return std::string(bytes.begin(), bytes.end());
}

// Goes through the store's own compressor, so the frames match what a save writes. A failed
// compression is recorded as a test failure and yields an empty string, so the caller carries on
// instead of throwing on a missing value.
std::string Frame(const nlohmann::json& doc) {
  auto frame = compressOfflineRecord(Msgpack(doc));
  EXPECT_TRUE(frame.has_value());
  return frame.value_or("");
}

// A frame written as a stream, so that its header does not say how large its
// content is.
std::string StreamedFrame(const std::string& content) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(content.size()) + 64, '\0');
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // The call returns how much is still to be flushed, so zero means the frame is finished. The
  // buffer holds the compression bound plus 64 bytes, so output space does not run out.
  while (ZSTD_compressStream2(c, &o, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  // Cut to the bytes really written, since leftover zeros would count as data after the frame.
  out.resize(o.pos);
  return out;
}

// Takes int so that values such as 0xdd can stand in a braced list, where narrowing them to a
// signed char would not compile.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(OfflineRecord, RoundTripsASlideFieldForFieldUnderItsName) {
  ScratchDir dir;
  common::ViewData slide = testing::SampleSlide(7, "anna", true);
  slide.Duration = 99;  // configuration is never stored
  const std::string name = offlineRecordName(slide);
  // The hash runs over ID, user, ID in slide order with no separators. The second asset adds no
  // user text, which matches the empty part after its colon in the history entry below.
  EXPECT_EQ(name, utils::Sha256Hex(testing::AssetID(7) + "anna" + testing::AssetID(1007)));
  // The entry the page's history writes for this slide names the same record.
  EXPECT_EQ(historyRecordName("*" + testing::AssetID(7) + ":anna," + testing::AssetID(1007) + ":"), name);

  std::atomic<int64_t> bytes{0};
  PathSet paths;
  const std::string path = storePath(dir.str(), name);
  // The path is claimed before the save, and a successful save must leave the claim in place, as
  // the Contains check shows.
  ASSERT_TRUE(paths.Insert(path));
  ASSERT_TRUE(saveMsgpackZstd(utils::Context(), path, bytes, 0, paths, slide).has_value());
  // The counter started at 0, so after one save it must equal the compressed size on disk, not the
  // size of the content.
  EXPECT_EQ(bytes.load(), static_cast<int64_t>(std::filesystem::file_size(path)));
  EXPECT_TRUE(paths.Contains(path));
  EXPECT_EQ(testing::Entries(dir.path()), (std::set<std::string>{name}));

  // One Zstandard frame with a checksum, holding a map keyed by field names.
  const std::string frame = testing::ReadWhole(path);
  // Equal sizes prove that the first frame fills the whole file.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
  auto content = decompressOfflineRecord(frame);
  ASSERT_TRUE(content.has_value());
  auto doc = nlohmann::json::from_msgpack(*content);
  for (const char* key : {"TavloVersion", "RequestID", "DeviceID", "Assets", "Queries", "CustomCSS"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }
  EXPECT_FALSE(doc.contains("Duration"));
  EXPECT_FALSE(doc.contains("duration"));
  EXPECT_EQ(doc["Assets"][0]["ImageDominantColor"]["G"], 34);

  auto got = loadMsgpackZstd(path);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->TavloVersion, slide.TavloVersion);
  EXPECT_EQ(got->RequestID, slide.RequestID);
  EXPECT_EQ(got->DeviceID, slide.DeviceID);
  EXPECT_EQ(got->Queries, slide.Queries);
  EXPECT_EQ(got->CustomCSS, slide.CustomCSS);
  EXPECT_NE(got->Duration, 99);
  // An assertion, not an expectation, because the loop below indexes both assets and would read
  // past the end of a shorter list.
  ASSERT_EQ(got->Assets.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& want = slide.Assets[i];
    const auto& have = got->Assets[i];
    EXPECT_EQ(have.ImageData, want.ImageData);
    EXPECT_EQ(have.ImageBlurData, want.ImageBlurData);
    EXPECT_EQ(have.ImageDate, want.ImageDate);
    EXPECT_EQ(have.User, want.User);
    EXPECT_EQ(have.ImageDominantColor, want.ImageDominantColor);
    // Compared through their JSON form, so the check covers the fields that ToJSON writes.
    EXPECT_EQ(immich::ToJSON(have.ImmichAsset), immich::ToJSON(want.ImmichAsset)) << i;
  }
  EXPECT_EQ(got->Assets[0].ImmichAsset.People[0].Faces[0].BoundingBoxY2, 40);
  // The loaded slide must hash to the same name, or it could no longer be matched to its own file.
  EXPECT_EQ(offlineRecordName(*got), name);
}

TEST(OfflineRecord, ConfigurationKeysOfOlderRecordsAreIgnored) {
  ScratchDir dir;
  nlohmann::json asset = {{"id", testing::AssetID(1)}, {"type", "IMAGE"}};
  nlohmann::json image = {{"ImageData", "data:image/jpeg;base64,AA"}, {"User", "bob"}, {"ImmichAsset", asset}};
  nlohmann::json doc = {{"TavloVersion", "0.9"},
                        {"Duration", 3},
                        {"ImmichURL", "http://old"},
                        {"History", {"x"}},
                        {"Assets", nlohmann::json::array({image})}};
  const auto path = dir.path() / "record";
  testing::WriteFile(path, Frame(doc));
  auto got = loadMsgpackZstd(path.string());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->TavloVersion, "0.9");
  // Measured against a fresh ViewData, so the test holds whatever the default duration is.
  EXPECT_EQ(got->Duration, common::ViewData().Duration);
  EXPECT_TRUE(got->History.empty());
  ASSERT_EQ(got->Assets.size(), 1u);
  EXPECT_EQ(got->Assets[0].User, "bob");
  EXPECT_EQ(got->Assets[0].ImmichAsset.ID, testing::AssetID(1));
}

TEST(OfflineRecord, DamagedOversizedOrForeignFilesFailToLoad) {
  ScratchDir dir;
  const std::string good = Frame({{"TavloVersion", "1"}, {"Assets", nlohmann::json::array()}});
  std::string flipped = good;
  flipped[flipped.size() - 6] ^= 0x40;  // inside the content or its checksum
  // Nested one-element lists far deeper than any record.
  std::string deep(200, static_cast<char>(0x91));
  // 0x91 opens a list of one item, and the final nil closes all 200 levels. The data is well
  // formed, so only its depth can be refused.
  deep += Bytes({0xc0});
  // More values than a record could hold, each one byte: a list (0xdd and a
  // 32-bit length) of nils.
  const auto n = static_cast<uint32_t>(kMaxOfflineRecordValues + 10);
  // MessagePack lengths are big-endian, so the highest byte of n goes first.
  std::string many = Bytes({0xdd, static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xff),
                            static_cast<int>((n >> 8) & 0xff), static_cast<int>(n & 0xff)});
  // The nils are really there, so the claimed length is honest and the count of values is what
  // fails.
  many.append(n, static_cast<char>(0xc0));
  // One byte over the cap, but zeros shrink to a tiny frame, so the file passes the size check on
  // disk and only the inflated size is too large.
  const std::string huge(kMaxOfflineRecordBytes + 1, '\0');

  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // a part of the error text
  };
  // The cases follow the stages of loading: finding a frame, inflating it, looking for data behind
  // it, capping its size, decoding, then checking shape and fields. Each expects the text of its
  // own stage, so a file refused for another reason still fails the test. Two good frames in a row
  // are refused too, although Zstandard itself can inflate joined frames as one.
  for (const auto& c : std::vector<Case>{
           {"an empty file", "", "not a Zstandard frame"},
           {"text", "hello, this is not a record", "not a Zstandard frame"},
           {"a flipped bit", flipped, "inflating record"},
           {"a frame cut short", good.substr(0, good.size() - 3), "inflating record"},
           {"data after the frame", good + "xx", "data after the frame"},
           {"two frames", good + good, "data after the frame"},
           {"content over the cap", compressOfflineRecord(huge).value(), "larger than"},
           {"streamed content over the cap", StreamedFrame(huge), "larger than"},
           {"not MessagePack", compressOfflineRecord(Bytes({0xc1, 0xc1, 0xc1})).value(), "decoding record"},
           {"a list, not a map", Frame(nlohmann::json::array({1, 2})), "not a map"},
           {"nesting", compressOfflineRecord(deep).value(), "nested deeper"},
           {"too many values", compressOfflineRecord(many).value(), "more than"},
           {"a field of the wrong type", Frame({{"Assets", "none"}}), "Assets"},
       }) {
    const auto path = dir.path() / "bad";
    testing::WriteFile(path, c.bytes);
    auto got = loadMsgpackZstd(path.string());
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_NE(got.error().message.find(c.error), std::string::npos) << c.what << ": " << got.error().message;
  }

  // A file larger than the cap on disk is not even read.
  const auto sparse = dir.path() / "sparse";
  testing::WriteFile(sparse, good);
  // Growing the file this way fills it with zeros without writing them. It still begins with a
  // good record, so the refusal has to come from the size.
  ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(kMaxOfflineRecordBytes) + 1), 0);
  auto got = loadMsgpackZstd(sparse.string());
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("larger than"), std::string::npos) << got.error().message;

  // An unsized frame under the cap still reads.
  testing::WriteFile(dir.path() / "streamed", StreamedFrame(Msgpack({{"TavloVersion", "s"}})));
  auto streamed = loadMsgpackZstd((dir.path() / "streamed").string());
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
  EXPECT_EQ(streamed->TavloVersion, "s");
}

TEST(OfflineRecord, TheReaderReadsEveryFormTheWriterMakes) {
  // One value of each MessagePack form: small and large numbers of both
  // signs, floats, texts and lists and maps past each length boundary, bytes.
  nlohmann::json doc = {
      {"ints", {0, 127, 128, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1, -32, -33, -128, -129, -32768,
                -32769, -2147483648LL, -2147483649LL, std::numeric_limits<int64_t>::min()}},
      {"big", std::numeric_limits<uint64_t>::max()},
      {"floats", {0.5, -1e300, 3.25}},
      {"flags", {true, false, nullptr}},
      {"texts", {"", std::string(31, 'a'), std::string(32, 'b'), std::string(255, 'c'), std::string(256, 'd'),
                 std::string(65535, 'e'), std::string(65536, 'f')}},
      {"lists",
       {nlohmann::json::array(), std::vector<int>(15, 1), std::vector<int>(16, 2), std::vector<int>(70000, 3)}},
      {"bytes", nlohmann::json::binary({1, 2, 3})},
      {"nested", {{"a", {{"b", {{"c", 1}}}}}}},
  };
  // 70000 entries exceed 65535, the most a 16-bit length can say, so this map needs the 32-bit
  // form.
  nlohmann::json wide = nlohmann::json::object();
  for (int i = 0; i < 70000; ++i) wide["k" + std::to_string(i)] = i;
  doc["maps"] = {nlohmann::json::object(), {{"x", 1}}, wide};
  auto got = readMsgpack(Msgpack(doc));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The library's reader over the same bytes serves as the reference, so the test asks that both
  // readers agree.
  EXPECT_EQ(*got, nlohmann::json::from_msgpack(Msgpack(doc)));

  // Lengths are checked before anything is allocated for them.
  for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"a list claiming four billion items", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0})},
           {"a text longer than the data", Bytes({0xdb, 0x00, 0x10, 0x00, 0x00, 'a'})},
           {"a map claiming more than it holds", Bytes({0xdf, 0x7f, 0xff, 0xff, 0xff, 0xa1, 'k', 0xc0})},
           {"an extension", Bytes({0xd4, 0x01, 0x00})},
           {"a number key", Bytes({0x81, 0x01, 0xc0})},
           {"trailing bytes", Bytes({0xc0, 0xc0})},
       }) {
    // The text claims 0x00100000, or 1,048,576, bytes and has one; the map claims 2,147,483,647
    // pairs and has one. The last three are complete in length but use an extension type, a key
    // that is not text, or a second value after the first.
    EXPECT_FALSE(readMsgpack(bytes).has_value()) << what;
  }
  std::string nils = Bytes({0xdd, 0x00, 0x20, 0x00, 0x00});  // 2,097,152 nils
  // All the claimed nils are present, so the length check passes and the cap on values must stop
  // it.
  nils.append(0x200000, static_cast<char>(0xc0));
  auto many = readMsgpack(nils);
  ASSERT_FALSE(many.has_value());
  EXPECT_NE(many.error().message.find("more than"), std::string::npos) << many.error().message;
}

TEST(OfflineStore, OnlyPlainFilesNotStartingWithDotOrUnderscoreAreRecords) {
  ScratchDir dir;
  const std::string record(64, 'a');
  testing::WriteFile(dir.path() / record, "x");
  testing::WriteFile(dir.path() / "_expiration", "2024-01-01T00:00:00Z");
  testing::WriteFile(dir.path() / ".offline-123abc", "half");
  // Its name would be acceptable, so only its being a directory keeps it out of the list.
  std::filesystem::create_directory(dir.path() / "subdir");
  auto got = listOfflineRecords(dir.str());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::vector<std::string>{record});
  // A missing directory is an error, not an empty list.
  EXPECT_FALSE(listOfflineRecords((dir.path() / "missing").string()).has_value());
}

TEST(OfflineStore, LargeRecordsAreCompressedHarder) {
  // A block that comes back beyond the reach of the fastest setting: only the
  // strong one finds the repeat.
  std::string block;
  // A fixed seed gives the same block on every run, so the sizes compared below do not vary.
  uint32_t x = 12345;
  while (block.size() < 700 * 1024) {
    x = x * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, so the character is picked from bits 16 to
    // 21.
    block.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(x >> 16) % 64]);
  }
  // The second copy starts 716,800 bytes after the first, which is how far back a match has to
  // reach.
  const std::string text = block + block;
  ASSERT_GT(text.size(), kFastCompressionLimit);
  auto large = compressOfflineRecord(text);
  auto small = compressOfflineRecord(block);
  ASSERT_TRUE(large && small);
  // With the repeat found, the second copy costs almost nothing, so 1,433,600 bytes may take at
  // most a tenth more than 716,800. Without it the result would be about twice as large.
  EXPECT_LT(large->size(), small->size() * 11 / 10);
  EXPECT_EQ(decompressOfflineRecord(*large).value(), text);
  EXPECT_EQ(decompressOfflineRecord(*small).value(), block);
}

TEST(ExpirationFile, IsReplacedWholeAndReadsBack) {
  ScratchDir dir;
  auto at = expirationFromNow(5);
  ASSERT_TRUE(writeExpiration(dir.str(), at).has_value());
  auto text = readExpiration(dir.str());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, at.Format());
  auto parsed = immich::Time::Parse(*text);
  ASSERT_TRUE(parsed.has_value());
  auto ahead = std::chrono::duration_cast<std::chrono::minutes>(parsed->Sys() - std::chrono::system_clock::now());
  // The cast drops the started minute, so five hours less a few milliseconds counts as 299. The
  // lower bound of 298 leaves room for a slow run.
  EXPECT_GE(ahead.count(), 4 * 60 + 58);
  EXPECT_LE(ahead.count(), 5 * 60);
  // Only the file itself is left: the new time was written aside and renamed.
  EXPECT_EQ(testing::Entries(dir.path()), (std::set<std::string>{"_expiration"}));

  // A lifetime past what a time can hold is cut to one that still reads back.
  ASSERT_TRUE(writeExpiration(dir.str(), expirationFromNow(std::numeric_limits<int64_t>::max())).has_value());
  ASSERT_TRUE(immich::Time::Parse(readExpiration(dir.str()).value()).has_value());

  // A file past its size cap is unreadable.
  testing::WriteFile(dir.path() / "_expiration", std::string(kMaxExpirationFileBytes + 1, ' '));
  EXPECT_FALSE(readExpiration(dir.str()).has_value());
  testing::WriteFile(dir.path() / "_expiration", "  " + at.Format() + "\n");
  // Blanks and the line end around the time are trimmed on reading.
  EXPECT_EQ(readExpiration(dir.str()).value(), at.Format());
}

}  // namespace
}  // namespace tavlo::routes
