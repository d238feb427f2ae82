// Records of a frame (records.h, in the pixels of the frame as decoded) as
// they lie in the frame turned clockwise by quarter turns, as its video's
// display matrix says to show it (geometry.h's turnedFromFrame). Whole
// pixels stay whole; fractions of keypoints are kept.
#pragma once

#include <cstdint>

#include "records.h"

namespace facepose {

FaceResult turnedFace(const FaceResult& face, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight);
BBoxResult turnedBox(const BBoxResult& box, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight);
PoseResult turnedPose(const PoseResult& pose, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight);

}  // namespace facepose
