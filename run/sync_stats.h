// Face-to-pose matching and the sync statistics over a run's frame records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matching.h"
#include "records.h"
#include "result_file.h"

namespace run {

// A face is matched only when its chosen pose is nearer than this (city-block px).
inline constexpr double kMatchLimit = facepose::kFaceToPoseLimit;

struct SyncStatistics {
  Summary summary;
  std::vector<double> allDistances;  // matched pairs, in matching order
};

// Greedy within each frame: faces in list order each take the nearest free
// pose that has a nose, when it is nearer than kMatchLimit. Returns the
// distances of the matched pairs in matching order.
std::vector<double> matchFacesToPoses(const std::vector<facepose::FrameResult>& frameResults);

SyncStatistics computeSyncSummary(const std::vector<facepose::FrameResult>& frameResults);

// part / total * 100 as "%.1f%%"; "0.0%" when total is 0 or negative.
std::string pct(int64_t part, int64_t total);

}  // namespace run
