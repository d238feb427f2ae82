// Small builders for run's frame records.
#pragma once

#include <vector>

#include "records.h"

namespace run::fixtures {

using facepose::FaceResult;
using facepose::FrameResult;
using facepose::KeypointResult;
using facepose::PoseResult;

// A face whose integer centre is (cx, cy): a 20 x 20 box.
inline FaceResult faceAt(int64_t cx, int64_t cy, float confidence = 0.9f) {
  return {cx - 10, cy - 10, 20, 20, confidence};
}

inline PoseResult poseWithNose(double x, double y) {
  using facepose::Joint;
  return {{0, 0, 40, 40}, {{Joint::Nose, x, y, 0.9f}, {Joint::LeftEye, x + 3, y - 3, 0.8f}}};
}

inline PoseResult poseWithoutNose() { return {{0, 0, 40, 40}, {{facepose::Joint::LeftShoulder, 5, 5, 0.8f}}}; }

inline FrameResult frame(int64_t index, std::vector<FaceResult> faces, std::vector<PoseResult> poses) {
  return facepose::makeFrameResult(index, std::move(faces), std::move(poses));
}

}  // namespace run::fixtures
