#pragma once
// The offline store: prepared slides on disk, served while the photo server is
// slow or away. One directory holds
//   - records, one file per slide, named by 64 hexadecimal digits (the SHA-256
//     of the slide's asset ids and users), each one Zstandard frame holding the
//     slide as MessagePack (maps keyed by field names, no configuration);
//   - "_expiration", the RFC 3339 time after which the store counts as expired;
//   - ".offline-*" files while a record is being written; a record only ever
//     appears under its name complete (written aside, then renamed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/view_data.hpp"
#include "immich/json.hpp"
#include "utils/error.hpp"

namespace tavlo::routes {

// Relative to the server's working directory.
inline constexpr std::string_view kOfflineAssetsDir = "./offline-assets";
inline constexpr std::string_view kExpirationFileName = "_expiration";
inline constexpr std::string_view kOfflineTempPrefix = ".offline-";

// A record of two full-size pictures with their backgrounds as data URLs
// decodes to a few MiB; anything past this is not one of ours, and is refused
// before it is inflated or parsed.
inline constexpr size_t kMaxOfflineRecordBytes = size_t{64} << 20;
// A record holds a few hundred values; a file that claims more is refused
// while it is parsed, so that a small file cannot expand into a huge tree.
inline constexpr size_t kMaxOfflineRecordValues = size_t{1} << 20;
// Records up to this size are compressed with the fastest setting, larger ones
// with a strong one (they are rare, and disk space then matters more).
inline constexpr size_t kFastCompressionLimit = size_t{1} << 20;
inline constexpr int kFastCompressionLevel = 1;
inline constexpr int kStrongCompressionLevel = 11;
// The expiration file holds one time; a longer file is unreadable.
inline constexpr size_t kMaxExpirationFileBytes = 256;
// A lifetime of a hundred years already means "never soon"; a longer one
// would write a time that no longer reads back.
inline constexpr int64_t kMaxExpirationHours = int64_t{24} * 366 * 100;

// The lower-case hexadecimal SHA-256 of the texts joined without separator.
std::string generateCacheFilename(const std::vector<std::string>& texts);
// The record name of a slide: its assets in screen order, each as its id
// followed by its user.
std::string offlineRecordName(const common::ViewData& view);
// The record name a history entry (or one element of it) refers to: the
// entry without its "*", ":" and "," characters.
std::string historyRecordName(std::string_view entry);

// Whether a directory entry name is a record's (not "." or "_" first).
bool isOfflineRecordName(std::string_view name);
// The names of the records in the directory (not directories, not "." or "_"
// first), in no particular order.
Result<std::vector<std::string>> listOfflineRecords(const std::string& dir);

// The slide as MessagePack: TavloVersion, RequestID, DeviceID, Assets,
// Queries and CustomCSS; the configuration part is never stored.
Result<std::string> encodeOfflineRecord(const common::ViewData& view);
// A record's MessagePack; keys that are no field (configuration keys of older
// records) are ignored. Too large or too deep a document is refused.
Result<common::ViewData> decodeOfflineRecord(std::string_view msgpack);

// A MessagePack document (every type but extensions; map keys are texts),
// within kMaxOfflineRecordValues values and a few dozen levels of nesting.
Result<nlohmann::json> readMsgpack(std::string_view bytes);

// The MessagePack as one Zstandard frame with its checksum.
Result<std::string> compressOfflineRecord(std::string_view msgpack);
// The frame's content; a damaged frame, data after it, or content over
// kMaxOfflineRecordBytes is an error.
Result<std::string> decompressOfflineRecord(std::string_view frame);

// Reads, inflates and decodes one record file (at most kMaxOfflineRecordBytes on disk).
Result<common::ViewData> loadMsgpackZstd(const std::string& path);

// The path of a file in the store directory.
std::string storePath(const std::string& dir, std::string_view name);

// A new, empty file in the directory whose name starts with the prefix and
// ends in random characters; the descriptor is open for writing.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> createTempFile(const std::string& dir, std::string_view prefix, int mode);
// Writes all bytes, retrying short writes.
Status writeAll(int fd, std::string_view bytes);

// The expiration file: written aside and renamed, so that a reader finds the
// old time or the new one, never an empty file.
Status writeExpiration(const std::string& dir, const immich::Time& at);
// The text of the expiration file, without surrounding blanks; an error when
// it is missing, cannot be read or is longer than kMaxExpirationFileBytes.
Result<std::string> readExpiration(const std::string& dir);
// Now plus the hours (at most kMaxExpirationHours), in the server's zone, to the second.
immich::Time expirationFromNow(int64_t hours);

}  // namespace tavlo::routes
