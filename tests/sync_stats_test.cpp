#include "sync_stats.h"

#include <gtest/gtest.h>

#include "run_fixtures.h"

namespace run {
namespace {

using namespace fixtures;

TEST(SyncStats, NoFrames) {
  auto stats = computeSyncSummary({});
  EXPECT_EQ(stats.summary, Summary{});
  EXPECT_TRUE(stats.allDistances.empty());
}

TEST(SyncStats, FrameCountsAndRates) {
  // Four face frames, three of them with a pose; one pose-only frame; one empty.
  std::vector<FrameResult> frames = {
      frame(0, {faceAt(100, 100)}, {poseWithNose(100, 100)}),
      frame(1, {faceAt(100, 100)}, {poseWithoutNose()}),  // counts as a frame with a pose
      frame(2, {faceAt(100, 100)}, {poseWithNose(700, 100)}),
      frame(3, {faceAt(100, 100)}, {}),
      frame(5, {}, {poseWithNose(1, 1)}),
      frame(6, {}, {}),
  };
  auto s = computeSyncSummary(frames).summary;
  EXPECT_EQ(s.totalFrames, 6);
  EXPECT_EQ(s.framesWithFace, 4);
  EXPECT_EQ(s.framesWithPose, 4);
  EXPECT_EQ(s.framesWithBoth, 3);
  EXPECT_EQ(s.syncRate, 0.75);
  EXPECT_EQ(s.poseRecall, 0.75);
  EXPECT_EQ(s.distanceCount, 1);  // no nose, and 600 px away: no match
}

TEST(SyncStats, FacesWithoutPosesOrPosesWithoutFaces) {
  auto facesOnly = computeSyncSummary({frame(0, {faceAt(1, 1)}, {}), frame(1, {faceAt(1, 1)}, {})}).summary;
  EXPECT_EQ(facesOnly.framesWithFace, 2);
  EXPECT_EQ(facesOnly.framesWithBoth, 0);
  EXPECT_EQ(facesOnly.syncRate, 0.0);
  EXPECT_EQ(facesOnly.distanceCount, 0);
  auto posesOnly = computeSyncSummary({frame(0, {}, {poseWithNose(1, 1)})}).summary;
  EXPECT_EQ(posesOnly.framesWithPose, 1);
  EXPECT_EQ(posesOnly.syncRate, 0.0);
  EXPECT_EQ(posesOnly.poseRecall, 0.0);
}

// Matching within one frame: which distances come out, in which order.
TEST(SyncStats, GreedyMatching) {
  struct Case {
    const char* name;
    std::vector<FaceResult> faces;
    std::vector<PoseResult> poses;
    std::vector<double> distances;
  } cases[] = {
      // A first takes the only pose although B is nearer.
      {"earlier_face_chooses_first", {faceAt(100, 100), faceAt(190, 100)}, {poseWithNose(180, 100)}, {80}},
      // Equal distances: the earlier pose; the later stays free for the next face.
      {"tie_goes_to_earlier_pose", {faceAt(100, 100), faceAt(100, 100)}, {poseWithNose(110, 100), poseWithNose(90, 100)}, {10, 10}},
      {"limit_is_strict", {faceAt(0, 0)}, {poseWithNose(250, 250)}, {}},
      {"just_below_limit", {faceAt(0, 0)}, {poseWithNose(250, 249.9)}, {499.9}},
      // An unmatched face takes nothing: the pose stays free for a later face.
      {"unmatched_face_takes_nothing", {faceAt(0, 0), faceAt(600, 0)}, {poseWithNose(600, 10)}, {10}},
      {"pose_without_nose_never_matches", {faceAt(0, 0)}, {poseWithoutNose(), poseWithNose(3, 4)}, {7}},
      {"each_pose_once", {faceAt(0, 0), faceAt(0, 0)}, {poseWithNose(3, 4)}, {7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchFacesToPoses({frame(0, c.faces, c.poses)}), c.distances) << c.name;
  }
  // Taken poses are not carried over to the next frame.
  EXPECT_EQ(matchFacesToPoses({frame(0, {faceAt(0, 0)}, {poseWithNose(1, 0)}), frame(1, {faceAt(0, 0)}, {poseWithNose(2, 0)})}),
            (std::vector<double>{1, 2}));
}

TEST(SyncStats, MeanMedianAndDistribution) {
  struct Case {
    std::vector<double> distances;
    double mean, median;
    int64_t under[5];
  } cases[] = {
      {{10, 20, 30, 40}, 25.0, 30.0, {4, 4, 4, 4, 4}},
      {{12.5}, 12.5, 12.5, {1, 1, 1, 1, 1}},
      {{40, 10}, 25.0, 40.0, {2, 2, 2, 2, 2}},
      {{50.0}, 50.0, 50.0, {0, 1, 1, 1, 1}},
      {{10, 60, 120, 180, 250}, 124.0, 120.0, {1, 2, 3, 4, 5}},
      {{300, 499.9}, 399.95, 499.9, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<FrameResult> frames;
    for (double d : c.distances) frames.push_back(frame(0, {faceAt(0, 0)}, {poseWithNose(d, 0)}));
    auto stats = computeSyncSummary(frames);
    const Summary& s = stats.summary;
    EXPECT_EQ(stats.allDistances, c.distances);
    EXPECT_DOUBLE_EQ(s.avgDistance, c.mean);
    EXPECT_EQ(s.medianDistance, c.median);
    EXPECT_EQ(s.distanceCount, static_cast<int64_t>(c.distances.size()));
    EXPECT_EQ((std::vector<int64_t>{s.under50, s.under100, s.under150, s.under200, s.under300}),
              (std::vector<int64_t>(c.under, c.under + 5)));
  }
}

TEST(SyncStats, FaceCentreUsesIntegerHalving) {
  // x = 10, w = 5, y = 20, h = 7: centre (12, 23).
  FaceResult face{10, 20, 5, 7, 1.0f};
  EXPECT_EQ(matchFacesToPoses({frame(0, {face}, {poseWithNose(12, 23)})}), (std::vector<double>{0}));
}

TEST(SyncStats, Pct) {
  struct Case {
    int64_t part, total;
    const char* text;
  } cases[] = {{1, 3, "33.3%"}, {2, 3, "66.7%"}, {5, 5, "100.0%"}, {3, 0, "0.0%"}, {0, 0, "0.0%"}, {7, -1, "0.0%"}, {4, 10, "40.0%"}};
  for (const auto& c : cases) EXPECT_EQ(pct(c.part, c.total), c.text);
}

}  // namespace
}  // namespace run
