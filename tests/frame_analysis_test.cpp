// run's frame loop with a fake source and fake detectors.
#include "frame_analysis.h"

#include <gtest/gtest.h>

#include "fake_source.h"

namespace run {
namespace {

using facepose::BodyObservation;
using facepose::Error;
using facepose::Expected;
using facepose::FaceObservation;
using facepose::ImageView;
using facepose::testing::FakeSource;
using facepose::testing::indexIn;

// One face in the middle of the image; fails on frame `failOn`.
class OneFace : public facepose::FaceDetector {
 public:
  // An index read from an image is built from two unsigned bytes and so is at least 0; the default
  // -1 matches no frame, and the detector then doesn't fail.
  explicit OneFace(int64_t failOn = -1) : failOn_(failOn) {}
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override {
    if (indexIn(image) == failOn_) return Error{"inference failed: out of memory"};
    // In pixels, with a half in x and y so that the record shows truncation: 0.5 becomes 0, where
    // rounding up would give 1.
    return std::vector<FaceObservation>{{facepose::Box{0.5, 0.5, 1, 1}, 0.9f}};
  }

 private:
  int64_t failOn_;
};

// Bodies with only their nose seen, at the 2x2 image's centre: as many as the
// frame index modulo 3, so that records differ from frame to frame.
class Noses : public facepose::PoseDetector {
 public:
  Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override {
    BodyObservation body;
    body.joints[0] = facepose::JointPoint{1, 1, 0.8f};
    // Frame 0 gets no body, frame 2 gets two and frame 100 gets 100 % 3 = 1, the counts expected
    // below.
    return std::vector<BodyObservation>(static_cast<size_t>(indexIn(image) % 3), body);
  }
};

// Gives each worker detectors of its own. All share the same `failOn`, so the chosen frame fails
// whichever worker takes it.
std::vector<facepose::Detectors> fakeWorkers(int count, int64_t failOn = -1) {
  std::vector<facepose::Detectors> workers;
  for (int i = 0; i < count; ++i)
    workers.push_back(facepose::Detectors{std::make_unique<OneFace>(failOn), std::make_unique<Noses>(), nullptr});
  return workers;
}

// The callback keeps a reference to `lines`, so the vector must outlive the returned Progress and
// its copies.
facepose::Progress collect(std::vector<std::string>& lines) {
  facepose::Progress p;
  p.print = [&lines](const std::string& line) { lines.push_back(line); };
  return p;
}

TEST(FrameAnalysis, RecordsAndProgressLinesTheSameForAnyNumberOfWorkers) {
  std::vector<facepose::FrameResult> first;
  std::vector<std::string> firstLines;
  for (int workers : {1, 2, 3}) {
    // Samples 0 to 119 less number 50 make 119 records; from position 50 on, a record's frame
    // number is one more than its position.
    FakeSource source(120, {50});
    auto detectors = fakeWorkers(workers);
    std::vector<std::string> lines;
    auto records = analyseFrames(source, 300, detectors, facepose::Showing(), collect(lines));
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_EQ(records->size(), 119u);
    EXPECT_EQ((*records)[49].frame, 49);
    EXPECT_EQ((*records)[50].frame, 51);  // the sample without an image left a gap
    EXPECT_EQ(records->back().frame, 119);
    // Lines come at multiples of 50, but frame 50 has no image here and so no line.
    EXPECT_EQ(lines, (std::vector<std::string>{"  Frame 0: 1 faces, 0 poses", "  Frame 100: 1 faces, 1 poses"}));
    // Pixel observations truncated into the records: face (0, 0, 1, 1), nose (1, 1).
    EXPECT_EQ((*records)[1].faces[0], (facepose::FaceResult{0, 0, 1, 1, 0.9f}));
    EXPECT_EQ((*records)[1].poses[0].keypoints[0].x, 1.0);
    EXPECT_EQ((*records)[2].poseCount, 2);
    // The single-worker pass sets the reference; the size check above means it isn't empty
    // afterwards, so later passes compare against it.
    if (first.empty()) {
      first = *records;
      firstLines = lines;
    } else {
      EXPECT_EQ(*records, first) << workers << " workers";
      EXPECT_EQ(lines, firstLines);
    }
  }
}

TEST(FrameAnalysis, LimitStopsTheLoop) {
  FakeSource source(1000);
  auto detectors = fakeWorkers(2);
  std::vector<std::string> lines;
  // A limit of 100 admits frames 0 to 99, with progress lines for 0 and 50.
  auto records = analyseFrames(source, 100, detectors, facepose::Showing(), collect(lines));
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 100u);
  EXPECT_EQ(records->back().frame, 99);
  EXPECT_EQ(lines.size(), 2u);
}

TEST(FrameAnalysis, AFailedDetectionIsAnErrorNamingTheFrame) {
  FakeSource source(120);
  auto detectors = fakeWorkers(2, 77);
  std::vector<std::string> lines;
  auto records = analyseFrames(source, 300, detectors, facepose::Showing(), collect(lines));
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().message, "frame 77: inference failed: out of memory");
  EXPECT_EQ(lines.size(), 2u);  // frames 0 and 50 were delivered before it
}

TEST(FrameAnalysis, AFailedReadEndsTheLoopLikeTheEndOfTheVideo) {
  FakeSource source(120, {}, 60);
  auto detectors = fakeWorkers(2);
  std::vector<std::string> lines;
  // The source gives 60 samples before its error; the call still succeeds, with records for frames
  // 0 to 59.
  auto records = analyseFrames(source, 300, detectors, facepose::Showing(), collect(lines));
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 60u);
}

}  // namespace
}  // namespace run
