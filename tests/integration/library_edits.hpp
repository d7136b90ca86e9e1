#pragma once
// Library edits that slide tests share: copies of seed assets and albums made
// of chosen assets, so that a test controls what a source can give.
#include <string>
#include <vector>

#include "double/immich_double.hpp"
#include "utils/crypto.hpp"

namespace tavlo::testing {

// A copy of a seed asset under a new id (the double draws its pictures from
// the same spec). With a hue, a small landscape picture of that colour: quick
// to draw, and told apart from the others by its colour.
inline std::string CloneAsset(doubles::ImmichDouble& immich, const std::string& handle, int hue = -1) {
  std::string id = utils::GenerateUUID();
  immich.Mutate([&](doubles::Library& lib) {
    doubles::Asset copy = lib.AssetNamed(handle);
    copy.handle.clear();
    copy.id = id;
    copy.checksum = "copy-" + id;
    if (hue >= 0) {
      copy.media.hue = hue;
      copy.media.width = copy.width.emplace(400);
      copy.media.height = copy.height.emplace(300);
      copy.exif.image_width = 400;
      copy.exif.image_height = 300;
    }
    lib.assets.push_back(copy);
  });
  return id;
}

// An album of the main user holding the assets, named by seed handle or id.
inline std::string AddAlbum(doubles::ImmichDouble& immich, const std::vector<std::string>& assets) {
  std::string id = utils::GenerateUUID();
  immich.Mutate([&](doubles::Library& lib) {
    doubles::Album album;
    album.id = id;
    album.owner_id = lib.UserNamed("default").id;
    album.name = "album " + id.substr(0, 8);
    for (const auto& a : assets) album.asset_ids.push_back(lib.FindAsset(a) ? a : lib.AssetNamed(a).id);
    lib.albums.push_back(album);
  });
  return id;
}

}  // namespace tavlo::testing
