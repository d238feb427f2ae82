// Where the video programs get their frames from.
//
// A source hands over samples one after the other. A sample normally carries
// a decoded frame as a BGRA image; one whose image cannot be had (a frame that
// cannot be converted) carries none and is skipped, but it still counts.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "image.h"
#include "status.h"

namespace facepose {

struct Sample {
  bool hasImage = false;
  Image image;  // owned by the sample: it may be handed to another thread
  // When the frame is shown, in seconds from the first frame, as the stream's
  // timestamps say (a phone's clip may vary its frame rate); NaN when the
  // source does not know.
  double seconds = std::numeric_limits<double>::quiet_NaN();
};

// A frame's time in seconds: when it is shown (`shownSeconds`, when known),
// else its number over the frame rate; nothing when neither is known.
inline std::optional<double> frameSeconds(int64_t frame, double fps, double shownSeconds) {
  if (std::isfinite(shownSeconds)) return shownSeconds;
  if (fps > 0) return static_cast<double>(frame) / fps;
  return std::nullopt;
}

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Takes the next sample into `sample`, reusing the memory of its image.
  // true: a sample was taken. false: the stream has ended. An Error: reading
  // failed; either of the last two ends the source.
  virtual Expected<bool> next(Sample& sample) = 0;
};

// How a walk over a source ended.
struct LoopEnd {
  int64_t samples = 0;               // samples counted (the frame index reached)
  std::optional<Error> readError;    // set when the source failed rather than ended
};

}  // namespace facepose
