// Plain value records of what detection found in one video frame. Pixels of
// the analysed image, origin at its top-left corner, x right, y down.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry.h"
#include "joints.h"

namespace facepose {

struct FaceResult {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  float confidence = 0;
  bool operator==(const FaceResult&) const = default;
};

// The face's box with fractions, for geometry.
inline Box boxOf(const FaceResult& f) {
  return Box{static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.w), static_cast<double>(f.h)};
}

struct KeypointResult {
  Joint joint = Joint::Nose;  // written to files by its name ("nose", "leftShoulder", ...)
  double x = 0;
  double y = 0;
  float confidence = 0;
  bool operator==(const KeypointResult&) const = default;
};

struct PoseResult {
  struct BBoxResult {
    int64_t x = 0;
    int64_t y = 0;
    int64_t w = 0;
    int64_t h = 0;
    bool operator==(const BBoxResult&) const = default;
  };
  BBoxResult bbox;
  std::vector<KeypointResult> keypoints;  // joint-table order, never empty
  bool operator==(const PoseResult&) const = default;
};
using BBoxResult = PoseResult::BBoxResult;

// A pose's box with fractions, for geometry.
inline Box boxOf(const BBoxResult& b) {
  return Box{static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(b.w), static_cast<double>(b.h)};
}

// The pose's nose keypoint, or nullptr when the nose was not kept.
inline const KeypointResult* noseOf(const PoseResult& pose) {
  for (const KeypointResult& k : pose.keypoints)
    if (k.joint == Joint::Nose) return &k;
  return nullptr;
}

struct FrameResult {
  int64_t frame = 0;  // index of the frame's sample in the track
  int64_t faceCount = 0;
  int64_t poseCount = 0;
  std::vector<FaceResult> faces;
  std::vector<PoseResult> poses;
  bool operator==(const FrameResult&) const = default;
};

// A FrameResult whose counts are the lengths of its lists.
inline FrameResult makeFrameResult(int64_t frame, std::vector<FaceResult> faces, std::vector<PoseResult> poses) {
  FrameResult r;
  r.frame = frame;
  r.faceCount = static_cast<int64_t>(faces.size());
  r.poseCount = static_cast<int64_t>(poses.size());
  r.faces = std::move(faces);
  r.poses = std::move(poses);
  return r;
}

}  // namespace facepose
