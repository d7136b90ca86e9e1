#pragma once
// View data for markup tests: a request configuration with its defaults and
// assets with small stand-in images.
#include <string>
#include <vector>

#include "common/view_data.hpp"
#include "config/config.hpp"

namespace tavlo::testing {

inline common::ViewImageData Picture(const std::string& id, bool portrait = false, const std::string& user = "family") {
  common::ViewImageData image;
  image.ImageData = "data:image/jpeg;base64,SU1BR0U=";
  image.ImageBlurData = "data:image/jpeg;base64,QkxVUg==";
  image.User = user;
  image.ImmichAsset.ID = id;
  image.ImmichAsset.Type = "IMAGE";
  image.ImmichAsset.OriginalMimeType = "image/jpeg";
  image.ImmichAsset.IsPortrait = portrait;
  image.ImmichAsset.IsLandscape = !portrait;
  return image;
}

inline common::ViewData View(std::vector<common::ViewImageData> assets = {}) {
  common::ViewData view(config::New());
  view.TavloVersion = "0.47.1";
  view.RequestID = "ABCD";
  view.DeviceID = "device-1";
  view.Assets = std::move(assets);
  return view;
}

}  // namespace tavlo::testing
