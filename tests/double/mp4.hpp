#pragma once
// Video files as the double serves them: MP4 containers holding a short
// H.264 stream that browsers play to its end.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavlo::doubles {

// A 160x90 video of the given length (a colour per variant, a bar that moves
// every second), padded with a skipped box to at least min_size bytes. The
// duration stands in the movie header in milliseconds.
std::string Mp4Bytes(std::int64_t duration_ms, int variant, size_t min_size = 0);

}  // namespace tavlo::doubles
