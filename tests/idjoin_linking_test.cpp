#include "linking.h"

#include <gtest/gtest.h>

#include <limits>

#include "idjoin_fixtures.h"

namespace idjoin {
namespace {

using namespace fixtures;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One face at (0, 0, 20, 20), centre (10, 10); one pose with its nose at the
// given point: linked or not, and the distance recorded.
TEST(Linking, ThresholdIsStrictAndCityBlock) {
  struct Case {
    double noseX, noseY;
    bool linked;
    double distance;
  } cases[] = {
      {40, 10, true, 30.0},    // 30 px to the right
      {40, 40, false, 60.0},   // straight-line 42.4, city-block 60
      {60, 10, false, 50.0},   // exactly 50 does not link
      {59.9, 10, true, 49.9},  // just below
      {10, 10, true, 0.0},
  };
  for (const auto& c : cases) {
    auto out = idJoin(faceTraced({{1, {face(7, 0, 0)}}}), poseJson({poseFrame(1, {poseWithNose(c.noseX, c.noseY)})}));
    const auto& person = out.frames.at(0).persons.at(0);
    EXPECT_EQ(person.trace_id.has_value(), c.linked) << c.noseX << "," << c.noseY;
    EXPECT_DOUBLE_EQ(person.match_distance, c.distance);
    if (c.linked) {
      EXPECT_EQ(*person.trace_id, 7);
    }
  }
}

TEST(Linking, EqualDistancesGoToTheEarlierFace) {
  // Centres (10, 10) and (30, 10); the nose at (20, 10) is 10 px from both.
  auto out = idJoin(faceTraced({{1, {face(1, 0, 0), face(2, 20, 0)}}}), poseJson({poseFrame(1, {poseWithNose(20, 10)})}));
  EXPECT_EQ(out.frames[0].persons[0].trace_id, 1);
}

TEST(Linking, TakenFacesAreNotOfferedAgainInTheFrame) {
  // Faces A (centre 10,10) and B (centre 110,10). Both poses are nearest to A.
  auto faces = faceTraced({{1, {face(1, 0, 0), face(2, 100, 0)}}, {2, {face(1, 0, 0)}}});
  auto out = idJoin(faces, poseJson({
                               poseFrame(1, {poseWithNose(12, 10), poseWithNose(11, 10), poseWithNose(80, 10)}),
                               poseFrame(2, {poseWithNose(12, 10), poseWithNose(11, 10)}),
                           }));
  const auto& p = out.frames[0].persons;
  EXPECT_EQ(p[0].trace_id, 1);
  EXPECT_EQ(p[0].match_distance, 2.0);
  EXPECT_FALSE(p[1].trace_id.has_value());  // only B is free: 99 px away
  EXPECT_EQ(p[1].match_distance, 99.0);
  EXPECT_EQ(p[2].trace_id, 2);  // B still free
  EXPECT_EQ(p[2].match_distance, 30.0);
  // Frame 2 has one face: the second pose finds every face taken.
  const auto& q = out.frames[1].persons;
  EXPECT_EQ(q[0].trace_id, 1);
  EXPECT_FALSE(q[1].trace_id.has_value());
  EXPECT_EQ(q[1].match_distance, kInf);
  EXPECT_EQ(out.stats.matched_poses, 3);
  EXPECT_EQ(out.stats.unmatched_poses, 2);
}

TEST(Linking, PosesWithoutNoseOrFacesAreUnlinkedAtInfinity) {
  auto out = idJoin(faceTraced({{1, {face(1, 0, 0)}}}),
                    poseJson({poseFrame(1, {poseWithoutNose()}), poseFrame(5, {poseWithNose(10, 10)})}));
  EXPECT_EQ(out.frames[0].persons[0].match_distance, kInf);
  EXPECT_FALSE(out.frames[0].persons[0].trace_id);
  EXPECT_EQ(out.frames[0].persons[0].bbox, (BBox{1, 2, 3, 4}));
  EXPECT_EQ(out.frames[1].persons[0].match_distance, kInf);  // no face frame 5
  EXPECT_EQ(out.stats.unmatched_poses, 2);
}

TEST(Linking, FrameNumbersMissingOrRepeated) {
  // Face frame 4 appears twice: only the later faces count. A pose frame
  // without a number pairs with face frame 0.
  auto faces = faceTraced({{4, {face(1, 0, 0)}}, {4, {face(2, 100, 0)}}, {0, {face(3, 0, 0)}}});
  auto out = idJoin(faces, poseJson({poseFrame(4, {poseWithNose(10, 10), poseWithNose(110, 10)}),
                                     poseFrame(std::nullopt, {poseWithNose(10, 10)})}));
  EXPECT_FALSE(out.frames[0].persons[0].trace_id);
  EXPECT_EQ(out.frames[0].persons[1].trace_id, 2);
  EXPECT_EQ(out.frames[1].frame_number, 0);
  EXPECT_EQ(out.frames[1].time_seconds, 0.0);
  EXPECT_EQ(out.frames[1].persons[0].trace_id, 3);
}

TEST(Linking, TraceMappingCountsPosesAndDistinctFrames) {
  auto faces = faceTraced({{7, {face(10, 0, 0)}}, {3, {face(10, 0, 0), face(2, 100, 0)}}});
  auto out = idJoin(faces, poseJson({poseFrame(7, {poseWithNose(10, 10)}), poseFrame(3, {poseWithNose(10, 10), poseWithNose(110, 10)}),
                                     poseFrame(7, {poseWithNose(10, 10)})}));
  ASSERT_EQ(out.trace_mapping.size(), 2u);
  const auto& t10 = out.trace_mapping.at("10");
  EXPECT_EQ(t10.trace_id, 10);
  EXPECT_EQ(t10.pose_count, 3);
  EXPECT_EQ(t10.frames, (std::vector<int64_t>{3, 7}));
  EXPECT_EQ(out.trace_mapping.at("2").frames, (std::vector<int64_t>{3}));
}

TEST(Linking, StatisticsOverLinkDistances) {
  struct Case {
    std::vector<double> offsets;  // nose x offsets from the face centre, one frame each
    double avg, median;
  } cases[] = {
      {{10, 20, 30, 40}, 25.0, 30.0},
      {{30, 10, 20}, 20.0, 20.0},
      {{40, 10}, 25.0, 40.0},
      {{12.5}, 12.5, 12.5},
      {{}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int64_t, std::vector<FaceTraced::FaceInFrame>>> faceFrames;
    std::vector<PoseJson::PoseFrame> poseFrames;
    int64_t n = 0;
    for (double offset : c.offsets) {
      faceFrames.push_back({n, {face(1, 0, 0)}});
      poseFrames.push_back(poseFrame(n, {poseWithNose(10 + offset, 10)}));
      ++n;
    }
    poseFrames.push_back(poseFrame(n, {}));  // a frame without poses
    auto out = idJoin(faceTraced(faceFrames), poseJson(poseFrames));
    EXPECT_EQ(out.stats.avg_distance, c.avg);
    EXPECT_EQ(out.stats.median_distance, c.median);
    EXPECT_EQ(out.stats.total_frames, n + 1);
    EXPECT_EQ(out.stats.frames_with_pose, n);
    EXPECT_EQ(out.stats.matched_poses, n);
  }
}

TEST(Linking, NoPosesAtAll) {
  auto out = idJoin(faceTraced({{1, {face(1, 0, 0)}}}), poseJson({poseFrame(1, {}), poseFrame(2, {})}));
  EXPECT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(out.stats, (VoviZazoriOutput::Stats{2, 0, 0, 0, 0.0, 0.0}));
  EXPECT_TRUE(out.trace_mapping.empty());
  EXPECT_EQ(out.status, "ok");
  EXPECT_EQ(out.frame_count, 100);
  EXPECT_EQ(out.fps, 29.97);
}

TEST(Linking, KeypointsAndPersonIndexCarriedOver) {
  auto pose = poseWithNose(10, 10);
  auto out = idJoin(faceTraced({}), poseJson({poseFrame(1, {poseWithoutNose(), pose})}));
  EXPECT_EQ(out.frames[0].persons[1].person_index, 1);
  EXPECT_EQ(out.frames[0].persons[1].keypoints, pose.keypoints);
}

}  // namespace
}  // namespace idjoin
