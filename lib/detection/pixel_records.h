// Turning detector observations (normalised, origin lower-left) into the
// pixel records of records.h (origin top-left, y down).
//
// Every integer field is a truncation toward zero of a double. A value that
// is not finite, or whose truncation does not fit in int64_t, is clamped to
// the int64_t range (+inf and huge values to the maximum, -inf and huge
// negative values to the minimum) and NaN becomes 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "detector.h"
#include "records.h"

namespace facepose {

// The joint names, in the order joints are examined and listed.
inline constexpr std::array<std::string_view, kJointCount> kJointNames = {
    "nose",         "leftEye",       "rightEye",  "leftEar",    "rightEar",  "leftShoulder",
    "rightShoulder", "leftElbow",    "rightElbow", "leftWrist", "rightWrist", "leftHip",
    "rightHip",     "leftKnee",      "rightKnee", "leftAnkle",  "rightAnkle",
};

// Joints at or below this confidence are left out of a pose.
inline constexpr float kJointConfidenceThreshold = 0.3f;
// Margin added around the kept joints on every side of a pose box, in pixels.
inline constexpr double kPoseBoxMargin = 20.0;

// Truncation toward zero with the clamping described above.
int64_t truncToInt64(double value);

// x = trunc(bx*W), y = trunc(((1 - by) - |bh|) * H), w = trunc(|bw|*W),
// h = trunc(|bh|*H). No threshold and no clamping to the image: a box
// reaching above the top gets a negative y.
FaceResult toFaceResult(const FaceObservation& face, double width, double height);

// The joints above the confidence threshold, in joint-table order, and the
// box around them widened by the margin (left and top edges stopped at 0).
// std::nullopt when no joint is kept.
std::optional<PoseResult> toPoseResult(const BodyObservation& body, double width, double height);

// The box around joints spanning minX..maxX and minY..maxY, grown by the
// margin on every side; the left and top edges stop at 0 while the width
// and height keep the whole growth. Nothing is clamped on the right or at
// the bottom.
BBoxResult paddedPoseBox(double minX, double minY, double maxX, double maxY);

// One frame's detections as pixel records.
struct FrameDetections {
  std::vector<FaceResult> faces;
  std::vector<PoseResult> poses;
  bool operator==(const FrameDetections&) const = default;
};

// Faces, then the bodies with the help of those faces; each list in the
// detectors' order. Observations are
// scaled to pixels by the analysed image's own size. An Error when either
// detector fails: a failed run is never reported as an empty frame.
Expected<FrameDetections> detectFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector,
                                            const ImageView& image);

// Faces only, scaled likewise.
Expected<std::vector<FaceResult>> detectFaces(FaceDetector& faceDetector, const ImageView& image);

}  // namespace facepose
