// The seventeen body joints every pose is examined for, in the order they
// are examined and listed (COCO's keypoint order). Records carry the joint
// itself; its name appears only where a file is read or written.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace facepose {

enum class Joint {
  Nose, LeftEye, RightEye, LeftEar, RightEar, LeftShoulder, RightShoulder, LeftElbow, RightElbow,
  LeftWrist, RightWrist, LeftHip, RightHip, LeftKnee, RightKnee, LeftAnkle, RightAnkle,
};
inline constexpr int kJointCount = 17;

// The names written to files, in joint order.
inline constexpr std::array<std::string_view, kJointCount> kJointNames = {
    "nose",          "leftEye",   "rightEye",   "leftEar",   "rightEar",   "leftShoulder",
    "rightShoulder", "leftElbow", "rightElbow", "leftWrist", "rightWrist", "leftHip",
    "rightHip",      "leftKnee",  "rightKnee",  "leftAnkle", "rightAnkle",
};

inline constexpr size_t jointIndex(Joint joint) { return static_cast<size_t>(joint); }

inline constexpr std::string_view jointName(Joint joint) { return kJointNames[jointIndex(joint)]; }

// The joint a file names, or std::nullopt for a name that is none of them.
inline std::optional<Joint> jointFromName(std::string_view name) {
  for (size_t i = 0; i < kJointNames.size(); ++i)
    if (kJointNames[i] == name) return static_cast<Joint>(i);
  return std::nullopt;
}

}  // namespace facepose
