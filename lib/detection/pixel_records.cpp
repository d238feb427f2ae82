#include "pixel_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace facepose {

int64_t truncToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it truncates into range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

FaceResult toFaceResult(const FaceObservation& face, double width, double height) {
  const double bw = std::fabs(face.width);
  const double bh = std::fabs(face.height);
  FaceResult r;
  r.x = truncToInt64(face.x * width);
  r.y = truncToInt64(((1.0 - face.y) - bh) * height);
  r.w = truncToInt64(bw * width);
  r.h = truncToInt64(bh * height);
  r.confidence = face.confidence;
  return r;
}

BBoxResult paddedPoseBox(double minX, double minY, double maxX, double maxY) {
  return BBoxResult{truncToInt64(std::max(0.0, minX - kPoseBoxMargin)), truncToInt64(std::max(0.0, minY - kPoseBoxMargin)),
                    truncToInt64((maxX - minX) + 2 * kPoseBoxMargin), truncToInt64((maxY - minY) + 2 * kPoseBoxMargin)};
}

std::optional<PoseResult> toPoseResult(const BodyObservation& body, double width, double height) {
  PoseResult pose;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int k = 0; k < kJointCount; ++k) {
    const std::optional<JointPoint>& joint = body.joints[static_cast<size_t>(k)];
    if (!joint || !(joint->confidence > kJointConfidenceThreshold)) continue;
    const double px = joint->x * width;
    const double py = (1.0 - joint->y) * height;
    if (pose.keypoints.empty()) {
      minX = maxX = px;
      minY = maxY = py;
    } else {
      minX = std::min(minX, px);
      maxX = std::max(maxX, px);
      minY = std::min(minY, py);
      maxY = std::max(maxY, py);
    }
    pose.keypoints.push_back(KeypointResult{std::string(kJointNames[static_cast<size_t>(k)]), px, py,
                                            joint->confidence});
  }
  if (pose.keypoints.empty()) return std::nullopt;
  pose.bbox = paddedPoseBox(minX, minY, maxX, maxY);
  return pose;
}

namespace {

std::vector<FaceResult> toFaceResults(const std::vector<FaceObservation>& faces, double width, double height) {
  std::vector<FaceResult> out;
  out.reserve(faces.size());
  for (const FaceObservation& f : faces) out.push_back(toFaceResult(f, width, height));
  return out;
}

}  // namespace

Expected<FrameDetections> detectFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector,
                                            const ImageView& image) {
  Expected<std::vector<FaceObservation>> faces = faceDetector.detectFaces(image);
  if (!faces) return faces.error();
  Expected<std::vector<BodyObservation>> bodies = poseDetector.detectBodiesWithFaces(image, *faces);
  if (!bodies) return bodies.error();

  const double w = image.width;
  const double h = image.height;
  FrameDetections out;
  out.faces = toFaceResults(*faces, w, h);
  out.poses.reserve(bodies->size());
  for (const BodyObservation& body : *bodies)
    if (std::optional<PoseResult> pose = toPoseResult(body, w, h)) out.poses.push_back(std::move(*pose));
  return out;
}

Expected<std::vector<FaceResult>> detectFaces(FaceDetector& faceDetector, const ImageView& image) {
  Expected<std::vector<FaceObservation>> faces = faceDetector.detectFaces(image);
  if (!faces) return faces.error();
  return toFaceResults(*faces, image.width, image.height);
}

}  // namespace facepose
