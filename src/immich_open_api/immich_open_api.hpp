#pragma once
// The photo server's enumerations as it writes them. They stay plain text in
// records because the photo server may send values this build does not know.
#include <string>
#include <string_view>

namespace tavlo::immich_open_api {

using MemoryType = std::string;
inline constexpr std::string_view MemoryTypeOnThisDay = "on_this_day";
inline constexpr std::string_view MemoryTypeBirthday = "birthday";

using AssetTypeEnum = std::string;
inline constexpr std::string_view AssetTypeImage = "IMAGE";
inline constexpr std::string_view AssetTypeVideo = "VIDEO";
inline constexpr std::string_view AssetTypeAudio = "AUDIO";
inline constexpr std::string_view AssetTypeOther = "OTHER";

using AssetVisibility = std::string;
inline constexpr std::string_view AssetVisibilityArchive = "archive";
inline constexpr std::string_view AssetVisibilityTimeline = "timeline";
inline constexpr std::string_view AssetVisibilityHidden = "hidden";
inline constexpr std::string_view AssetVisibilityLocked = "locked";

using AssetOrder = std::string;
inline constexpr std::string_view AssetOrderAsc = "asc";
inline constexpr std::string_view AssetOrderDesc = "desc";

using UserAvatarColor = std::string;
using UserStatus = std::string;

}  // namespace tavlo::immich_open_api
