#include "pixel_records.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <system_error>

#include "face_guided_pose.h"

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
  pose.bbox.x = truncToInt64(std::max(0.0, minX - kPoseBoxMargin));
  pose.bbox.y = truncToInt64(std::max(0.0, minY - kPoseBoxMargin));
  pose.bbox.w = truncToInt64((maxX - minX) + 2 * kPoseBoxMargin);
  pose.bbox.h = truncToInt64((maxY - minY) + 2 * kPoseBoxMargin);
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

std::pair<std::vector<FaceResult>, std::vector<PoseResult>> detectFaceAndPose(FaceDetector& faceDetector,
                                                                              PoseDetector& poseDetector,
                                                                              const ImageView& image, int64_t width,
                                                                              int64_t height) {
  auto* guided = dynamic_cast<FaceGuidedPoseDetector*>(&poseDetector);
  std::optional<std::vector<FaceObservation>> faces;
  std::optional<std::vector<BodyObservation>> bodies;
  bool ran = false;
  if (guided && guided->runsAlongsideFaceDetection() &&
      dynamic_cast<void*>(&faceDetector) != dynamic_cast<void*>(&poseDetector)) {
    // The whole-image body pass does not need the faces: on two cores, running
    // it next to the face passes saves about a sixth of a frame's time.
    try {
      auto faceRun = std::async(std::launch::async, [&] { return faceDetector.detectFaces(image); });
      bodies = poseDetector.detectBodies(image);
      faces = faceRun.get();
      ran = true;
    } catch (const std::system_error&) {
      // No thread to be had: run one after the other below.
    }
  }
  if (!ran) {
    faces = faceDetector.detectFaces(image);
    if (!faces) return {};
    bodies = poseDetector.detectBodies(image);
  }
  if (!faces || !bodies) return {};
  if (guided && !guided->addBodiesNearFaces(image, *faces, *bodies)) return {};

  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  std::vector<PoseResult> poses;
  poses.reserve(bodies->size());
  for (const BodyObservation& body : *bodies)
    if (std::optional<PoseResult> pose = toPoseResult(body, w, h)) poses.push_back(std::move(*pose));
  return {toFaceResults(*faces, w, h), std::move(poses)};
}

std::vector<FaceResult> detectFaces(FaceDetector& faceDetector, const ImageView& image, int64_t width,
                                    int64_t height) {
  std::optional<std::vector<FaceObservation>> faces = faceDetector.detectFaces(image);
  if (!faces) return {};
  return toFaceResults(*faces, static_cast<double>(width), static_cast<double>(height));
}

}  // namespace facepose
