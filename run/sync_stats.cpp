#include "sync_stats.h"

#include <algorithm>
#include <limits>

#include "geometry.h"
#include "text_format.h"

namespace run {

std::vector<double> matchFacesToPoses(const std::vector<facepose::FrameResult>& frameResults) {
  std::vector<double> distances;
  std::vector<char> taken;
  std::vector<const facepose::KeypointResult*> noses;
  for (const auto& frame : frameResults) {
    taken.assign(frame.poses.size(), 0);
    noses.clear();
    for (const auto& pose : frame.poses) noses.push_back(facepose::findNose(pose.keypoints));
    for (const auto& face : frame.faces) {
      facepose::Point centre = facepose::faceCenter(face.x, face.y, face.w, face.h);
      double best = std::numeric_limits<double>::infinity();
      size_t bestPose = noses.size();
      for (size_t p = 0; p < noses.size(); ++p) {
        if (taken[p] || noses[p] == nullptr) continue;
        double d = facepose::cityBlockDistance(centre, noses[p]->x, noses[p]->y);
        if (d < best) {
          best = d;
          bestPose = p;
        }
      }
      if (bestPose < noses.size() && best < kMatchLimit) {
        distances.push_back(best);
        taken[bestPose] = 1;
      }
    }
  }
  return distances;
}

SyncStatistics computeSyncSummary(const std::vector<facepose::FrameResult>& frameResults) {
  SyncStatistics out;
  Summary& s = out.summary;
  s.totalFrames = static_cast<int64_t>(frameResults.size());
  for (const auto& frame : frameResults) {
    bool face = frame.faceCount > 0, pose = frame.poseCount > 0;
    s.framesWithFace += face;
    s.framesWithPose += pose;
    s.framesWithBoth += face && pose;
  }
  out.allDistances = matchFacesToPoses(frameResults);
  std::vector<double> sorted = out.allDistances;
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty()) {
    double sum = 0.0;
    for (double d : sorted) sum += d;
    s.avgDistance = sum / static_cast<double>(sorted.size());
    s.medianDistance = sorted[sorted.size() / 2];
  }
  if (s.framesWithFace > 0) {
    s.syncRate = static_cast<double>(s.framesWithBoth) / static_cast<double>(s.framesWithFace);
    s.poseRecall = s.syncRate;
  }
  s.distanceCount = static_cast<int64_t>(out.allDistances.size());
  for (double d : out.allDistances) {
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
