/*
 * Turns slides into compressed MessagePack records and back, and keeps the expiration time beside
 * them. On the way out a ViewData passes through encodeOfflineRecord and then
 * compressOfflineRecord; createTempFile and writeAll put bytes under a temporary name, as
 * writeExpiration does before its rename. On the way back loadMsgpackZstd chains readCapped,
 * decompressOfflineRecord and decodeOfflineRecord, each with a size limit of its own. The
 * functions keep no state between calls and report failure through Result or Status; exceptions
 * raised while encoding or decoding are caught there and become errors too.
 */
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

// The strings are the map keys inside stored records. Renaming one leaves the old key unmatched in
// records already on disk, so that field would no longer be filled from them.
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

// Only the members listed here pass through encoding and decoding. A member left out is not
// stored, and after decoding it keeps whatever a fresh ViewData gives it.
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

// Reads errno, so it has to be called straight after the failing call, before anything else can
// overwrite the value.
std::string errnoText(std::string_view doing, const std::string& path) {
  return fmt::format("{} {}: {}", doing, path, std::strerror(errno));
}

// Closes its descriptor at scope end, which covers every early return of readCapped; a negative
// value means nothing to close. The error text of a return is built before the destructor runs, so
// close cannot disturb errno for it.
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
  // The spare byte lets a file of unchanged size end without growing the buffer: for 100 bytes the
  // buffer is 101, the first read can fill 100, and the next one still has room to report the end
  // with 0.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    // A full buffer means the file holds more than fstat reported. The buffer doubles but stops at
    // cap + 1, so filling that last byte proves the file is over the limit without reading the
    // rest.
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

// A MessagePack reader into a document, for the records: strings are copied
// whole (nlohmann's own reader appends them byte by byte, which made reading
// a record cost more than inflating it), every length is checked against the
// bytes left before anything is allocated, and the values and the nesting
// are counted.
class MsgpackReader {
 public:
  explicit MsgpackReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Reads exactly one value and insists that it uses up the input. On failure out may hold a
  // partly built tree, so the caller has to discard it.
  Status Read(Json& out) {
    if (auto st = value(out, 0); !st) return st;
    if (p_ != end_) return Fail("decoding record: data after the record");
    return Ok();
  }

 private:
  // Dispatches on the first byte. Small values sit in the tag itself: 0x05 is the number 5, 0xff
  // is -1, 0xa3 starts a text of 3 bytes, 0x92 a list of 2 items, 0x81 a map of 1 entry. The other
  // number, text, binary, list and map tags are followed by a fixed-width number or length. The
  // root has depth 0, and each enclosing list or map adds one.
  Status value(Json& out, size_t depth) {
    // Counted before anything is read, so past this line values_ is at most the limit and the
    // subtractions in list and map cannot wrap around.
    if (++values_ > kMaxOfflineRecordValues) return tooMany();
    uint8_t tag = 0;
    if (!take(tag)) return cut();
    if (tag <= 0x7f) {
      out = static_cast<uint64_t>(tag);
    } else if (tag >= 0xe0) {
      out = static_cast<int64_t>(static_cast<int8_t>(tag));
    } else if ((tag & 0xe0) == 0xa0) {
      return text(out, tag & 0x1f);
    } else if ((tag & 0xf0) == 0x90) {
      return list(out, tag & 0x0f, depth);
    } else if ((tag & 0xf0) == 0x80) {
      return map(out, tag & 0x0f, depth);
    } else {
      switch (tag) {
        case 0xc0: out = nullptr; break;
        case 0xc2: out = false; break;
        case 0xc3: out = true; break;
        case 0xcc: return unsignedOf<uint8_t>(out);
        case 0xcd: return unsignedOf<uint16_t>(out);
        case 0xce: return unsignedOf<uint32_t>(out);
        case 0xcf: return unsignedOf<uint64_t>(out);
        case 0xd0: return signedOf<int8_t>(out);
        case 0xd1: return signedOf<int16_t>(out);
        case 0xd2: return signedOf<int32_t>(out);
        case 0xd3: return signedOf<int64_t>(out);
        // number() settles the byte order on an integer first; memcpy then moves the bits into the
        // float, which the language allows where a pointer cast would be undefined.
        case 0xca: {
          uint32_t bits = 0;
          if (!number(bits)) return cut();
          float f;
          std::memcpy(&f, &bits, sizeof f);
          out = static_cast<double>(f);
          break;
        }
        case 0xcb: {
          uint64_t bits = 0;
          if (!number(bits)) return cut();
          double d;
          std::memcpy(&d, &bits, sizeof d);
          out = d;
          break;
        }
        case 0xd9: return sized<uint8_t>([&](size_t n) { return text(out, n); });
        case 0xda: return sized<uint16_t>([&](size_t n) { return text(out, n); });
        case 0xdb: return sized<uint32_t>([&](size_t n) { return text(out, n); });
        case 0xc4: return sized<uint8_t>([&](size_t n) { return binary(out, n); });
        case 0xc5: return sized<uint16_t>([&](size_t n) { return binary(out, n); });
        case 0xc6: return sized<uint32_t>([&](size_t n) { return binary(out, n); });
        case 0xdc: return sized<uint16_t>([&](size_t n) { return list(out, n, depth); });
        case 0xdd: return sized<uint32_t>([&](size_t n) { return list(out, n, depth); });
        case 0xde: return sized<uint16_t>([&](size_t n) { return map(out, n, depth); });
        case 0xdf: return sized<uint32_t>([&](size_t n) { return map(out, n, depth); });
        default: return Fail(fmt::format("decoding record: unsupported MessagePack type 0x{:02x}", tag));
      }
    }
    return Ok();
  }

  // Reads a length of type N and passes it on. It is only a claim at this point: text, binary,
  // list and map compare it with the bytes left before they allocate.
  template <class N, class F>
  Status sized(const F& then) {
    N n = 0;
    if (!number(n)) return cut();
    return then(static_cast<size_t>(n));
  }

  template <class N>
  Status unsignedOf(Json& out) {
    N n = 0;
    if (!number(n)) return cut();
    out = static_cast<uint64_t>(n);
    return Ok();
  }

  // The cast to N comes before the widening so that the sign survives: the bytes ff fe read as
  // 65534, become -2 as int16_t, and stay -2 as int64_t. Widening first would store 65534.
  template <class N>
  Status signedOf(Json& out) {
    std::make_unsigned_t<N> n = 0;
    if (!number(n)) return cut();
    out = static_cast<int64_t>(static_cast<N>(n));
    return Ok();
  }

  Status text(Json& out, size_t n) {
    if (left() < n) return cut();
    out = std::string(p_, n);
    p_ += n;
    return Ok();
  }

  Status binary(Json& out, size_t n) {
    if (left() < n) return cut();
    out = Json::binary(std::vector<uint8_t>(p_, p_ + n));
    p_ += n;
    return Ok();
  }

  // Called only for lists and maps: one at depth 31 passes, since 31 + 1 is 32, and one at depth
  // 32 is refused. Plain values at depth 32 are still read.
  Status enter(size_t depth) const {
    if (depth + 1 > kMaxRecordDepth) {
      return Fail(fmt::format("decoding record: nested deeper than {} levels", kMaxRecordDepth));
    }
    return Ok();
  }

  Status list(Json& out, size_t n, size_t depth) {
    if (auto st = enter(depth); !st) return st;
    // Every value takes at least a byte: a longer list is cut short anyway.
    if (left() < n) return cut();
    // Refuses the length before resize allocates for it: with 6 values counted so far, at most
    // 1,048,570 more items are let through.
    if (n > kMaxOfflineRecordValues - values_) return tooMany();
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    // Sized once, ahead of the loop, because value() writes straight into each slot; growing the
    // vector during the loop would move the slots.
    items.resize(n);
    for (auto& item : items) {
      if (auto st = value(item, depth + 1); !st) return st;
    }
    return Ok();
  }

  Status map(Json& out, size_t n, size_t depth) {
    if (auto st = enter(depth); !st) return st;
    // An entry needs at least two bytes, one for the key and one for the value, so 5 bytes left
    // allow 2 entries. Halving what is left avoids the overflow that doubling n could cause.
    if (left() / 2 < n) return cut();
    // A coarse early check: n counts entries, while each entry uses two values. The count in
    // value() stops whatever exceeds the limit later on.
    if (n > kMaxOfflineRecordValues - values_) return tooMany();
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    for (size_t i = 0; i < n; ++i) {
      Json key;
      if (auto st = value(key, depth + 1); !st) return st;
      if (!key.is_string()) return Fail("decoding record: a map key that is not a text");
      // A repeated key finds the member already there and its value is replaced, so the last one
      // wins.
      if (auto st = value(members[key.get_ref<const std::string&>()], depth + 1); !st) return st;
    }
    return Ok();
  }

  // Assembles a big-endian number byte by byte, whatever the byte order of the machine: 01 2c
  // gives (1 << 8) | 0x2c, which is 300. When too few bytes are left, neither the position nor out
  // changes.
  template <class N>
  bool number(N& out) {
    if (left() < sizeof(N)) return false;
    using U = std::make_unsigned_t<N>;
    U v = 0;
    for (size_t i = 0; i < sizeof(N); ++i) v = static_cast<U>((v << 8) | static_cast<uint8_t>(p_[i]));
    p_ += sizeof(N);
    out = static_cast<N>(v);
    return true;
  }
  bool take(uint8_t& out) {
    if (p_ == end_) return false;
    out = static_cast<uint8_t>(*p_++);
    return true;
  }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  static Status cut() { return Fail("decoding record: cut short"); }
  static Status tooMany() { return Fail(fmt::format("decoding record: more than {} values", kMaxOfflineRecordValues)); }

  const char* p_;
  const char* end_;
  size_t values_ = 0;
};

}  // namespace

// The reader reports malformed input through Status; the catch is for what the containers throw,
// such as a failed allocation while the tree grows.
Result<nlohmann::json> readMsgpack(std::string_view bytes) {
  Json root;
  try {
    MsgpackReader reader(bytes);
    if (auto st = reader.Read(root); !st) return tl::unexpected(st.error());
  } catch (const std::exception& e) {
    return Fail(std::string("decoding record: ") + e.what());
  }
  return root;
}

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Handles frames whose header does not state the content size, so the limit has to be enforced
// while the output grows. The position in the input carries over from round to round, and a result
// of 0 from the library marks the end of the frame.
Result<std::string> inflateUnsized(ZSTD_DCtx* dctx, std::string_view frame) {
  std::string out;
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  const size_t chunk = ZSTD_DStreamOutSize();
  for (;;) {
    if (out.size() >= kMaxOfflineRecordBytes) {
      return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
    }
    size_t used = out.size();
    // Room for one byte past the limit is enough to notice oversized content without inflating the
    // rest of it.
    out.resize(std::min(used + chunk, kMaxOfflineRecordBytes + 1));
    ZSTD_outBuffer o{out.data() + used, out.size() - used, 0};
    size_t r = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(r)) return Fail(std::string("inflating record: ") + ZSTD_getErrorName(r));
    out.resize(used + o.pos);
    if (out.size() > kMaxOfflineRecordBytes) {
      return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
    }
    if (r == 0) break;
    // With the input used up and no output produced, another round would change nothing; without
    // this check the loop would not end on a truncated frame.
    if (in.pos == in.size && o.pos == 0) return Fail("inflating record: the frame is cut short");
  }
  return out;
}

}  // namespace

// The boundaries between texts leave no trace: "ab" with "c" names the same file as "a" with "bc".
// That is what lets historyRecordName pass one string where offlineRecordName passes several.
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

// Dropping the marks leaves the same text that offlineRecordName hashes: "*a1:x,b2:x" becomes
// "a1xb2x", as do the assets a1 and b2 of user x in that order.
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
  // Uses the error-code form of increment, since ++ would throw. A failed step turns the iterator
  // into the end iterator and so leaves the loop, which is why ec is looked at again afterwards.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(fmt::format("read {}: {}", dir, ec.message()));
    std::string name = it->path().filename().string();
    if (!isOfflineRecordName(name)) continue;
    // A separate error code keeps a failed type query from ending the listing; such an entry
    // counts as not being a directory and stays in the result.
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

// Works in two stages: readMsgpack builds a generic tree within its limits, then the schemas above
// move the matching keys into a ViewData. The size is checked here as well because callers may
// pass bytes that never went through decompressOfflineRecord.
Result<common::ViewData> decodeOfflineRecord(std::string_view msgpack) {
  if (msgpack.size() > kMaxOfflineRecordBytes) {
    return Fail(fmt::format("record larger than {} bytes", kMaxOfflineRecordBytes));
  }
  auto doc = readMsgpack(msgpack);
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
  // A record of exactly 1 MiB still gets the fast level; one byte more selects the strong one.
  const int level = msgpack.size() <= kFastCompressionLimit ? kFastCompressionLevel : kStrongCompressionLevel;
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  // The bound is the worst case for incompressible input, so a single call is enough; the string
  // is cut to the real length afterwards.
  std::string out(ZSTD_compressBound(msgpack.size()), '\0');
  size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), msgpack.data(), msgpack.size());
  if (ZSTD_isError(n)) return Fail(std::string("compressing record: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Checks what the frame says about itself before inflating it. The order matters: the stated size
// is compared with the limit before a buffer of that size is allocated.
Result<std::string> decompressOfflineRecord(std::string_view frame) {
  unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content == ZSTD_CONTENTSIZE_ERROR) return Fail("inflating record: not a Zstandard frame");
  // Finds where the first frame ends without inflating it. ZSTD_decompressDCtx would go on into
  // further frames, so extra data has to be ruled out here.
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

// The same limit applies to the file and, separately, to its inflated content, because a small
// file can state a very large content.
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

// O_EXCL makes the creation fail if the name exists, so two writers cannot end up sharing a file.
// Only that case is retried, up to 16 times with a new name; other errors would recur. The caller
// owns the result and has to close the descriptor and rename or unlink the file.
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

// A write may accept only part of the bytes, so the loop resumes at done; an interrupted call is
// repeated. The message has no path because only the descriptor is known here.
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

// Each step runs only while st is still good, except close, which must happen in any case. The
// first error is the one reported. The temporary file lies in the same directory, hence normally
// on the same file system, as rename requires.
Status writeExpiration(const std::string& dir, const immich::Time& at) {
  auto tmp = createTempFile(dir, std::string(kOfflineTempPrefix) + "expiration-", 0666);
  if (!tmp) return Wrap("writing expiration", tmp.error());
  Status st = writeAll(tmp->fd, at.Format());
  // Synced before the rename, so that after a crash the final name does not point at content that
  // never reached the disk.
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

// Negative hours are raised to 0 and give the current time. The clamp comes before the addition,
// so a huge value cannot overflow it.
immich::Time expirationFromNow(int64_t hours) {
  hours = std::clamp<int64_t>(hours, 0, kMaxExpirationHours);
  auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(hours);
  std::chrono::minutes offset{0};
  if (const date::time_zone* zone = utils::LocalZone()) {
    // The offset is looked up for the expiration time, not for now: if the zone goes from +60 to
    // +120 minutes in between, the result carries +120. Without a local zone it stays at UTC.
    offset = std::chrono::duration_cast<std::chrono::minutes>(zone->get_info(at).offset);
  }
  return immich::Time::FromSys(at, offset);
}

}  // namespace tavlo::routes
