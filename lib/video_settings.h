// Fixed settings that the video programs share.
#pragma once

#include <cstdint>

namespace facepose {

// Where run and regionscan write their files, relative to the current
// working directory.
inline constexpr const char* kOutputDir = "experiments/raro_zava_zide_rir/output";

// A progress line is printed for every frame whose index is a multiple of this.
inline constexpr int64_t kProgressInterval = 50;

}  // namespace facepose
