// run's frame loop with a fake source and fake detectors.
#include "frame_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace run {
namespace {

using facepose::BodyObservation;
using facepose::FaceObservation;
using facepose::ImageView;
using facepose::Sample;

class FakeSource : public facepose::FrameSource {
 public:
  FakeSource(int64_t count, std::vector<int64_t> withoutImage) : count_(count), withoutImage_(std::move(withoutImage)) {}
  bool next(Sample& sample) override {
    if (taken_ == count_) return false;
    sample.hasImage = std::find(withoutImage_.begin(), withoutImage_.end(), taken_) == withoutImage_.end();
    sample.image = ImageView{pixel_, 1, 1, 4};
    ++taken_;
    return true;
  }

 private:
  int64_t count_, taken_ = 0;
  std::vector<int64_t> withoutImage_;
  uint8_t pixel_[4] = {};
};

// One face in the middle of the image, every time.
class OneFace : public facepose::FaceDetector {
 public:
  std::optional<std::vector<FaceObservation>> detectFaces(const ImageView&) override {
    return std::vector<FaceObservation>{{0.25, 0.25, 0.5, 0.5, 0.9f}};
  }
};

// A body with only its nose seen, at the image centre; every joint else unavailable.
class OneNose : public facepose::PoseDetector {
 public:
  std::optional<std::vector<BodyObservation>> detectBodies(const ImageView&) override {
    BodyObservation body;
    body.joints[0] = facepose::JointPoint{0.5, 0.5, 0.8f};
    return std::vector<BodyObservation>{body};
  }
};

TEST(FrameAnalysis, RecordsAndProgressLines) {
  FakeSource source(120, {50});
  OneFace faces;
  OneNose poses;
  std::vector<std::string> lines;
  auto records = analyseFrames(source, 300, faces, poses, 200, 100, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_EQ(records.size(), 119u);
  EXPECT_EQ(records[49].frame, 49);
  EXPECT_EQ(records[50].frame, 51);  // the sample without an image left a gap
  EXPECT_EQ(records.back().frame, 119);
  EXPECT_EQ(lines, (std::vector<std::string>{"  Frame 0: 1 faces, 1 poses", "  Frame 100: 1 faces, 1 poses"}));
  // Normalised results scaled by the given size: face (50, 25, 100, 50), nose (100, 50).
  EXPECT_EQ(records[0].faces[0], (facepose::FaceResult{50, 25, 100, 50, 0.9f}));
  EXPECT_EQ(records[0].poses[0].keypoints[0].x, 100.0);
  EXPECT_EQ(records[0].poses[0].keypoints[0].y, 50.0);
  EXPECT_EQ(records[0].faceCount, 1);
  EXPECT_EQ(records[0].poseCount, 1);
}

TEST(FrameAnalysis, LimitStopsTheLoop) {
  FakeSource source(1000, {});
  OneFace faces;
  OneNose poses;
  std::vector<std::string> lines;
  auto records = analyseFrames(source, 100, faces, poses, 10, 10, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(records.size(), 100u);
  EXPECT_EQ(records.back().frame, 99);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace run
