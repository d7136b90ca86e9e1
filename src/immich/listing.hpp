#pragma once
// Album listings as every display that shows one shares it. A listing is held
// once per listing URL, user and day, in a compact form (each asset one
// MessagePack record, decoded only when it is a candidate), and each device
// keeps no more than a mark per asset for what it has been shown. Internal to
// src/immich.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "immich/json.hpp"
#include "utils/error.hpp"

namespace tavlo::immich {

class Asset;

class Listing {
 public:
  Listing() = default;
  // The assets packed in their order. Every fetch of a listing has a
  // generation of its own; marks made on another generation do not apply.
  static Listing Pack(const List<Asset>& assets, uint64_t generation);
  // The same listing (and generation) with more assets after its own: the
  // pages of a fill-in, which keep every earlier asset where it was.
  Listing Extended(const List<Asset>& more) const;

  size_t Size() const { return ends_.size(); }
  bool Empty() const { return ends_.empty(); }
  uint64_t Generation() const { return generation_; }
  // The asset at i, decoded.
  Result<Asset> At(size_t i) const;
  size_t PackedBytes() const { return packed_.capacity() + ends_.capacity() * sizeof(uint32_t); }

 private:
  void append(const Asset& asset);

  std::string packed_;
  std::vector<uint32_t> ends_;  // where each record ends in packed_
  uint64_t generation_ = 0;
};
size_t CacheBytes(const Listing& listing);

// What one device has been shown of one listing.
struct ListingSeen {
  uint64_t generation = 0;
  std::vector<bool> shown;
  size_t count = 0;
};
size_t CacheBytes(const ListingSeen& seen);

// A listing as a selector reads it.
struct SharedListing {
  std::shared_ptr<const Listing> listing;
  std::string url;  // the listing URL (paginationComplete set)
  bool fromCache = false;
};

// The device's marks on the listing: empty ones when it has none for this
// generation, sized to the listing.
ListingSeen seenOf(const SharedListing& shared, std::string_view deviceID, std::string_view user);
// Marks the asset at index as shown to the device, and renews the lifetimes of
// the marks and of the listing: a listing lives as long as displays use it.
void markShown(const SharedListing& shared, size_t index, std::string_view deviceID, const config::Config& cfg);
// Forgets what the device was shown: it starts the listing again.
void forgetShown(const SharedListing& shared, std::string_view deviceID, std::string_view user);
// Drops the listing for every device: the next read lists it anew.
void dropListing(const SharedListing& shared, std::string_view user);

}  // namespace tavlo::immich
