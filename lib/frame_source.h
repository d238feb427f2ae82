// Where the video programs get their frames from.
//
// A source hands over samples one after the other. A sample normally carries
// a decoded frame as a BGRA image; one whose image cannot be had (a frame that
// cannot be converted) carries none and is skipped, but it still counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image_view.h"

namespace facepose {

struct Sample {
  bool hasImage = false;
  ImageView image;  // valid until the next call to next()
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Takes the next sample. False at the end of the stream or when reading
  // failed; either way the source is done.
  virtual bool next(Sample& sample) = 0;
};

// Walks `source` under the frame-loop rules shared by the video programs:
// the frame index counts every sample, also one without an image; the limit
// is tested after a sample has been taken, so stopping costs one more
// sample; only samples with an image reach `onFrame(frameIndex, image)`.
// Returns the number of samples counted.
template <typename OnFrame>
int64_t forEachFrame(FrameSource& source, int64_t maxFrames, OnFrame&& onFrame) {
  int64_t frameIndex = 0;
  Sample sample;
  while (source.next(sample)) {
    if (frameIndex >= maxFrames) break;
    if (sample.hasImage) onFrame(frameIndex, sample.image);
    ++frameIndex;
  }
  return frameIndex;
}

}  // namespace facepose
