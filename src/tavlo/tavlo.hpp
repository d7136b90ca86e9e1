#pragma once
// The kinds of source bucket and the badge of log lines that no request started.
#include <array>
#include <string>
#include <string_view>

namespace tavlo {

// The kind of a source bucket. It is plain text because it travels as text in
// JSON (an asset's "tavloBucket") and a whole-library pick leaves it empty.
using Source = std::string;

inline constexpr std::string_view SourceAlbum = "ALBUM";
inline constexpr std::string_view SourcePerson = "PERSON";
inline constexpr std::string_view SourceTag = "TAG";
inline constexpr std::string_view SourceRating = "RATING";
inline constexpr std::string_view SourceMemories = "MEMORIES";
inline constexpr std::string_view SourceTimeline = "TIMELINE";
inline constexpr std::string_view SourceRawFilter = "RAW_FILTER";
inline constexpr std::string_view SourceDateRangeAlbum = "DATE_RANGE_ALBUM";
inline constexpr std::string_view SourceRandom = "RANDOM";

inline constexpr std::array<std::string_view, 9> AllSources = {
    SourceAlbum,    SourcePerson,    SourceTag,  SourceRating, SourceMemories, SourceTimeline, SourceRawFilter,
    SourceDateRangeAlbum, SourceRandom};

// True for one of the nine kinds (exact, upper case).
bool IsSource(std::string_view text);

// "TAVLO" in bold black on #1ed2bb with one blank column each side; the plain
// word when log colours are off.
std::string ServerBadge();

}  // namespace tavlo
