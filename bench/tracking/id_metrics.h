// Identity figures of a tracker against known truth, over the frames of a
// clip: which true person each tracked person was matched to in each frame.
//
//   IDF1       2 IDTP / (true person-frames + tracked person-frames), IDTP
//              the frames that agree under the best one-to-one mapping of
//              tracked ids to true people over the whole clip (Ristani et
//              al. 2016);
//   switches   a true person matched to another id than when last matched
//              (CLEAR MOT's identity switches);
//   ids per true person  the distinct ids a true person was matched to;
//   returns    a true person unseen for at least `returnGap` frames who is
//              matched again: right when the id is the one it had before;
//   links      a tracked id unseen for at least `returnGap` frames that is
//              seen again: right when it is matched to the same true person
//              on both sides of the gap.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "geometry.h"

namespace facepose::bench {

struct FrameIds {
  int64_t frame = 0;
  std::vector<int64_t> truth;                          // true people in view
  std::vector<int64_t> tracked;                        // tracked ids reported
  std::vector<std::pair<int64_t, int64_t>> matches;    // (true person, tracked id)
};

struct IdScores {
  int64_t truthFrames = 0, trackedFrames = 0, matchedFrames = 0, idtp = 0, switches = 0;
  double idf1 = 0;
  std::map<int64_t, int64_t> idsPerTruth;  // true person -> distinct ids matched
  int64_t returns = 0, returnsRight = 0, links = 0, linksRight = 0;
};

IdScores scoreIds(const std::vector<FrameIds>& frames, int64_t returnGap);

// One frame's matching: each true box to at most one tracked box, one to
// one, maximising the summed overlap; pairs under `leastIou` are not made.
// Returns (true index, tracked index) pairs.
std::vector<std::pair<size_t, size_t>> matchBoxes(const std::vector<Box>& truth, const std::vector<Box>& tracked,
                                                  double leastIou);

}  // namespace facepose::bench
