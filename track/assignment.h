// One-to-one pairing of this frame's detections with the tracks that could
// continue, as both trackers do it.
#pragma once

#include <vector>

namespace track {

// Pairs rows with columns one to one by the Hungarian method, maximising the
// summed score; only pairs scoring at least `least` count (non-negative
// scores up to about 1e12, resolved to millionths). Returns each row's
// column, or -1.
std::vector<int> assignBest(const std::vector<std::vector<double>>& score, double least);

}  // namespace track
