#include "routes/offline_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "immich/asset.hpp"
#include "utils/crypto.hpp"
#include "utils/dates.hpp"
#include "utils/random.hpp"
#include "utils/text.hpp"

// How a slide is keyed in a record: by the field names of the records.
namespace tavlo::immich {

template <>
struct Schema<utils::Color> {
  static constexpr auto fields() {
    using C = utils::Color;
    return std::make_tuple(Field("R", &C::r), Field("G", &C::g), Field("B", &C::b), Field("A", &C::a));
  }
};

template <>
struct Schema<common::ViewImageData> {
  static constexpr auto fields() {
    using V = common::ViewImageData;
    return std::make_tuple(Field("ImageData", &V::ImageData), Field("ImageBlurData", &V::ImageBlurData),
                           Field("ImageDate", &V::ImageDate), Field("User", &V::User),
                           Field("ImmichAsset", &V::ImmichAsset),
                           Field("ImageDominantColor", &V::ImageDominantColor));
  }
};

template <>
struct Schema<common::ViewData> {
  static constexpr auto fields() {
    using V = common::ViewData;
    return std::make_tuple(Field("TavloVersion", &V::TavloVersion), Field("RequestID", &V::RequestID),
                           Field("DeviceID", &V::DeviceID), Field("Assets", &V::Assets),
                           Field("Queries", &V::Queries), Field("CustomCSS", &V::CustomCSS));
  }
};

}  // namespace tavlo::immich

namespace tavlo::routes {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A record nests a handful of levels (slide, asset, person, face); the
// MessagePack reader descends one call per level, so a file of nothing but
// nested lists must not take it down the stack.
constexpr size_t kMaxRecordDepth = 32;

std::string errnoText(std::string_view doing, const std::string& path) {
  return fmt::format("{} {}: {}", doing, path, std::strerror(errno));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file, refused when it holds more than cap bytes (checked before
// reading, and again while reading, should it grow meanwhile).
Result<std::string> readCapped(const std::string& path, size_t cap) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return Fail(errnoText("open", path));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail(errnoText("stat", path));
  auto tooLarge = [&] { return Fail(fmt::format("read {}: larger than {} bytes", path, cap)); };
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > cap) return tooLarge();
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > cap) return tooLarge();
      out.resize(std::min(out.size() * 2, cap + 1));
    }
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errnoText("read", path));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > cap) return tooLarge();
  out.resize(got);
  return out;
}

// Builds the document as nlohmann's own reader does, counting what it builds.
class BoundedDocument {
 public:
  explicit BoundedDocument(Json& root) : dom_(root, false) {}

  bool null() { return value() && dom_.null(); }
  bool boolean(bool v) { return value() && dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return value() && dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return value() && dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return value() && dom_.string(v); }
  bool binary(Json::binary_t& v) { return value() && dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool value() {
    if (++values_ <= kMaxOfflineRecordValues) return true;
    error_ = fmt::format("more than {} values", kMaxOfflineRecordValues);
    return false;
  }
  bool enter() {
    if (!value()) return false;
    if (++depth_ <= kMaxRecordDepth) return true;
    error_ = fmt::format("nested deeper than {} levels", kMaxRecordDepth);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t values_ = 0;
  size_t depth_ = 0;
  std::string error_;
};

Result<Json> parseMsgpack(std::string_view bytes) {
  Json root;
  BoundedDocument doc(root);
  try {
    bool ok = Json::sax_parse(bytes.begin(), bytes.end(), &doc, nlohmann::json::input_format_t::msgpack, true);
    if (!ok || root.is_discarded()) {
      return Fail("decoding record: " + (doc.error().empty() ? std::string("not MessagePack") : doc.error()));
    }
  } catch (const std::exception& e) {
    return Fail(std::string("decoding record: ") + e.what());
  }
  return root;
}

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Result<std::string> inflateUnsized(ZSTD_DCtx* dctx, std::string_view frame) {
  std::string out;
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  const size_t chunk = ZSTD_DStreamOutSize();
  for (;;) {
    if (out.size() >= kMaxOfflineRecordBytes) {
      return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
    }
    size_t used = out.size();
    out.resize(std::min(used + chunk, kMaxOfflineRecordBytes + 1));
    ZSTD_outBuffer o{out.data() + used, out.size() - used, 0};
    size_t r = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(r)) return Fail(std::string("inflating record: ") + ZSTD_getErrorName(r));
    out.resize(used + o.pos);
    if (out.size() > kMaxOfflineRecordBytes) {
      return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
    }
    if (r == 0) break;
    if (in.pos == in.size && o.pos == 0) return Fail("inflating record: the frame is cut short");
  }
  return out;
}

}  // namespace

std::string generateCacheFilename(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& t : texts) joined += t;
  return utils::Sha256Hex(joined);
}

std::string offlineRecordName(const common::ViewData& view) {
  std::vector<std::string> parts;
  parts.reserve(view.Assets.size());
  for (const auto& image : view.Assets) parts.push_back(image.ImmichAsset.ID + image.User);
  return generateCacheFilename(parts);
}

std::string historyRecordName(std::string_view entry) {
  std::string text;
  text.reserve(entry.size());
  for (char c : entry) {
    if (c != '*' && c != ':' && c != ',') text.push_back(c);
  }
  return generateCacheFilename({text});
}

bool isOfflineRecordName(std::string_view name) { return !name.empty() && name[0] != '.' && name[0] != '_'; }

Result<std::vector<std::string>> listOfflineRecords(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(fmt::format("open {}: {}", dir, ec.message()));
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(fmt::format("read {}: {}", dir, ec.message()));
    std::string name = it->path().filename().string();
    if (!isOfflineRecordName(name)) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    out.push_back(std::move(name));
  }
  if (ec) return Fail(fmt::format("read {}: {}", dir, ec.message()));
  return out;
}

Result<std::string> encodeOfflineRecord(const common::ViewData& view) {
  try {
    immich::OJson doc;
    immich::json::Write(doc, view);
    std::string out;
    immich::OJson::to_msgpack(doc, nlohmann::detail::output_adapter<char>(out));
    return out;
  } catch (const std::exception& e) {
    return Fail(std::string("encoding record: ") + e.what());
  }
}

Result<common::ViewData> decodeOfflineRecord(std::string_view msgpack) {
  if (msgpack.size() > kMaxOfflineRecordBytes) {
    return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
  }
  auto doc = parseMsgpack(msgpack);
  if (!doc) return tl::unexpected(doc.error());
  if (!doc->is_object()) return Fail("decoding record: not a map");
  common::ViewData view;
  try {
    if (auto st = immich::json::Read(*doc, view); !st) return Wrap("decoding record", st.error());
  } catch (const std::exception& e) {
    return Fail(std::string("decoding record: ") + e.what());
  }
  return view;
}

Result<std::string> compressOfflineRecord(std::string_view msgpack) {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return Fail("compressing record: out of memory");
  const int level = msgpack.size() <= kFastCompressionLimit ? kFastCompressionLevel : kStrongCompressionLevel;
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(msgpack.size()), '\0');
  size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), msgpack.data(), msgpack.size());
  if (ZSTD_isError(n)) return Fail(std::string("compressing record: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

Result<std::string> decompressOfflineRecord(std::string_view frame) {
  unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content == ZSTD_CONTENTSIZE_ERROR) return Fail("inflating record: not a Zstandard frame");
  size_t length = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(length)) return Fail(std::string("inflating record: ") + ZSTD_getErrorName(length));
  if (length != frame.size()) return Fail("inflating record: data after the frame");
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return Fail("inflating record: out of memory");
  if (content == ZSTD_CONTENTSIZE_UNKNOWN) return inflateUnsized(dctx.get(), frame);
  if (content > kMaxOfflineRecordBytes) {
    return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
  }
  std::string out(static_cast<size_t>(content), '\0');
  size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return Fail(std::string("inflating record: ") + ZSTD_getErrorName(n));
  if (n != out.size()) return Fail("inflating record: the frame is cut short");
  return out;
}

Result<common::ViewData> loadMsgpackZstd(const std::string& path) {
  auto frame = readCapped(path, kMaxOfflineRecordBytes);
  if (!frame) return tl::unexpected(frame.error());
  auto content = decompressOfflineRecord(*frame);
  if (!content) return tl::unexpected(content.error());
  return decodeOfflineRecord(*content);
}

std::string storePath(const std::string& dir, std::string_view name) {
  return (fs::path(dir) / std::string(name)).string();
}

Result<TempFile> createTempFile(const std::string& dir, std::string_view prefix, int mode) {
  std::uniform_int_distribution<unsigned> digit(0, 15);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 16; ++i) name.push_back("0123456789abcdef"[digit(utils::ThreadRng())]);
    std::string path = storePath(dir, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{fd, path};
    if (errno != EEXIST) return Fail(errnoText("create", path));
  }
  return Fail(fmt::format("create {}: no free temporary name", dir));
}

Status writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("write: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return Ok();
}

Status writeExpiration(const std::string& dir, const immich::Time& at) {
  auto tmp = createTempFile(dir, std::string(kOfflineTempPrefix) + "expiration-", 0666);
  if (!tmp) return Wrap("writing expiration", tmp.error());
  Status st = writeAll(tmp->fd, at.Format());
  if (st && ::fsync(tmp->fd) != 0) st = Fail(errnoText("sync", tmp->path));
  if (::close(tmp->fd) != 0 && st) st = Fail(errnoText("close", tmp->path));
  const std::string target = storePath(dir, kExpirationFileName);
  if (st && ::rename(tmp->path.c_str(), target.c_str()) != 0) st = Fail(errnoText("rename", target));
  if (!st) {
    ::unlink(tmp->path.c_str());
    return Wrap("writing expiration", st.error());
  }
  return Ok();
}

Result<std::string> readExpiration(const std::string& dir) {
  auto text = readCapped(storePath(dir, kExpirationFileName), kMaxExpirationFileBytes);
  if (!text) return tl::unexpected(text.error());
  return std::string(utils::TrimSpace(*text));
}

immich::Time expirationFromNow(int64_t hours) {
  hours = std::clamp<int64_t>(hours, 0, kMaxExpirationHours);
  auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(hours);
  std::chrono::minutes offset{0};
  if (const date::time_zone* zone = utils::LocalZone()) {
    offset = std::chrono::duration_cast<std::chrono::minutes>(zone->get_info(at).offset);
  }
  return immich::Time::FromSys(at, offset);
}

}  // namespace tavlo::routes
