// Body poses refined one person at a time with MoveNet SinglePose Thunder
// (models/tfjs_body_to_onnx.py): each body the multi-person network found is
// cut out of the image in a square around it, at the single-person
// network's own 256 px, and its joints are found again there. The
// single-person network sees the person about three times as large as the
// whole-image pass does, which places the joints of people in close
// contact, cut off by the frame or seen large better.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "detection/detector.h"
#include "detection/inference.h"
#include "geometry.h"

namespace facepose {

namespace singlepose {

// The network's input side, and its output maps' (one cell, 4 px).
inline constexpr int kInputSide = 256;
inline constexpr int kCells = kInputSide / 4;

struct Point {
  float x = 0;  // in input pixels
  float y = 0;
  float score = 0;
};

// The four heads of one input: kCells x kCells planes, sigmoid applied to
// the first two.
struct Heads {
  const float* center = nullptr;   // 1 plane
  const float* heatmap = nullptr;  // kJointCount planes
  const float* regress = nullptr;  // 2 a joint: dy, dx in cells from the centre cell
  const float* offset = nullptr;   // 2 a joint: dy, dx sub-cell refinement
};

// As the original graph decodes: the centre cell is the strongest centre
// score weighted towards the middle of the input; each joint is the
// strongest heat near where the centre's regression points, plus its offset.
std::array<Point, kJointCount> decode(const Heads& heads);

// The square (in image pixels) a body is cut out in: centred on its joints'
// extent, 1.25 times the longer side of that extent, and at least four times
// the distance from the shoulders' middle to the hips' middle when those are
// known (a crouching or cut-off person). Empty when the body has no joint
// above `minScore`.
Box cropFor(const BodyObservation& body, float minScore);

}  // namespace singlepose

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& singlePoseSignature();

// Wraps a multi-person detector: its bodies, each refined by the
// single-person network. A joint takes the refined place when the refined
// score reaches the joint threshold (kJointConfidenceThreshold) and is at
// least the original's.
class RefinedPoseDetector final : public PoseDetector {
 public:
  RefinedPoseDetector(std::unique_ptr<PoseDetector> people, std::shared_ptr<const inference::Session> session);
  ~RefinedPoseDetector() override;
  RefinedPoseDetector(const RefinedPoseDetector&) = delete;
  RefinedPoseDetector& operator=(const RefinedPoseDetector&) = delete;

  Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override;
  Expected<std::vector<BodyObservation>> detectBodiesWithFaces(const ImageView& image,
                                                               const std::vector<FaceObservation>& faces) override;

 private:
  Expected<std::vector<BodyObservation>> refine(const ImageView& image, std::vector<BodyObservation> bodies);

  struct Scratch;
  std::unique_ptr<PoseDetector> people_;
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace facepose
