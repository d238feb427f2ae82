/*
 * Pairs faces with poses in one frame by measuring from a face's centre to a pose's nose and
 * leaving the choice to greedyNearestFirst, and reduces a list of distances to its mean and
 * median.
 */
#include "matching.h"

#include <algorithm>

#include "geometry.h"

namespace facepose {

MeanAndMedian meanAndMedian(std::vector<double> values) {
  MeanAndMedian out;
  if (values.empty()) return out;
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (double v : values) sum += v;
  out.mean = sum / static_cast<double>(values.size());
  // With 1, 2, 6 and 7 the index is 4 / 2 = 2, so the median is 6, while the mean is 4.
  out.median = values[values.size() / 2];
  return out;
}

std::vector<FacePosePair> matchFacesInFrame(const FrameResult& frame) { return matchFacesToPoses(frame.faces, frame.poses); }

std::vector<FacePosePair> matchFacesToPoses(const std::vector<FaceResult>& faces, const std::vector<PoseResult>& poses) {
  // One entry for each pose, null where there is no nose, so that an index here is also the index
  // into poses that the pairs carry.
  std::vector<const KeypointResult*> noses;
  noses.reserve(poses.size());
  for (const auto& pose : poses) noses.push_back(noseOf(pose));
  std::vector<Point> centres;
  centres.reserve(faces.size());
  for (const auto& face : faces) centres.push_back(faceCenter(face.x, face.y, face.w, face.h));
  // Faces choose, in detection order.
  const auto picks = greedyNearestFirst(centres.size(), noses.size(), kFaceToPoseLimit,
                                        [&](size_t f, size_t p) -> std::optional<double> {
                                          if (noses[p] == nullptr) return std::nullopt;
                                          return cityBlockDistance(centres[f], noses[p]->x, noses[p]->y);
                                        });
  std::vector<FacePosePair> pairs;
  for (size_t f = 0; f < picks.size(); ++f)
    if (picks[f].candidate) pairs.push_back(FacePosePair{f, *picks[f].candidate, picks[f].nearest});
  return pairs;
}

}  // namespace facepose
