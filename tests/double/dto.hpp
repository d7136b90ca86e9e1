#pragma once
// The library's records written as Immich's response documents
// (AssetResponseDto, AlbumResponseDto, PersonResponseDto, ...), with every
// member the OpenAPI description requires.
#include <string>

#include <nlohmann/json.hpp>

#include "library.hpp"

namespace tavlo::doubles {

struct AssetParts {
  bool exif = false;
  bool people = false;
  bool tags = false;
  bool owner = false;
};

nlohmann::json AssetDto(const Library& lib, const Asset& a, AssetParts parts);
nlohmann::json ExifDto(const Asset& a);
nlohmann::json PersonDto(const Person& p);
nlohmann::json UserDto(const User& u);
nlohmann::json UserAdminDto(const Library& lib, const User& u);
nlohmann::json AlbumDto(const Library& lib, const Album& album, const std::string& viewer_id);
nlohmann::json TagDto(const Tag& t);
nlohmann::json FaceDto(const Library& lib, const Face& f);
nlohmann::json MemoryDto(const Library& lib, const Memory& m);

// Assets of an album that count: those not in the trash.
int AlbumAssetCount(const Library& lib, const Album& album);

}  // namespace tavlo::doubles
