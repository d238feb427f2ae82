// When a frame of the results is shown: from the video's timestamps as it
// was decoded (`shownAt`, by frame), else its number over the frame rate;
// nullopt when neither is known.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "frame_source.h"

namespace annotate {

inline std::optional<double> shownSeconds(int64_t frame, double fps, const std::map<int64_t, double>& shownAt) {
  const auto at = shownAt.find(frame);
  return facepose::frameSeconds(frame, fps, at != shownAt.end() ? at->second : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace annotate
