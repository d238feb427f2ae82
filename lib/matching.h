// The rules that run and idjoin share for pairing faces with poses: greedy
// nearest-first matching within one frame, and the mean and median of the
// distances of the pairs made. Who chooses (run: faces; idjoin: poses) and
// the limit (run: 500 px; idjoin: 50 px) are the callers' parameters.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "records.h"

namespace facepose {

// One chooser's outcome in greedyNearestFirst.
struct GreedyPick {
  std::optional<size_t> candidate;  // the candidate taken, if any
  // The distance to the nearest candidate still free when this chooser's
  // turn came, taken or not; +infinity when there was none.
  double nearest = std::numeric_limits<double>::infinity();
};

// Each chooser in turn (0, 1, ...) looks at the candidates not yet taken and
// takes the nearest when its distance is strictly below `limit`; a chooser
// that takes nothing leaves every candidate free for those after it.
// distance(chooser, candidate) is a std::optional<double>: std::nullopt when
// the two cannot be paired at all (a pose without a nose). Of two candidates
// at the same distance the earlier one is nearer.
template <typename Distance>
std::vector<GreedyPick> greedyNearestFirst(size_t choosers, size_t candidates, double limit, Distance&& distance) {
  std::vector<GreedyPick> picks(choosers);
  std::vector<char> taken(candidates, 0);
  for (size_t c = 0; c < choosers; ++c) {
    GreedyPick& pick = picks[c];
    std::optional<size_t> best;
    for (size_t k = 0; k < candidates; ++k) {
      if (taken[k]) continue;
      const std::optional<double> d = distance(c, k);
      if (d && *d < pick.nearest) {
        pick.nearest = *d;
        best = k;
      }
    }
    if (best && pick.nearest < limit) {
      pick.candidate = best;
      taken[*best] = 1;
    }
  }
  return picks;
}

struct MeanAndMedian {
  double mean = 0;
  double median = 0;
};

// Over the values sorted ascending: the mean adds them from the smallest up,
// starting at 0.0; the median is the value at position n / 2, the upper of
// the two middle values for an even n. Both 0.0 when there are none.
MeanAndMedian meanAndMedian(std::vector<double> values);

// run's rule for one frame: faces in list order each take the nearest free
// pose that has a nose, when it is nearer than kFaceToPoseLimit (city-block
// px from the face centre). The pairs in matching order.
inline constexpr double kFaceToPoseLimit = 500.0;
struct FacePosePair {
  size_t face = 0;
  size_t pose = 0;
  double distance = 0;
};
std::vector<FacePosePair> matchFacesInFrame(const FrameResult& frame);
// The same over lists held elsewhere (track's traced faces and its poses).
std::vector<FacePosePair> matchFacesToPoses(const std::vector<FaceResult>& faces, const std::vector<PoseResult>& poses);

}  // namespace facepose
