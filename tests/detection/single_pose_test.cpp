// The single-person network's decoding and the crop each body is refined in.
#include "single_pose.h"

#include <gtest/gtest.h>

#include <vector>

namespace facepose {
namespace {

namespace sp = singlepose;

constexpr size_t kPlane = static_cast<size_t>(sp::kCells) * sp::kCells;

size_t at(int y, int x) { return static_cast<size_t>(y) * sp::kCells + x; }

TEST(SinglePose, DecodeFavoursTheMiddleAndTheRegressedJoint) {
  std::vector<float> center(kPlane, 0), heat(kPlane * kJointCount, 0), regress(kPlane * 2 * kJointCount, 0),
      offset(kPlane * 2 * kJointCount, 0);
  // A stronger centre off to the side loses to a weaker one in the middle:
  // 0.9 / (14.4 + 1.8) against 0.5 / 1.8.
  center[at(40, 20)] = 0.9f;
  center[at(32, 32)] = 0.5f;
  // Joint 5 (left shoulder): the centre regresses to (35, 30); the heat
  // there beats a stronger peak far away; the offset moves it within the cell.
  const size_t k = 5;
  regress[(2 * k) * kPlane + at(32, 32)] = 3;
  regress[(2 * k + 1) * kPlane + at(32, 32)] = -2;
  heat[k * kPlane + at(35, 31)] = 0.6f;
  heat[k * kPlane + at(10, 10)] = 0.9f;
  offset[(2 * k) * kPlane + at(35, 31)] = 0.25f;
  offset[(2 * k + 1) * kPlane + at(35, 31)] = -0.5f;
  const auto joints = sp::decode(sp::Heads{center.data(), heat.data(), regress.data(), offset.data()});
  EXPECT_FLOAT_EQ(joints[k].y, 35.25f * 4);
  EXPECT_FLOAT_EQ(joints[k].x, 30.5f * 4);
  EXPECT_FLOAT_EQ(joints[k].score, 0.6f);
  // A joint with no heat anywhere sits at the first cell with score 0.
  EXPECT_FLOAT_EQ(joints[0].score, 0);
}

BodyObservation body(std::vector<std::pair<Joint, Point>> joints, float confidence = 0.5f) {
  BodyObservation b;
  for (const auto& [j, p] : joints) b.joints[jointIndex(j)] = JointPoint{p.x, p.y, confidence};
  return b;
}

TEST(SinglePose, CropAroundTheBody) {
  const struct {
    const char* what;
    std::vector<std::pair<Joint, Point>> joints;
    Box crop;
  } cases[] = {
      {"the joints' extent, 1.25 times its longer side, square",
       {{Joint::Nose, {100, 100}}, {Joint::LeftAnkle, {140, 200}}},
       Box{57.5, 87.5, 125, 125}},
      {"a short extent with a known torso: four times the torso's length",
       {{Joint::LeftShoulder, {110, 100}},
        {Joint::RightShoulder, {130, 100}},
        {Joint::LeftHip, {110, 130}},
        {Joint::RightHip, {130, 130}}},
       Box{60, 55, 120, 120}},
      {"seen to the chest, no hips: six head spans (the eyes 20 px apart), the head near the top, the rest of "
       "the body below it in the crop",
       {{Joint::LeftEye, {100, 100}}, {Joint::RightEye, {120, 100}}, {Joint::Nose, {110, 110}},
        {Joint::LeftShoulder, {90, 130}}},
       Box{50, 81, 120, 120}},
      {"a hand raised high above the head stays in the crop: the square about the same centre grows to hold it",
       {{Joint::LeftEye, {100, 100}}, {Joint::RightEye, {120, 100}}, {Joint::Nose, {110, 110}},
        {Joint::LeftWrist, {110, 30}}},
       Box{-1, 30, 222, 222}},
      {"a body without hips whose joints already reach wider keeps its extent",
       {{Joint::LeftEye, {100, 100}}, {Joint::RightEye, {104, 100}}, {Joint::LeftWrist, {60, 180}},
        {Joint::RightWrist, {140, 180}}},
       Box{50, 90, 100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(sp::cropFor(body(c.joints), 0.2f), c.crop) << c.what;
  // No joint confident enough: nothing to refine.
  EXPECT_EQ(sp::cropFor(body({{Joint::Nose, {100, 100}}}, 0.1f), 0.2f).area(), 0);
}

}  // namespace
}  // namespace facepose
