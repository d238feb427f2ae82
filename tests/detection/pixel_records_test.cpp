#include "detection/pixel_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_detectors.h"

namespace facepose {
namespace {

using testing::bodyWith;
using testing::FakeFaceDetector;
using testing::FakePoseDetector;
using testing::imageOfSize;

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
  auto out = detectFaces(faces, imageOfSize(100, 100));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].confidence, 0.01f);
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
  auto found = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->faces.empty());
  EXPECT_TRUE(found->poses.empty());
}

TEST(PixelRecords, KeypointFractionsAreKept) {
  auto pose = toPoseResult(bodyWith({{Joint::Nose, 0.3333, 0.25, 0.9f}}), kW, kH);
  ASSERT_TRUE(pose);
  EXPECT_DOUBLE_EQ(pose->keypoints[0].x, 0.3333 * kW);
  EXPECT_DOUBLE_EQ(pose->keypoints[0].y, (1 - 0.25) * kH);
  EXPECT_NE(pose->keypoints[0].x, std::trunc(pose->keypoints[0].x));
}

TEST(PixelRecords, ScaledByTheAnalysedImagesOwnSize) {
  // A stream may change its size part-way: each frame's records are in that
  // frame's own pixels.
  FakeFaceDetector faces(std::vector<FaceObservation>{{0.5, 0.5, 0.25, 0.25, 0.9f}});
  FakePoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})});
  for (auto [w, h] : {std::pair{2000, 1000}, std::pair{640, 480}}) {
    auto found = detectFaceAndPose(faces, poses, imageOfSize(w, h));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->faces.size(), 1u);
    EXPECT_EQ(found->faces[0], (FaceResult{w / 2, h / 4, w / 4, h / 4, 0.9f}));
    ASSERT_EQ(found->poses.size(), 1u);
    EXPECT_EQ(found->poses[0].keypoints[0].x, w / 2);
    EXPECT_EQ(found->poses[0].keypoints[0].y, h / 2);
    auto only = detectFaces(faces, imageOfSize(w, h));
    ASSERT_TRUE(only);
    EXPECT_EQ(*only, found->faces);
  }
}

TEST(PixelRecords, FaceGuidedLookIsHandedTheFacesAndItsBodiesKept) {
  const std::vector<FaceObservation> found{{0.1, 0.2, 0.3, 0.4, 0.9f}, {0.5, 0.5, 0.1, 0.1, 0.7f}};
  FakeFaceDetector faces(found);
  FakePoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 0.15, 0.4, 0.9f}})},
                         {bodyWith({{Joint::Nose, 0.55, 0.55, 0.8f}})});
  auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
  ASSERT_TRUE(result);
  EXPECT_EQ(poses.calls, 1);
  EXPECT_EQ(poses.guidedCalls, 1);
  ASSERT_EQ(poses.seenFaces.size(), 2u);
  EXPECT_EQ(poses.seenFaces[1].confidence, 0.7f);
  ASSERT_EQ(result->poses.size(), 2u);
  EXPECT_EQ(result->poses[1].keypoints[0].confidence, 0.8f);
}

TEST(PixelRecords, AFailedRunIsAnErrorNotAnEmptyFrame) {
  const std::vector<FaceObservation> oneFace{{0.1, 0.1, 0.2, 0.2, 0.9f}};
  const std::vector<BodyObservation> oneBody{bodyWith({{Joint::Nose, 0.5, 0.5, 0.9f}})};
  struct Case {
    const char* what;
    Expected<std::vector<FaceObservation>> faces;
    Expected<std::vector<BodyObservation>> bodies;
    int poseCalls;
  } cases[] = {
      {"faces fail", Error{"face net"}, oneBody, 0},  // poses are not run at all
      {"bodies fail", oneFace, Error{"pose net"}, 1},
  };
  for (Case& c : cases) {
    FakeFaceDetector faces(c.faces);
    FakePoseDetector poses(c.bodies);
    auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
    ASSERT_FALSE(result) << c.what;
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(poses.calls, c.poseCalls) << c.what;
  }
  FakeFaceDetector failing(Error{"face net"});
  auto only = detectFaces(failing, imageOfSize(640, 480));
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().message, "face net");
}

}  // namespace
}  // namespace facepose
