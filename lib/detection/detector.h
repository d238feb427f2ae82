// What a face detector and a body-pose detector deliver for one image, and
// the small interfaces that let tests put fakes in place of the networks.
//
// Observations are in normalised image coordinates: 0 to 1 on both axes,
// origin at the image's LOWER-left corner, y upwards. Turning them into
// pixel records is the job of pixel_records.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "image_view.h"

namespace facepose {

struct FaceObservation {
  // boundingBox: lower-left corner and size, normalised.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  float confidence = 0;
};

// The seventeen joints, in the order every pose is examined.
enum class Joint {
  Nose, LeftEye, RightEye, LeftEar, RightEar, LeftShoulder, RightShoulder, LeftElbow, RightElbow,
  LeftWrist, RightWrist, LeftHip, RightHip, LeftKnee, RightKnee, LeftAnkle, RightAnkle,
};
inline constexpr int kJointCount = 17;

struct JointPoint {
  double x = 0;  // normalised, origin lower-left
  double y = 0;
  float confidence = 0;
};

struct BodyObservation {
  // An empty slot means the detector could not deliver that joint.
  std::array<std::optional<JointPoint>, kJointCount> joints;
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // All faces of the image, or std::nullopt when the run failed.
  virtual std::optional<std::vector<FaceObservation>> detectFaces(const ImageView& image) = 0;
};

class PoseDetector {
 public:
  virtual ~PoseDetector() = default;
  // All bodies of the image, or std::nullopt when the run failed.
  virtual std::optional<std::vector<BodyObservation>> detectBodies(const ImageView& image) = 0;
};

}  // namespace facepose
