// A frame source made up in memory: `count` samples of 2x2 images whose
// first pixel holds the sample's index (blue = index % 256, green =
// index / 256) and which is shown at index / 10 seconds; samples listed in
// `withoutImage` carry none, and after `failAfter` samples reading fails
// instead of ending.
#pragma once

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "frame_source.h"

namespace facepose::testing {

class FakeSource : public FrameSource {
 public:
  FakeSource(int64_t count, std::vector<int64_t> withoutImage = {}, std::optional<int64_t> failAfter = std::nullopt)
      : count_(count), withoutImage_(std::move(withoutImage)), failAfter_(failAfter) {}

  Expected<bool> next(Sample& sample) override {
    if (failAfter_ && taken == *failAfter_) return Error{"reading failed: Input/output error"};
    if (taken == count_) return false;
    sample.seconds = static_cast<double>(taken) / 10;
    sample.hasImage = std::find(withoutImage_.begin(), withoutImage_.end(), taken.load()) == withoutImage_.end();
    if (sample.hasImage) {
      sample.image.reshape(2, 2);
      uint8_t* p = sample.image.row(0);
      p[0] = static_cast<uint8_t>(taken % 256);
      p[1] = static_cast<uint8_t>(taken / 256);
    }
    ++taken;
    return true;
  }

  std::atomic<int64_t> taken = 0;

 private:
  int64_t count_;
  std::vector<int64_t> withoutImage_;
  std::optional<int64_t> failAfter_;
};

// The sample index a FakeSource wrote into an image.
inline int64_t indexIn(const ImageView& image) { return image.pixels[0] + 256 * image.pixels[1]; }

}  // namespace facepose::testing
