// The frames of a results file that most deserve a look, and why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "results_file.h"

namespace annotate {

struct GalleryPick {
  size_t index = 0;    // into Results::frames
  std::string reason;  // every reason the frame has, most telling first
};

// A far pair: a face more than this from its pose's nose (city-block px).
inline constexpr double kFarPair = 50.0;

// Up to `count` frames, in frame order. The kinds of trouble, in this order:
// faces without a pose, poses without a face, pairs far apart (over
// kFarPair), and counts of faces or poses that change from the frame before.
// Each kind first gets its fair share of the places (its worst frames:
// the most lone faces, the farthest pair, the largest change), then places
// left go to the kinds in that order. A frame without trouble is never
// picked. For regionscan results: faces without a region pose, and changes.
std::vector<GalleryPick> pickGalleryFrames(const Results& results, size_t count);

}  // namespace annotate
