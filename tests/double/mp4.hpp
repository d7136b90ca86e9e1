#pragma once
// Video files as the double serves them: MP4 containers holding a short
// H.264 stream that browsers play to its end.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavlo::doubles {

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A small video (160 pixels on its long side, in the shape of width x height)
// of the given length: the colour with a light bar that moves every second.
// The duration stands in the movie header in milliseconds.
std::string Mp4Bytes(std::int64_t duration_ms, Rgb8 colour, int width, int height);

// The file grown to at least min_size bytes (up to 4 GiB) by a box at its
// end that players skip: a large video that still plays.
std::string PaddedMp4(std::string mp4, size_t min_size);

}  // namespace tavlo::doubles
