// Stand-ins for the networks: they return what a test tells them to and
// count their calls.
#pragma once

#include <vector>

#include "detection/detector.h"

namespace facepose::testing {

class FakeFaceDetector : public FaceDetector {
 public:
  explicit FakeFaceDetector(Expected<std::vector<FaceObservation>> result) : result_(std::move(result)) {}
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView&) override {
    ++calls;
    return result_;
  }
  // Records the regions asked for and finds `inRegion` in each.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView&, const Box& region) override {
    regions.push_back(region);
    return inRegion;
  }
  int calls = 0;
  std::vector<Box> regions;
  std::vector<FaceObservation> inRegion;

 private:
  Expected<std::vector<FaceObservation>> result_;
};

// Returns `bodies` from its whole-image pass; with faces it records the faces
// it is handed and adds `nearFaces` to the bodies.
class FakePoseDetector : public PoseDetector {
 public:
  explicit FakePoseDetector(Expected<std::vector<BodyObservation>> bodies, std::vector<BodyObservation> nearFaces = {})
      : bodies_(std::move(bodies)), nearFaces_(std::move(nearFaces)) {}
  Expected<std::vector<BodyObservation>> detectBodies(const ImageView&) override {
    ++calls;
    return bodies_;
  }
  Expected<std::vector<BodyObservation>> detectBodiesWithFaces(const ImageView& image,
                                                               const std::vector<FaceObservation>& faces) override {
    ++guidedCalls;
    seenFaces = faces;
    Expected<std::vector<BodyObservation>> bodies = detectBodies(image);
    if (bodies) bodies->insert(bodies->end(), nearFaces_.begin(), nearFaces_.end());
    return bodies;
  }
  int calls = 0;
  int guidedCalls = 0;
  std::vector<FaceObservation> seenFaces;

 private:
  Expected<std::vector<BodyObservation>> bodies_;
  std::vector<BodyObservation> nearFaces_;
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

// An image of the given size whose pixels nobody reads (the fakes do not).
inline ImageView imageOfSize(int width, int height) { return ImageView{nullptr, width, height, int64_t{4} * width}; }

}  // namespace facepose::testing
