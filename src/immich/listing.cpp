// The compact listing and the marks each device keeps on it.
#include "immich/listing.hpp"

#include <mutex>

#include "cache/cache.hpp"
#include "immich/asset.hpp"

namespace tavlo::immich {
namespace {

// Every read-modify-write of a device's marks runs under this lock, so that a
// slide and the prefetch beside it never lose each other's mark.
std::mutex& marksLock() {
  static std::mutex mu;
  return mu;
}

// Marks are kept per listing address, device and user, so one device's progress does not touch
// another's.
std::string marksKey(const SharedListing& shared, std::string_view deviceID, std::string_view user) {
  return cache::APICacheKey(shared.url, deviceID, user);
}

ListingSeen freshMarks(const Listing& listing) {
  ListingSeen seen;
  seen.generation = listing.Generation();
  seen.shown.assign(listing.Size(), false);
  return seen;
}

// The caller must hold marksLock(). Marks made on another generation are discarded, since their
// indexes would point at different assets.
ListingSeen marksLocked(const SharedListing& shared, std::string_view deviceID, std::string_view user) {
  auto stored = cache::Get(marksKey(shared, deviceID, user)).As<ListingSeen>();
  if (!stored || stored->generation != shared.listing->Generation()) return freshMarks(*shared.listing);
  // Changes are made to a copy; the cached marks change only when markShown stores them again.
  ListingSeen seen = *stored;
  // The fill-in added pages after the first: the marks made so far still hold.
  if (seen.shown.size() < shared.listing->Size()) seen.shown.resize(shared.listing->Size(), false);
  return seen;
}

}  // namespace

Listing Listing::Pack(const List<Asset>& assets, uint64_t generation) {
  Listing out;
  out.generation_ = generation;
  out.ends_.reserve(assets.size());
  for (const auto& a : assets) out.append(a);
  out.packed_.shrink_to_fit();
  return out;
}

Listing Listing::Extended(const List<Asset>& more) const {
  Listing out;
  // Keeping the generation is what lets marks made on the shorter listing stay valid: old assets
  // keep their indexes and new ones follow.
  out.generation_ = generation_;
  // Estimates the room needed from the average record so far: 100 records in 40,000 bytes reserve
  // 400 for each added one. With no records yet, 512 is assumed and the division by zero avoided.
  out.packed_.reserve(packed_.size() + more.size() * (ends_.empty() ? 512 : packed_.size() / ends_.size()));
  out.packed_ = packed_;
  out.ends_.reserve(ends_.size() + more.size());
  out.ends_ = ends_;
  for (const auto& a : more) out.append(a);
  out.packed_.shrink_to_fit();
  return out;
}

void Listing::append(const Asset& asset) {
  std::vector<std::uint8_t> record = nlohmann::json::to_msgpack(ToJSON(asset));
  packed_.append(reinterpret_cast<const char*>(record.data()), record.size());
  // Stores where the record ends; its start is the previous record's end. Offsets are 32-bit, so
  // the packed bytes must stay below 4 GiB.
  ends_.push_back(static_cast<uint32_t>(packed_.size()));
}

Result<Asset> Listing::At(size_t i) const {
  if (i >= ends_.size()) return Fail("listing: no asset at " + std::to_string(i));
  // With ends 10 and 25, asset 0 is bytes 0 to 9 and asset 1 is bytes 10 to 24.
  const size_t begin = i == 0 ? 0 : ends_[i - 1];
  const auto* data = reinterpret_cast<const std::uint8_t*>(packed_.data());
  Asset out;
  try {
    nlohmann::json j = nlohmann::json::from_msgpack(data + begin, data + ends_[i]);
    if (auto st = json::Read(j, out); !st) return Fail("listing: " + st.error().message);
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("listing: ") + e.what());
  }
  return out;
}

size_t CacheBytes(const Listing& listing) { return listing.PackedBytes(); }
// Counts one bit per mark, so room for 1,024 marks is 128 bytes.
size_t CacheBytes(const ListingSeen& seen) { return seen.shown.capacity() / 8; }

ListingSeen seenOf(const SharedListing& shared, std::string_view deviceID, std::string_view user) {
  std::lock_guard lock(marksLock());
  return marksLocked(shared, deviceID, user);
}

void markShown(const SharedListing& shared, size_t index, std::string_view deviceID, const config::Config& cfg) {
  const std::string& user = cfg.SelectedUser;
  std::lock_guard lock(marksLock());
  // Calls marksLocked, not seenOf, because the mutex is already held and cannot be locked twice by
  // one thread.
  ListingSeen seen = marksLocked(shared, deviceID, user);
  // Repeated marks leave the count alone, so it rises once per asset. An index past the end
  // changes nothing, yet the marks are still stored again below.
  if (index < seen.shown.size() && !seen.shown[index]) {
    seen.shown[index] = true;
    ++seen.count;
  }
  cache::Set(marksKey(shared, deviceID, user), cache::Value::Of(std::move(seen)), cfg.Duration, cfg.CacheDuration);
  // The listing itself is renewed by its readers, as long as it is the one
  // these marks were made on.
  const std::string key = cache::SharedAPICacheKey(shared.url, user);
  cache::Value stored = cache::Get(key);
  if (auto current = stored.As<Listing>(); current && current->Generation() == shared.listing->Generation()) {
    cache::Set(key, std::move(stored), cfg.Duration, cfg.CacheDuration);
  }
}

void forgetShown(const SharedListing& shared, std::string_view deviceID, std::string_view user) {
  // Without the lock, a delete could fall between markShown's read and its write, and the old
  // marks would come back.
  std::lock_guard lock(marksLock());
  cache::Delete(marksKey(shared, deviceID, user));
}

void dropListing(const SharedListing& shared, std::string_view user) {
  const std::string key = cache::SharedAPICacheKey(shared.url, user);
  auto current = cache::Get(key).As<Listing>();
  // Deletes the listing only while it is still the generation the caller saw, so a newer one
  // stored meanwhile stays. Marks are left behind; marksLocked ignores them once the generation
  // differs.
  if (current && current->Generation() == shared.listing->Generation()) cache::Delete(key);
}

}  // namespace tavlo::immich
