#include "pixel_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_detectors.h"

namespace facepose {
namespace {

using testing::bodyWith;
using testing::FakeFaceDetector;
using testing::FakeGuidedPoseDetector;
using testing::FakePoseDetector;

// Powers of two keep the normalised fractions exact.
constexpr double kW = 1024;
constexpr double kH = 512;

// Observations are normalised with y up; these helpers place a joint at a
// pixel of a kW x kH image.
double nx(double px) { return px / kW; }
double ny(double py) { return 1.0 - py / kH; }

TEST(PixelRecords, TruncationClampsAndZeroesNaN) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(truncToInt64(3.9), 3);
  EXPECT_EQ(truncToInt64(-3.9), -3);
  EXPECT_EQ(truncToInt64(-0.5), 0);
  EXPECT_EQ(truncToInt64(std::nan("")), 0);
  EXPECT_EQ(truncToInt64(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(truncToInt64(-std::numeric_limits<double>::infinity()), kMin);
  EXPECT_EQ(truncToInt64(1e300), kMax);
  EXPECT_EQ(truncToInt64(-1e300), kMin);
  EXPECT_EQ(truncToInt64(9223372036854775808.0), kMax);     // 2^63
  EXPECT_EQ(truncToInt64(-9223372036854775808.0), kMin);    // -2^63 fits exactly
  EXPECT_EQ(truncToInt64(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
}

TEST(PixelRecords, FaceBoxFormulas) {
  FaceObservation f{0.25, 0.5, 0.125, 0.25, 0.875f};
  FaceResult r = toFaceResult(f, kW, kH);
  EXPECT_EQ(r.x, 256);
  EXPECT_EQ(r.y, 128);  // (1 - 0.5 - 0.25) * 512
  EXPECT_EQ(r.w, 128);
  EXPECT_EQ(r.h, 128);
  EXPECT_EQ(r.confidence, 0.875f);
}

TEST(PixelRecords, FaceAboveTheTopGetsNegativeYTruncatedTowardZero) {
  // ((1 - 0.937) - 0.1) * 100 = -3.7 -> -3, not -4.
  FaceObservation f{0.5, 0.937, 0.1, 0.1, 0.9f};
  FaceResult r = toFaceResult(f, 100, 100);
  EXPECT_EQ(r.y, -3);
  EXPECT_EQ(r.h, 10);
  // Left of the image: negative x, no clamping.
  f.x = -0.037;
  EXPECT_EQ(toFaceResult(f, 100, 100).x, -3);
}

TEST(PixelRecords, FaceSizesAreMagnitudes) {
  FaceObservation f{0.5, 0.5, -0.25, -0.5, 0.5f};
  FaceResult r = toFaceResult(f, kW, kH);
  EXPECT_EQ(r.w, 256);
  EXPECT_EQ(r.h, 256);
  EXPECT_EQ(r.y, 0);  // (1 - 0.5) - |-0.5|
}

TEST(PixelRecords, NoThresholdOnFaces) {
  FakeFaceDetector faces(std::vector<FaceObservation>{{0.1, 0.1, 0.1, 0.1, 0.01f}});
  std::vector<FaceResult> out = detectFaces(faces, ImageView{}, 100, 100);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].confidence, 0.01f);
}

TEST(PixelRecords, SingleJointGivesFortyPixelBox) {
  auto pose = toPoseResult(bodyWith({{Joint::LeftWrist, nx(100.5), ny(200.25), 0.9f}}), kW, kH);
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox, (BBoxResult{80, 180, 40, 40}));
  ASSERT_EQ(pose->keypoints.size(), 1u);
  EXPECT_EQ(pose->keypoints[0].name, "leftWrist");

  // Near the top-left corner the box starts at 0 but keeps its size.
  pose = toPoseResult(bodyWith({{Joint::Nose, nx(5), ny(7), 0.9f}}), kW, kH);
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox, (BBoxResult{0, 0, 40, 40}));
}

TEST(PixelRecords, BoxSpansTheKeptJointsWithMargin) {
  auto pose = toPoseResult(bodyWith({{Joint::LeftShoulder, nx(10), ny(100), 0.8f},
                                     {Joint::RightShoulder, nx(110), ny(130), 0.8f}}),
                           kW, kH);
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox.x, 0);  // max(0, 10 - 20)
  EXPECT_EQ(pose->bbox.w, 140);
  EXPECT_EQ(pose->bbox.y, 80);
  EXPECT_EQ(pose->bbox.h, 70);
}

TEST(PixelRecords, NothingClampedAtRightOrBottom) {
  auto pose = toPoseResult(bodyWith({{Joint::Nose, nx(1020), ny(510), 0.9f}}), kW, kH);
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox, (BBoxResult{1000, 490, 40, 40}));
}

TEST(PixelRecords, KeypointsInJointTableOrder) {
  BodyObservation b = bodyWith({{Joint::RightAnkle, nx(300), ny(400), 0.7f}, {Joint::Nose, nx(310), ny(100), 0.6f}});
  auto pose = toPoseResult(b, kW, kH);
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->keypoints.size(), 2u);
  EXPECT_EQ(pose->keypoints[0].name, "nose");
  EXPECT_EQ(pose->keypoints[1].name, "rightAnkle");
  EXPECT_EQ(pose->keypoints[1].confidence, 0.7f);
}

TEST(PixelRecords, JointNamesTable) {
  EXPECT_EQ(kJointNames[static_cast<size_t>(Joint::Nose)], "nose");
  EXPECT_EQ(kJointNames[static_cast<size_t>(Joint::LeftShoulder)], "leftShoulder");
  EXPECT_EQ(kJointNames[static_cast<size_t>(Joint::RightAnkle)], "rightAnkle");
}

TEST(PixelRecords, ConfidenceExactlyThresholdIsRejected) {
  BodyObservation b = bodyWith({{Joint::Nose, nx(100), ny(100), 0.3f},
                                {Joint::LeftEye, nx(110), ny(90), std::nextafter(0.3f, 1.0f)}});
  auto pose = toPoseResult(b, kW, kH);
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->keypoints.size(), 1u);
  EXPECT_EQ(pose->keypoints[0].name, "leftEye");
}

TEST(PixelRecords, UnavailableJointIsSkipped) {
  BodyObservation b = bodyWith({{Joint::LeftHip, nx(200), ny(300), 0.9f}});
  EXPECT_FALSE(b.joints[static_cast<size_t>(Joint::Nose)]);
  auto pose = toPoseResult(b, kW, kH);
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->keypoints.size(), 1u);
  EXPECT_EQ(pose->keypoints[0].name, "leftHip");
}

TEST(PixelRecords, NoKeptJointMeansNoPose) {
  BodyObservation b;
  for (int k = 0; k < kJointCount; ++k) b.joints[static_cast<size_t>(k)] = JointPoint{0.5, 0.5, k % 2 ? 0.3f : 0.1f};
  EXPECT_FALSE(toPoseResult(b, kW, kH));
  EXPECT_FALSE(toPoseResult(BodyObservation{}, kW, kH));

  FakeFaceDetector faces(std::vector<FaceObservation>{});
  FakePoseDetector poses(std::vector<BodyObservation>{b});
  auto [f, p] = detectFaceAndPose(faces, poses, ImageView{}, 640, 480);
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(p.empty());
}

TEST(PixelRecords, KeypointFractionsAreKept) {
  auto pose = toPoseResult(bodyWith({{Joint::Nose, 0.3333, 0.25, 0.9f}}), kW, kH);
  ASSERT_TRUE(pose);
  EXPECT_DOUBLE_EQ(pose->keypoints[0].x, 0.3333 * kW);
  EXPECT_DOUBLE_EQ(pose->keypoints[0].y, (1 - 0.25) * kH);
  EXPECT_NE(pose->keypoints[0].x, std::trunc(pose->keypoints[0].x));
}

TEST(PixelRecords, WidthAndHeightAreOnlyScaleFactors) {
  // The image the detectors saw is not looked at: the records scale to the
  // sizes given.
  FakeFaceDetector faces(std::vector<FaceObservation>{{0.5, 0.5, 0.25, 0.25, 0.9f}});
  FakePoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})});
  auto [f, p] = detectFaceAndPose(faces, poses, ImageView{}, 2000, 1000);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (FaceResult{1000, 250, 500, 250, 0.9f}));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].keypoints[0].x, 1000);
  EXPECT_EQ(p[0].keypoints[0].y, 500);
}

TEST(PixelRecords, FailedFaceRunGivesTwoEmptyListsWithoutRunningPoses) {
  FakeFaceDetector faces(std::nullopt);
  FakePoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})});
  auto [f, p] = detectFaceAndPose(faces, poses, ImageView{}, 640, 480);
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(poses.calls, 0);
}

TEST(PixelRecords, FailedPoseRunGivesTwoEmptyLists) {
  FakeFaceDetector faces(std::vector<FaceObservation>{{0.1, 0.1, 0.2, 0.2, 0.9f}});
  FakePoseDetector poses(std::nullopt);
  auto [f, p] = detectFaceAndPose(faces, poses, ImageView{}, 640, 480);
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(faces.calls, 1);
  EXPECT_EQ(poses.calls, 1);
}

TEST(PixelRecords, FailedFaceOnlyRunGivesEmptyList) {
  FakeFaceDetector faces(std::nullopt);
  EXPECT_TRUE(detectFaces(faces, ImageView{}, 640, 480).empty());
}

TEST(PixelRecords, FaceGuidedDetectorIsHandedTheFaces) {
  const std::vector<FaceObservation> found{{0.1, 0.2, 0.3, 0.4, 0.9f}, {0.5, 0.5, 0.1, 0.1, 0.7f}};
  FakeFaceDetector faces(found);
  FakeGuidedPoseDetector poses;
  detectFaceAndPose(faces, poses, ImageView{}, 640, 480);
  EXPECT_EQ(poses.plainCalls, 1);
  EXPECT_EQ(poses.guidedCalls, 1);
  ASSERT_EQ(poses.seenFaces.size(), 2u);
  EXPECT_EQ(poses.seenFaces[1].confidence, 0.7f);
}

TEST(PixelRecords, RunningAlongsideGivesTheSameRecords) {
  const std::vector<FaceObservation> found{{0.5, 0.5, 0.25, 0.25, 0.9f}};
  const std::vector<BodyObservation> bodies{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})};
  FakeFaceDetector faces1(found), faces2(found);
  FakeGuidedPoseDetector oneAfterTheOther(bodies, false), alongside(bodies, true);
  const auto a = detectFaceAndPose(faces1, oneAfterTheOther, ImageView{}, 2000, 1000);
  const auto b = detectFaceAndPose(faces2, alongside, ImageView{}, 2000, 1000);
  EXPECT_EQ(a, b);
  ASSERT_EQ(b.first.size(), 1u);
  ASSERT_EQ(b.second.size(), 1u);
  EXPECT_EQ(alongside.guidedCalls, 1);
}

TEST(PixelRecords, RunningAlongsideAFailedFaceRunGivesTwoEmptyLists) {
  FakeFaceDetector faces(std::nullopt);
  FakeGuidedPoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})}, true);
  auto [f, p] = detectFaceAndPose(faces, poses, ImageView{}, 640, 480);
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(poses.guidedCalls, 0);
}

TEST(PixelRecords, FailedLookAroundTheFacesGivesTwoEmptyLists) {
  FakeFaceDetector faces(std::vector<FaceObservation>{{0.5, 0.5, 0.25, 0.25, 0.9f}});
  FakeGuidedPoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})}, false,
                               /*addSucceeds=*/false);
  auto [f, p] = detectFaceAndPose(faces, poses, ImageView{}, 640, 480);
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(p.empty());
}

}  // namespace
}  // namespace facepose
