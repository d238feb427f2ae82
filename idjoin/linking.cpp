#include "linking.h"

#include <optional>
#include <set>
#include <unordered_map>

#include "geometry.h"
#include "matching.h"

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
  std::vector<facepose::Point> centres;
  std::vector<const Keypoint*> noses;
  for (auto& poseFrame : poseJson.frames) {
    VoviZazoriOutput::VoviZazoriFrame frame;
    frame.frame_number = poseFrame.frame.value_or(0);
    frame.time_seconds = poseFrame.timestamp.value_or(0.0);
    auto found = facesByFrame.find(frame.frame_number);
    const std::vector<Face>& faces = found == facesByFrame.end() ? noFaces : *found->second;
    centres.clear();
    for (const Face& f : faces) centres.push_back(facepose::faceCenter(f.bbox.x, f.bbox.y, f.bbox.width, f.bbox.height));
    noses.clear();
    for (const auto& pose : poseFrame.persons) noses.push_back(facepose::findNose(pose.keypoints));
    // Poses choose, in file order.
    const auto picks = facepose::greedyNearestFirst(
        noses.size(), centres.size(), threshold, [&](size_t p, size_t f) -> std::optional<double> {
          if (noses[p] == nullptr) return std::nullopt;
          return facepose::cityBlockDistance(centres[f], noses[p]->x, noses[p]->y);
        });
    frame.persons.reserve(poseFrame.persons.size());

    int64_t index = 0;
    for (auto& pose : poseFrame.persons) {
      const facepose::GreedyPick& pick = picks[static_cast<size_t>(index)];
      std::optional<int64_t> traceId;
      if (pick.candidate) {
        traceId = faces[*pick.candidate].trace_id;
        ++out.stats.matched_poses;
        distances.push_back(pick.nearest);
        Tally& t = tally[*traceId];
        ++t.count;
        t.frames.insert(frame.frame_number);
      } else {
        ++out.stats.unmatched_poses;
      }
      VoviZazoriOutput::PersonInFrame person;
      person.person_index = index++;
      person.trace_id = traceId;
      person.bbox = pose.bbox;
      person.keypoints = std::move(pose.keypoints);
      person.match_distance = pick.nearest;
      frame.persons.push_back(std::move(person));
    }
    if (!poseFrame.persons.empty()) ++out.stats.frames_with_pose;
    out.frames.push_back(std::move(frame));
  }

  const facepose::MeanAndMedian stats = facepose::meanAndMedian(std::move(distances));
  out.stats.avg_distance = stats.mean;
  out.stats.median_distance = stats.median;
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
