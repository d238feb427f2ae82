#include "pose_guidance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_detectors.h"

namespace facepose::guidance {
namespace {

using testing::bodyWith;

TEST(PoseGuidance, CropFramesHeadAndShoulders) {
  Box c = cropAround(Box{100, 200, 40, 40});
  EXPECT_DOUBLE_EQ(c.x, 120 - 80);
  EXPECT_DOUBLE_EQ(c.y, 200 - 30);
  EXPECT_DOUBLE_EQ(c.w, 160);
  EXPECT_DOUBLE_EQ(c.h, 190);
}

TEST(PoseGuidance, NoseMustBeKeptAndInside) {
  const Box face{100, 100, 50, 50};
  auto noseAt = [](double px, double py, float conf) { return bodyWith({{Joint::Nose, px, py, conf}}); };
  EXPECT_TRUE(noseInside(noseAt(120, 130, 0.9f), face));
  EXPECT_TRUE(noseInside(noseAt(100, 150, 0.9f), face));  // edges count
  EXPECT_FALSE(noseInside(noseAt(160, 130, 0.9f), face));
  EXPECT_FALSE(noseInside(noseAt(120, 130, 0.3f), face));  // not kept
  EXPECT_FALSE(noseInside(BodyObservation{}, face));
}

TEST(PoseGuidance, SamePersonNeedsMostSharedJointsClose) {
  auto body = [](double dx) {
    return bodyWith({{Joint::Nose, 100 + dx, 256, 0.9f},
                     {Joint::LeftShoulder, 120 + dx, 300, 0.9f},
                     {Joint::RightShoulder, 80 + dx, 300, 0.9f},
                     {Joint::LeftHip, 110 + dx, 400, 0.2f}});
  };
  EXPECT_TRUE(samePerson(body(0), body(5), 10));
  EXPECT_FALSE(samePerson(body(0), body(50), 10));
  // Fewer than three joints kept in both: not enough to tell.
  BodyObservation two = bodyWith({{Joint::Nose, 100, 256, 0.9f}, {Joint::LeftEye, 105, 250, 0.9f}});
  EXPECT_FALSE(samePerson(two, two, 10));
}

// A standing person seen whole: head at (x, top), `height` px to the ankles.
BodyObservation standing(double x, double top, double height, float conf = 0.9f) {
  const double u = height / 8;
  return bodyWith({{Joint::Nose, x, top, conf},
                   {Joint::LeftEye, x + u / 4, top - u / 4, conf},
                   {Joint::RightEye, x - u / 4, top - u / 4, conf},
                   {Joint::LeftShoulder, x + u, top + u, conf},
                   {Joint::RightShoulder, x - u, top + u, conf},
                   {Joint::LeftHip, x + u / 2, top + 4 * u, conf},
                   {Joint::RightHip, x - u / 2, top + 4 * u, conf},
                   {Joint::LeftAnkle, x + u / 2, top + 7.5 * u, conf},
                   {Joint::RightAnkle, x - u / 2, top + 7.5 * u, conf}});
}

TEST(PoseGuidance, TwoScalesKeepEachPersonOnceWithTheStrongerPose) {
  // The same person from two passes (joints a few pixels apart, or only the
  // head and shoulders in one), two people side by side, and a person
  // standing in front of a taller one behind.
  const BodyObservation fine = standing(200, 100, 400);
  const BodyObservation coarse = standing(206, 104, 396);
  const BodyObservation upperOnly =
      bodyWith({{Joint::Nose, 203, 98, 0.9f}, {Joint::LeftShoulder, 252, 152, 0.9f},
                {Joint::RightShoulder, 148, 148, 0.9f}, {Joint::LeftEye, 215, 85, 0.9f}});
  const BodyObservation neighbour = standing(320, 100, 400);
  EXPECT_TRUE(sameAcrossScales(fine, coarse));
  EXPECT_TRUE(sameAcrossScales(fine, upperOnly));
  EXPECT_FALSE(sameAcrossScales(fine, neighbour));
  EXPECT_FALSE(sameAcrossScales(fine, standing(200, 250, 200)));  // a child in front, head at the chest
  EXPECT_FALSE(sameAcrossScales(fine, BodyObservation{}));

  std::vector<BodyObservation> people{fine, neighbour, coarse, upperOnly};
  std::vector<float> scores{0.3f, 0.5f, 0.6f, 0.2f};
  keepDistinct(people, scores);
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(scores, (std::vector<float>{0.6f, 0.5f}));
  EXPECT_EQ(people[0][Joint::Nose]->x, 206);  // the stronger pose of the person
  EXPECT_EQ(people[1][Joint::Nose]->x, 320);
}

// Faces in a row, 40 px wide, `gap` px apart, on a 1280x720 image.
std::vector<Box> row(int count, double gap, double top = 300) {
  std::vector<Box> faces;
  for (int i = 0; i < count; ++i) faces.push_back(Box{100 + i * (40 + gap), top, 40, 40});
  return faces;
}

std::vector<size_t> facesOf(const CropWave& wave) {
  std::vector<size_t> out;
  for (const CropWave::Crop& c : wave.crops) out.push_back(c.face);
  return out;
}

TEST(PoseGuidance, CropWavesKeepTheirFacesOutOfEachOthersViews) {
  struct Case {
    const char* what;
    std::vector<Box> faces;
    std::vector<size_t> pending;
    size_t room;
    std::vector<size_t> wave;
    std::vector<size_t> later;
  } cases[] = {
      // A crop is four face widths wide: neighbours 20 px apart are in view.
      {"close neighbours wait", row(4, 20), {0, 1, 2, 3}, 8, {0, 2}, {1, 3}},
      {"far apart all at once", row(4, 200), {0, 1, 2, 3}, 8, {0, 1, 2, 3}, {}},
      {"room is the batch", row(4, 200), {0, 1, 2, 3}, 3, {0, 1, 2}, {3}},
      {"order is the caller's", row(4, 20), {3, 2, 1, 0}, 8, {3, 1}, {2, 0}},
      {"nothing pending", row(2, 200), {}, 8, {}, {}},
  };
  for (const Case& c : cases) {
    const CropWave wave = planCropWave(c.faces, c.pending, c.room, 1280, 720);
    EXPECT_EQ(facesOf(wave), c.wave) << c.what;
    EXPECT_EQ(wave.later, c.later) << c.what;
  }
}

TEST(PoseGuidance, CropRegionsAreWholePixelsInsideTheImage) {
  // A face at the top-left corner: its view reaches outside, its region is
  // cut at the image edge, the view kept whole (it sets the scale).
  const std::vector<Box> faces{{10.5, 5.25, 40, 40}, {1300, 800, 40, 40}};
  const CropWave wave = planCropWave(faces, {0, 1}, 8, 1280, 720);
  ASSERT_EQ(wave.crops.size(), 1u) << "a face whose view lies outside the image is dropped";
  EXPECT_TRUE(wave.later.empty());
  const CropWave::Crop& c = wave.crops[0];
  EXPECT_EQ(c.view, cropAround(faces[0]));
  EXPECT_EQ(c.region, (Box{0, 0, std::floor(c.view.x) + 160, std::floor(c.view.y) + 190}));
}

}  // namespace
}  // namespace facepose::guidance
