#include "linking.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "geometry.h"

namespace idjoin {

VoviZazoriOutput idJoin(const FaceTraced& faceTraced, PoseJson poseJson, double threshold) {
  using Face = FaceTraced::FaceInFrame;
  // Later entries with the same frame number replace earlier ones.
  std::unordered_map<int64_t, const std::vector<Face>*> facesByFrame;
  facesByFrame.reserve(faceTraced.frames.size());
  for (const auto& frame : faceTraced.frames) facesByFrame[frame.frame_number] = &frame.faces;

  struct Tally {
    int64_t count = 0;
    std::set<int64_t> frames;
  };
  std::unordered_map<int64_t, Tally> tally;
  std::vector<double> distances;
  VoviZazoriOutput out;
  out.status = faceTraced.status;
  out.frame_count = faceTraced.frame_count;
  out.fps = faceTraced.fps;
  out.frames.reserve(poseJson.frames.size());

  const std::vector<Face> noFaces;
  std::vector<char> taken;
  for (auto& poseFrame : poseJson.frames) {
    VoviZazoriOutput::VoviZazoriFrame frame;
    frame.frame_number = poseFrame.frame.value_or(0);
    frame.time_seconds = poseFrame.timestamp.value_or(0.0);
    auto found = facesByFrame.find(frame.frame_number);
    const std::vector<Face>& faces = found == facesByFrame.end() ? noFaces : *found->second;
    taken.assign(faces.size(), 0);
    frame.persons.reserve(poseFrame.persons.size());

    int64_t index = 0;
    for (auto& pose : poseFrame.persons) {
      std::optional<int64_t> bestTrace;
      size_t bestPosition = 0;
      double bestDistance = std::numeric_limits<double>::infinity();
      if (const Keypoint* nose = facepose::findNose(pose.keypoints)) {
        for (size_t f = 0; f < faces.size(); ++f) {
          if (taken[f]) continue;
          const BBox& b = faces[f].bbox;
          double d = facepose::cityBlockDistance(facepose::faceCenter(b.x, b.y, b.width, b.height),
                                                 nose->x, nose->y);
          if (d < bestDistance) {
            bestDistance = d;
            bestTrace = faces[f].trace_id;
            bestPosition = f;
          }
        }
      }
      bool linked = bestTrace.has_value() && bestDistance < threshold;
      if (linked) {
        ++out.stats.matched_poses;
        taken[bestPosition] = 1;
        distances.push_back(bestDistance);
        Tally& t = tally[*bestTrace];
        ++t.count;
        t.frames.insert(frame.frame_number);
      } else {
        ++out.stats.unmatched_poses;
      }
      VoviZazoriOutput::PersonInFrame person;
      person.person_index = index++;
      if (linked) person.trace_id = bestTrace;
      person.bbox = pose.bbox;
      person.keypoints = std::move(pose.keypoints);
      person.match_distance = bestDistance;
      frame.persons.push_back(std::move(person));
    }
    if (!poseFrame.persons.empty()) ++out.stats.frames_with_pose;
    out.frames.push_back(std::move(frame));
  }

  std::sort(distances.begin(), distances.end());
  if (!distances.empty()) {
    double sum = 0.0;
    for (double d : distances) sum += d;
    out.stats.avg_distance = sum / static_cast<double>(distances.size());
    out.stats.median_distance = distances[distances.size() / 2];
  }
  out.stats.total_frames = static_cast<int64_t>(poseJson.frames.size());
  for (auto& [traceId, t] : tally) {
    VoviZazoriOutput::TraceMapping mapping;
    mapping.trace_id = traceId;
    mapping.pose_count = t.count;
    mapping.frames.assign(t.frames.begin(), t.frames.end());
    out.trace_mapping.emplace(std::to_string(traceId), std::move(mapping));
  }
  return out;
}

}  // namespace idjoin
