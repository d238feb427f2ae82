#include "pose_guidance.h"

#include <gtest/gtest.h>

#include "fake_detectors.h"

namespace facepose::guidance {
namespace {

using testing::bodyWith;

constexpr double kW = 1024;
constexpr double kH = 512;

TEST(PoseGuidance, FacePixelsFlipTheVerticalAxis) {
  PixelBox b = facePixels(FaceObservation{0.25, 0.5, 0.125, 0.25, 0.9f}, kW, kH);
  EXPECT_DOUBLE_EQ(b.left, 256);
  EXPECT_DOUBLE_EQ(b.top, 128);
  EXPECT_DOUBLE_EQ(b.width, 128);
  EXPECT_DOUBLE_EQ(b.height, 128);
}

TEST(PoseGuidance, CropFramesHeadAndShoulders) {
  PixelBox c = cropAround(PixelBox{100, 200, 40, 40});
  EXPECT_DOUBLE_EQ(c.left, 120 - 80);
  EXPECT_DOUBLE_EQ(c.top, 200 - 30);
  EXPECT_DOUBLE_EQ(c.width, 160);
  EXPECT_DOUBLE_EQ(c.height, 190);
}

TEST(PoseGuidance, NoseMustBeKeptAndInside) {
  const PixelBox face{100, 100, 50, 50};
  auto noseAt = [](double px, double py, float conf) {
    return bodyWith({{Joint::Nose, px / kW, 1 - py / kH, conf}});
  };
  EXPECT_TRUE(noseInside(noseAt(120, 130, 0.9f), face, kW, kH));
  EXPECT_TRUE(noseInside(noseAt(100, 150, 0.9f), face, kW, kH));  // edges count
  EXPECT_FALSE(noseInside(noseAt(160, 130, 0.9f), face, kW, kH));
  EXPECT_FALSE(noseInside(noseAt(120, 130, 0.3f), face, kW, kH));  // not kept
  EXPECT_FALSE(noseInside(BodyObservation{}, face, kW, kH));
}

TEST(PoseGuidance, SamePersonNeedsMostSharedJointsClose) {
  auto body = [](double dx) {
    return bodyWith({{Joint::Nose, (100 + dx) / kW, 0.5, 0.9f},
                     {Joint::LeftShoulder, (120 + dx) / kW, 0.4, 0.9f},
                     {Joint::RightShoulder, (80 + dx) / kW, 0.4, 0.9f},
                     {Joint::LeftHip, (110 + dx) / kW, 0.2, 0.2f}});
  };
  EXPECT_TRUE(samePerson(body(0), body(5), kW, kH, 10));
  EXPECT_FALSE(samePerson(body(0), body(50), kW, kH, 10));
  // Fewer than three joints kept in both: not enough to tell.
  BodyObservation two = bodyWith({{Joint::Nose, 100 / kW, 0.5, 0.9f}, {Joint::LeftEye, 105 / kW, 0.52, 0.9f}});
  EXPECT_FALSE(samePerson(two, two, kW, kH, 10));
}

}  // namespace
}  // namespace facepose::guidance
