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

TEST(PoseGuidance, TwoScalesTellTheSamePersonFromNeighbours) {
  const BodyObservation fine = standing(200, 100, 400);
  struct Case {
    const char* what;
    BodyObservation other;
    bool same;
  };
  const Case cases[] = {
      {"joints a few pixels apart", standing(206, 104, 396), true},
      {"head and shoulders only",
       bodyWith({{Joint::Nose, 203, 98, 0.9f}, {Joint::LeftShoulder, 252, 152, 0.9f},
                 {Joint::RightShoulder, 148, 148, 0.9f}, {Joint::LeftEye, 215, 85, 0.9f}}),
       true},
      {"two joints, both close", bodyWith({{Joint::Nose, 205, 103, 0.9f}, {Joint::LeftEye, 210, 90, 0.9f}}), true},
      {"two joints, one far", bodyWith({{Joint::Nose, 205, 103, 0.9f}, {Joint::LeftHip, 300, 300, 0.9f}}), false},
      {"a neighbour beside", standing(320, 100, 400), false},
      {"a child in front, head at the chest", standing(200, 250, 200), false},
      {"one standing close behind, boxes overlapping", standing(240, 90, 400), false},
      {"nothing kept", BodyObservation{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameAcrossScales(fine, c.other), c.same) << c.what;
    EXPECT_EQ(sameAcrossScales(c.other, fine), c.same) << c.what;
  }
}

TEST(PoseGuidance, ASecondPassReplacesAddsOrGivesWay) {
  auto scored = [](BodyObservation b, float score) { return ScoredBody{std::move(b), score}; };
  // Two people of the first pass close together stay two, whatever the
  // second pass finds.
  std::vector<ScoredBody> first{scored(standing(200, 100, 400), 0.3f), scored(standing(250, 90, 400), 0.25f),
                                scored(standing(600, 100, 400), 0.5f)};
  const std::vector<ScoredBody> second{
      scored(standing(203, 102, 398), 0.6f),  // the first person, stronger: replaces it
      scored(standing(604, 100, 400), 0.4f),  // the third, weaker: gives way
      scored(standing(900, 100, 400), 0.1f),  // someone new: added
  };
  addSecondPass(first, second);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].score, 0.6f);
  EXPECT_EQ(first[0].body[Joint::Nose]->x, 203);
  EXPECT_EQ(first[1].score, 0.25f);
  EXPECT_EQ(first[2].score, 0.5f);
  EXPECT_EQ(first[2].body[Joint::Nose]->x, 600);
  EXPECT_EQ(first[3].body[Joint::Nose]->x, 900);

  // Adding only: the stronger pose of a person known gives way too.
  std::vector<ScoredBody> kept{scored(standing(200, 100, 400), 0.3f)};
  addSecondPass(kept, second, {}, /*replace=*/false);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].score, 0.3f);
  EXPECT_EQ(kept[1].body[Joint::Nose]->x, 604);
  EXPECT_EQ(kept[2].body[Joint::Nose]->x, 900);

  // A pose of the second pass that is the same as two people of the first
  // is taken for neither of them.
  std::vector<ScoredBody> pair{scored(standing(200, 100, 100), 0.3f), scored(standing(215, 100, 100), 0.3f)};
  ASSERT_TRUE(sameAcrossScales(pair[0].body, standing(207, 100, 120)));
  ASSERT_TRUE(sameAcrossScales(pair[1].body, standing(207, 100, 120)));
  addSecondPass(pair, {scored(standing(207, 100, 120), 0.9f)});
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].score, 0.3f);
  EXPECT_EQ(pair[1].score, 0.3f);

  // The same pose against two candidates of the first pass, which score
  // below what a person needs alone (kept for a face to confirm): it is one
  // person they are readings of, and it takes the surer one's place; with a
  // person among them, it is still taken for neither.
  std::vector<ScoredBody> candidates{scored(standing(200, 100, 100), 0.1f), scored(standing(215, 100, 100), 0.2f)};
  addSecondPass(candidates, {scored(standing(207, 100, 120), 0.36f)}, {}, /*replace=*/true, /*standsAlone=*/0.25f);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].score, 0.1f);
  EXPECT_EQ(candidates[1].score, 0.36f);
  // Only adding, the same; and a candidate replaced once is not again.
  std::vector<ScoredBody> adding{scored(standing(200, 100, 100), 0.1f), scored(standing(215, 100, 100), 0.2f)};
  addSecondPass(adding,
                {scored(standing(207, 100, 120), 0.36f), scored(standing(209, 100, 120), 0.35f)}, {},
                /*replace=*/false, /*standsAlone=*/0.25f);
  ASSERT_EQ(adding.size(), 2u);
  EXPECT_EQ(adding[0].score, 0.1f);
  EXPECT_EQ(adding[1].score, 0.36f);
  std::vector<ScoredBody> mixed{scored(standing(200, 100, 100), 0.1f), scored(standing(215, 100, 100), 0.3f)};
  addSecondPass(mixed, {scored(standing(207, 100, 120), 0.36f)}, {}, /*replace=*/true, /*standsAlone=*/0.25f);
  EXPECT_EQ(mixed[0].score, 0.1f);
  EXPECT_EQ(mixed[1].score, 0.3f);

  // A nose and a shoulder against a whole body, the shoulder elsewhere: two
  // people by their joints, one by the face both noses lie in.
  const BodyObservation headAndArm = bodyWith({{Joint::Nose, 208, 104, 0.9f}, {Joint::LeftShoulder, 330, 200, 0.9f}});
  ASSERT_FALSE(sameAcrossScales(headAndArm, standing(200, 100, 400)));
  std::vector<ScoredBody> one{scored(standing(200, 100, 400), 0.3f)};
  addSecondPass(one, {scored(headAndArm, 0.2f)}, {Box{180, 70, 50, 60}});
  EXPECT_EQ(one.size(), 1u);
  addSecondPass(one, {scored(headAndArm, 0.2f)});
  EXPECT_EQ(one.size(), 2u);
}

TEST(PoseGuidance, ASurePersonIsBetterThanAnUnsureOne) {
  // An unsure person (no joint the detector is sure of) gives way to a sure
  // one of the second pass even when only adding, whatever their scores; an
  // unsure one of the second pass replaces no sure one.
  auto person = [](float x, float score, bool unsure) { return ScoredBody{standing(x, 100, 400), score, unsure}; };
  const struct {
    const char* what;
    ScoredBody first, second;
    bool replace;
    float kept;  // the score of the one kept
  } cases[] = {
      {"unsure first, sure second, adding only", person(200, 0.5f, true), person(203, 0.3f, false), false, 0.3f},
      {"unsure first, sure second, replacing", person(200, 0.5f, true), person(203, 0.3f, false), true, 0.3f},
      {"sure first, unsure stronger second", person(200, 0.3f, false), person(203, 0.6f, true), true, 0.3f},
      {"both unsure, adding only: the stronger", person(200, 0.3f, true), person(203, 0.6f, true), false, 0.6f},
      {"both sure, adding only: the first", person(200, 0.3f, false), person(203, 0.6f, false), false, 0.3f},
  };
  for (const auto& c : cases) {
    std::vector<ScoredBody> found{c.first};
    addSecondPass(found, {c.second}, {}, c.replace);
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].score, c.kept) << c.what;
  }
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
