// The identity figures the tracking benchmark reports, on small hand-made
// clips whose figures are known.
#include <gtest/gtest.h>

#include "id_metrics.h"

namespace facepose::bench {
namespace {

// Frames where every true person in view is matched: `ids[i]` the id
// matched to true person i, 0 for out of view.
std::vector<FrameIds> clip(const std::vector<std::vector<int64_t>>& ids) {
  std::vector<FrameIds> out;
  for (size_t f = 0; f < ids.size(); ++f) {
    FrameIds frame;
    frame.frame = static_cast<int64_t>(f);
    for (size_t t = 0; t < ids[f].size(); ++t) {
      if (ids[f][t] == 0) continue;
      frame.truth.push_back(static_cast<int64_t>(t) + 1);
      frame.tracked.push_back(ids[f][t]);
      frame.matches.emplace_back(static_cast<int64_t>(t) + 1, ids[f][t]);
    }
    out.push_back(frame);
  }
  return out;
}

TEST(IdMetrics, PerfectSwappedAndFragmentedClips) {
  const IdScores perfect = scoreIds(clip({{1, 2}, {1, 2}, {1, 2}, {1, 2}}), 10);
  EXPECT_DOUBLE_EQ(perfect.idf1, 1.0);
  EXPECT_EQ(perfect.switches, 0);

  // The two ids swap half-way: each id agrees with one person for 2 of 4 frames.
  const IdScores swapped = scoreIds(clip({{1, 2}, {1, 2}, {2, 1}, {2, 1}}), 10);
  EXPECT_DOUBLE_EQ(swapped.idf1, 0.5);
  EXPECT_EQ(swapped.switches, 2);

  // One person in three pieces: the best piece is 2 of 4 frames.
  const IdScores pieces = scoreIds(clip({{1}, {1}, {2}, {3}}), 10);
  EXPECT_DOUBLE_EQ(pieces.idf1, 0.5);
  EXPECT_EQ(pieces.idsPerTruth.at(1), 3);
}

TEST(IdMetrics, MissesAndFalsePeopleLowerIdf1) {
  std::vector<FrameIds> frames = clip({{1}, {1}});
  frames[1].matches.clear();  // missed: in view, not matched
  frames[1].tracked = {5};    // and a tracked person where nobody is
  const IdScores s = scoreIds(frames, 10);
  EXPECT_EQ(s.truthFrames, 2);
  EXPECT_EQ(s.trackedFrames, 2);
  EXPECT_EQ(s.idtp, 1);
  EXPECT_DOUBLE_EQ(s.idf1, 0.5);
}

TEST(IdMetrics, ReturnsAndLinks) {
  // Person 1 leaves for 5 frames and comes back with its id; person 2 leaves
  // and comes back with a new id (9); id 7 is never seen again.
  std::vector<std::vector<int64_t>> ids = {{1, 7}, {1, 7}};
  for (int i = 0; i < 5; ++i) ids.push_back({0, 0});
  ids.push_back({1, 9});
  ids.push_back({1, 9});
  IdScores s = scoreIds(clip(ids), 3);
  EXPECT_EQ(s.returns, 2);
  EXPECT_EQ(s.returnsRight, 1);
  EXPECT_EQ(s.links, 1);  // id 1 came back; 9 is new
  EXPECT_EQ(s.linksRight, 1);

  // A wrong link: id 1 comes back on person 2.
  s = scoreIds(clip({{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}}), 2);
  EXPECT_EQ(s.links, 1);
  EXPECT_EQ(s.linksRight, 0);
  // Gaps shorter than the return gap are neither.
  s = scoreIds(clip({{1}, {0}, {1}}), 2);
  EXPECT_EQ(s.returns, 0);
  EXPECT_EQ(s.links, 0);
}

TEST(IdMetrics, BoxesAreMatchedOneToOneByOverlap) {
  const std::vector<Box> truth = {{0, 0, 10, 10}, {20, 0, 10, 10}};
  const std::vector<Box> tracked = {{21, 0, 10, 10}, {1, 0, 10, 10}, {100, 100, 5, 5}};
  EXPECT_EQ(matchBoxes(truth, tracked, 0.5), (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 0}}));
  EXPECT_TRUE(matchBoxes(truth, {{5, 5, 10, 10}}, 0.5).empty());
}

}  // namespace
}  // namespace facepose::bench
