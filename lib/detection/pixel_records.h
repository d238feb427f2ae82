// Turning detector observations (normalised, origin lower-left) into the
// pixel records of records.h (origin top-left, y down).
//
// The analysed image's width and height are plain scale factors here: they
// are never compared with the size of the image the detectors looked at.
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
#include <utility>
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

// Faces first, then bodies. If either run fails, both lists are empty (the
// body detector is not run at all when the face run failed). A pose detector
// that is a FaceGuidedPoseDetector then looks again around the faces found;
// when it runsAlongsideFaceDetection, its whole-image pass runs on this
// thread while the faces are found on another (both always run then).
std::pair<std::vector<FaceResult>, std::vector<PoseResult>> detectFaceAndPose(FaceDetector& faceDetector,
                                                                              PoseDetector& poseDetector,
                                                                              const ImageView& image, int64_t width,
                                                                              int64_t height);

// Faces only; a failed run gives an empty list.
std::vector<FaceResult> detectFaces(FaceDetector& faceDetector, const ImageView& image, int64_t width,
                                    int64_t height);

}  // namespace facepose
