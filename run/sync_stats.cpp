/*
 * Reduces the frame records to the figures of the report. Frames are counted by what was found in
 * them; then the distances of the matched pairs are collected over all frames into one list, from
 * which the mean, the median and the distribution are derived.
 */
#include "sync_stats.h"

#include <optional>

#include "geometry.h"
#include "matching.h"
#include "text_format.h"

namespace run {

std::vector<double> matchFacesToPoses(const std::vector<facepose::FrameResult>& frameResults) {
  std::vector<double> distances;
  for (const auto& frame : frameResults)
    for (const facepose::FacePosePair& pair : facepose::matchFacesInFrame(frame)) distances.push_back(pair.distance);
  return distances;
}

SyncStatistics computeSyncSummary(const std::vector<facepose::FrameResult>& frameResults) {
  SyncStatistics out;
  Summary& s = out.summary;
  s.totalFrames = static_cast<int64_t>(frameResults.size());
  for (const auto& frame : frameResults) {
    bool face = frame.faceCount > 0, pose = frame.poseCount > 0;
    // A bool adds 0 or 1, so this counts frames, not faces.
    s.framesWithFace += face;
    s.framesWithPose += pose;
    s.framesWithBoth += face && pose;
  }
  out.allDistances = matchFacesToPoses(frameResults);
  const facepose::MeanAndMedian stats = facepose::meanAndMedian(out.allDistances);
  s.avgDistance = stats.mean;
  s.medianDistance = stats.median;
  // With no face in any frame both rates keep their default 0, which avoids 0/0. With 40 face
  // frames, 30 of them with a pose, they become 0.75.
  if (s.framesWithFace > 0) {
    s.syncRate = static_cast<double>(s.framesWithBoth) / static_cast<double>(s.framesWithFace);
    s.poseRecall = s.syncRate;
  }
  s.distanceCount = static_cast<int64_t>(out.allDistances.size());
  for (double d : out.allDistances) {
    // The limits are exclusive and cumulative: a distance of exactly 50 misses under50 but counts
    // in the other four.
    s.under50 += d < 50.0;
    s.under100 += d < 100.0;
    s.under150 += d < 150.0;
    s.under200 += d < 200.0;
    s.under300 += d < 300.0;
  }
  return out;
}

std::string pct(int64_t part, int64_t total) {
  if (total <= 0) return "0.0%";
  return facepose::percentOneDecimal(static_cast<double>(part) / static_cast<double>(total) * 100);
}

}  // namespace run
