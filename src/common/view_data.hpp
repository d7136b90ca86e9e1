#pragma once
// What one page or fragment shows: the slide's assets with their prepared
// images, and the request around them. It is also what the view cache holds,
// what the offline store saves and what outgoing webhooks carry.
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "immich/immich.hpp"
#include "utils/image.hpp"

namespace tavlo::common {

// One asset on screen.
struct ViewImageData {
  std::string ImageData;      // the shown image as a data URL
  std::string ImageBlurData;  // the blurred background as a data URL; empty without one
  std::string ImageDate;      // a formatted date; may be empty
  std::string User;           // the configured user whose key fetched the asset; empty for the main key
  immich::Asset ImmichAsset;  // the photo server's asset with its selection result
  utils::Color ImageDominantColor;  // darkened; all zero when none was computed
};

// The request configuration is the base part, so every setting and every
// configuration operation is reachable directly on a view data.
struct ViewData : config::Config {
  std::string TavloVersion;
  std::string RequestID;
  std::string DeviceID;
  std::vector<ViewImageData> Assets;  // in display order; may be empty
  std::map<std::string, std::vector<std::string>> Queries;
  std::string CustomCSS;  // the bytes of ./custom.css, or empty

  ViewData() = default;
  explicit ViewData(config::Config cfg) : config::Config(std::move(cfg)) {}
  config::Config& BaseConfig() { return *this; }
  const config::Config& BaseConfig() const { return *this; }
};

// The bytes a slide holds beyond its own size, for the view cache's budget:
// its data URLs, and an allowance for the strings of its configuration and assets.
size_t CacheBytes(const ViewData& view);

// The choices the URL builder page offers.
struct URLViewData {
  std::vector<immich::Person> People;
  std::vector<immich::Album> Albums;
  std::vector<immich::Tag> Tags;
};

}  // namespace tavlo::common
