#pragma once
// An Immich server for tests: the Immich HTTP API that Tavlo calls, served on
// a loopback port from a generated sample library, with fault injection and a
// record of every request.
//
//   tavlo::doubles::ImmichDouble immich;          // port 0: the OS picks a free port
//   ASSERT_TRUE(immich.Start());
//   config.immich_url = immich.BaseURL();         // "http://127.0.0.1:41234"
//   config.immich_api_key = immich.Key("default");
//   ... run the code under test ...
//   EXPECT_EQ(immich.Count("searchRandom"), 1);
//   EXPECT_EQ(immich.Requests("updateAsset")[0].Json()["isFavorite"], true);
//
// Routes are named by their OpenAPI operationId ("searchRandom", "searchAssets",
// "getAssetInfo", "updateAsset", "viewAsset", "downloadAsset", "playAssetVideo",
// "getFaces", "getAllAlbums", "createAlbum", "addAssetsToAlbum",
// "removeAssetFromAlbum", "getAllPeople", "getPersonStatistics", "getAllTags",
// "upsertTags", "tagAssets", "untagAssets", "searchMemories", "login",
// "validateAccessToken", "pingServer", "getServerVersion", "getAboutInfo",
// "getAssetStatistics", "getMyUser"); a request to any other path is recorded
// under the route "" and answered 404 as Immich does.
//
// The seed library (see seed.cpp for every entry) is found by handle:
//   Key("anna"), UserId("bob"), AssetId("portrait"), AlbumId("big"),
//   PersonId("alice"), TagId("tavlo-skip"), MemoryId("today").
// Users: "default" (admin, the main key), "anna", "bob" (shares the album
// "shared-by-bob" with default and is default's partner), "carl"; the keys
// "revoked" (401) and "forbidden" (403, a key without permissions).
// Assets: "landscape" (4000x3000, orientation 1), "landscape-o6", "landscape-o8",
// "portrait", "square", "no-dimensions", "orientation-10", "png", "gif-static",
// "gif-animated", "webp", "heic", "video-999", "video-1000", "video-5000",
// "video-5001", "live-photo" with its hidden motion clip "live-motion",
// "archived", "hidden", "locked", "trashed", faces on "two-people" (Alice and
// Ben, the boxes (10,20)-(30,40) and (50,60)-(70,80) on 100x200),
// "unnamed-face", "unassigned-faces", "zero-face-box", "hidden-person",
// "group"; tags on "skip-tag" (tavlo-skip), "skip-tag-upper" (TAVLO-SKIP),
// "skip-tag-child" (x/tavlo-skip), "trip-rome", "trip-2024", "kids"; dates
// relative to today ("landscape" today, "landscape-o6" a week ago,
// "landscape-o8" nine days ago, "png" this calendar day a year ago,
// "gif-static" two years ago, "gif-animated" five years ago, "webp" tomorrow's
// calendar day two years ago) and fixed ones ("portrait" inside 2024-03-01 to
// 2024-03-10, "square" and "no-dimensions" outside it); "big-01" to "big-25"
// fill the album "big". Albums: "holidays", "big", "empty", "excluded",
// "tavlo-favorites-lower" (named "tavlo favorites"), "default-shared" (shared
// with anna), "shared-by-bob", "anna-album". Memories: "today", "today-5y",
// "today-birthday", "today-unusable" (only hidden and locked assets),
// "yesterday", "two-days-back", "anna-today". People: "alice" to "ines",
// "unnamed", "hidden" and anna's "nora".
//
// Semantics follow Immich's OpenAPI description (immich-openapi-specs.json):
// searches evaluate the whole filter, page by opaque cursor, honour size,
// withExif and withPeople; requests that the description does not allow are
// refused with 400 and a list of messages, as Immich refuses them. Where the
// description is silent the double chooses, as follows: a search without a
// visibility member leaves out hidden and locked assets, one without trashedAt
// the trash ("trashedAt": {"ne": null} asks for it); a search that names albums
// also finds the assets of albums shared with the caller; memories are listed
// for the local day given in "for"; a rejection (rating -1) is kept and found
// by the rating filter but reported as no rating, since exifInfo.rating is 1
// to 5; the deprecated flat search members are refused rather than ignored.
//
// Thread-safe: any number of requests are served at once; every method below
// may be called from any thread while the double serves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library.hpp"
#include "utils/error.hpp"

namespace tavlo::doubles {

struct ServerVersion {
  int major = 3, minor = 3, patch = 0;
  std::optional<int> prerelease{};
  // "3.2.0", "v3.2.0", "3.3.0-rc.1" (prerelease 1).
  static std::optional<ServerVersion> Parse(std::string_view text);
  std::string Text() const;  // "3.3.0" or "3.3.0-rc.1"
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port chosen by the OS
  std::string api_key = "double-default-key";  // the key of the user "default"
  ServerVersion version{};
  // Previews of 1440 pixels on the long side, as Immich makes them; otherwise
  // tiny pictures (96 pixels) so that tests stay fast.
  bool full_size_images = false;
  // Videos grown to at least this many bytes (a box that players skip), for
  // downloads that must not be held whole; 0 leaves them a few kilobytes.
  size_t video_bytes = 0;
  std::uint64_t seed = 20240301;  // ids, checksums and random searches follow it
  // "Now" for the seed's relative dates and for memories; empty: the clock at construction.
  std::optional<std::chrono::system_clock::time_point> now{};
  // The page size of GET /api/people when the request names none. Immich's is
  // 500; the default here is small so that the seed's people span three pages.
  int people_page_size = 4;
  int threads = 64;  // one thread serves one connection at a time
  // Keep at most this many requests in the record (the oldest are dropped);
  // 0 keeps all. Counters and in-flight figures are never dropped.
  size_t record_limit = 0;
  // When set, every request and every JSON answer is checked against this
  // OpenAPI file; the findings are in Violations().
  std::string openapi_path{};
};

// A fault replaces or disturbs the answers of one route (or every route for
// "*"), optionally only for one asset, person, album or tag id (the id in the
// path, or the query's id or assetId).
struct Fault {
  enum class Kind {
    Respond,    // answer with status, body and content type instead of serving
    Drop,       // close the connection before any byte of the answer
    Delay,      // wait, then serve normally
    SlowBody,   // send the headers and half of the body, wait, then the rest
    CutBody,    // send the headers and half of the body, then close the connection
    EndlessPaging,  // searches always give a nextCursor, people pages hasNextPage
  };
  Kind kind = Kind::Respond;
  int status = 500;
  std::string body{};
  std::string content_type = "application/json; charset=utf-8";
  std::chrono::milliseconds wait{0};
  std::string id{};  // only requests about this id
  int after = 0;   // let this many matching requests through first
  int times = 0;   // apply this many times, then serve normally; 0: always

  // Immich's error document: {"message", "error", "statusCode", "correlationId"}.
  static Fault Status(int status, std::string message = "");
  static Fault Raw(int status, std::string body, std::string content_type = "application/json; charset=utf-8");
  static Fault NotFoundEmpty();  // 404 with an empty body
  // 400 whose message is a list, as Immich's validation errors are.
  static Fault ValidationError(std::vector<std::string> messages);
  static Fault Drop();
  static Fault Delay(std::chrono::milliseconds wait);
  static Fault SlowBody(std::chrono::milliseconds wait);
  static Fault CutBody();
  static Fault EndlessPaging();

  Fault& ForId(std::string id_) { id = std::move(id_); return *this; }
  Fault& After(int n) { after = n; return *this; }
  Fault& Times(int n) { times = n; return *this; }
};

// Immich's error document for a status, as the double writes it.
std::string ErrorBody(int status, const nlohmann::json& message);

struct RecordedRequest {
  std::string route;   // operationId; "" for a path the API does not have
  std::string method;  // GET, POST, ...
  std::string path;    // "/api/assets/<id>"
  std::string query;   // the raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // What was answered: 0 while the request runs, and for a dropped connection.
  int status = 0;
  std::string response_content_type;
  std::string response_body;  // JSON answers only; other answers keep their size
  size_t response_size = 0;
  bool dropped = false;

  std::string Header(std::string_view name) const;  // case-insensitive; "" when absent
  bool HasHeader(std::string_view name) const;
  std::string Query(std::string_view key) const;    // the first value, decoded; "" when absent
  nlohmann::json Json() const;                      // the body; null when it is not JSON
  nlohmann::json ResponseJson() const;
};

struct Violation {
  enum class Kind { Request, UndeclaredQuery, Response };
  Kind kind = Kind::Request;
  std::string route, method, path;
  std::string message;
};

class ImmichDouble {
 public:
  explicit ImmichDouble(Options options = {});
  ~ImmichDouble();
  ImmichDouble(const ImmichDouble&) = delete;
  ImmichDouble& operator=(const ImmichDouble&) = delete;

  // Generates the pictures, binds the port and serves. Errors: the port is
  // taken, the OpenAPI file cannot be read.
  Status Start();
  // Stops serving within moments: waiting faults wake up, open connections
  // are closed. Also done by the destructor.
  void Stop();
  bool Running() const;

  std::string BaseURL() const;  // "http://127.0.0.1:<port>", no trailing slash
  int Port() const;
  const Options& options() const;

  // --- The library -------------------------------------------------------
  std::string Key(const std::string& user_handle) const;  // "default", "anna", "bob", "carl", "revoked", "forbidden"
  std::string UserId(const std::string& handle) const;
  std::string AssetId(const std::string& handle) const;
  std::string AlbumId(const std::string& handle) const;
  std::string PersonId(const std::string& handle) const;
  std::string TagId(const std::string& handle) const;
  std::string MemoryId(const std::string& handle) const;
  Library Snapshot() const;  // a copy of the whole library as it is now
  // Changes the library under its lock, for tests that need more (fifty
  // people, an asset moved to the trash, a key with few permissions). The
  // change must not call the double itself: the lock is held.
  void Mutate(const std::function<void(Library&)>& change);
  // The asset as a search answer holds it (exifInfo and people as asked, no
  // tags or owner); useful to build a fixed search answer with Fault::Raw.
  nlohmann::json AssetJson(const std::string& asset_id, bool with_exif = true, bool with_people = true) const;
  void SetServerVersion(ServerVersion v);
  // Tokens of POST /api/auth/login stop working (validateToken then answers 401).
  void RevokeTokens();
  // The bytes the double serves for an asset ("preview", "thumbnail",
  // "fullsize", "original", "video"), with their content type.
  std::pair<std::string, std::string> Media(const std::string& asset_id, const std::string& kind) const;

  // --- Faults ------------------------------------------------------------
  void Inject(const std::string& route, Fault fault);
  void ClearFaults();

  // --- The record --------------------------------------------------------
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view route) const;
  int Count(std::string_view route) const;  // requests received on the route
  int TotalCount() const;
  bool NothingSent() const { return TotalCount() == 0; }
  int MaxInFlight() const;                        // most requests running at once, any route
  int MaxInFlight(std::string_view route) const;  // most requests running at once on the route
  // Waits until the route has received n requests; false on time-out.
  bool WaitForCount(std::string_view route, int n, std::chrono::milliseconds timeout) const;
  void ClearRecord();  // also resets counters and in-flight maxima

  // Findings of the OpenAPI check (Options::openapi_path); empty without it.
  std::vector<Violation> Violations() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::doubles
