// Stand-ins for the networks: they return what a test tells them to and
// count their calls.
#pragma once

#include <optional>
#include <vector>

#include "detector.h"
#include "face_guided_pose.h"

namespace facepose::testing {

class FakeFaceDetector : public FaceDetector {
 public:
  explicit FakeFaceDetector(std::optional<std::vector<FaceObservation>> result) : result_(std::move(result)) {}
  std::optional<std::vector<FaceObservation>> detectFaces(const ImageView&) override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  std::optional<std::vector<FaceObservation>> result_;
};

class FakePoseDetector : public PoseDetector {
 public:
  explicit FakePoseDetector(std::optional<std::vector<BodyObservation>> result) : result_(std::move(result)) {}
  std::optional<std::vector<BodyObservation>> detectBodies(const ImageView&) override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  std::optional<std::vector<BodyObservation>> result_;
};

// Returns `bodies` from its whole-image pass and records the faces it is
// handed afterwards; `alongside` says whether it may run next to the face
// detector.
class FakeGuidedPoseDetector : public FaceGuidedPoseDetector {
 public:
  explicit FakeGuidedPoseDetector(std::optional<std::vector<BodyObservation>> bodies = std::vector<BodyObservation>{},
                                  bool alongside = false, bool addSucceeds = true)
      : bodies_(std::move(bodies)), alongside_(alongside), addSucceeds_(addSucceeds) {}
  std::optional<std::vector<BodyObservation>> detectBodies(const ImageView&) override {
    ++plainCalls;
    return bodies_;
  }
  bool addBodiesNearFaces(const ImageView&, const std::vector<FaceObservation>& faces,
                          std::vector<BodyObservation>&) override {
    ++guidedCalls;
    seenFaces = faces;
    return addSucceeds_;
  }
  bool runsAlongsideFaceDetection() const override { return alongside_; }
  int plainCalls = 0;
  int guidedCalls = 0;
  std::vector<FaceObservation> seenFaces;

 private:
  std::optional<std::vector<BodyObservation>> bodies_;
  bool alongside_;
  bool addSucceeds_;
};

// A body with the given joints present, every other joint unavailable.
struct JointAt {
  Joint joint;
  double x;
  double y;
  float confidence;
};
inline BodyObservation bodyWith(std::initializer_list<JointAt> joints) {
  BodyObservation b;
  for (const JointAt& j : joints) b.joints[static_cast<size_t>(j.joint)] = JointPoint{j.x, j.y, j.confidence};
  return b;
}

}  // namespace facepose::testing
