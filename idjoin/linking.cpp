/*
 * Assigns face trace ids to poses, frame by frame, and gathers the figures over the whole run. The
 * constructor indexes the faces by frame number; link() looks up the faces of one frame, pairs
 * them with the noses of its poses and adds to the shared counts, distances and per-trace frame
 * lists. finish() turns these into the summary, so it comes after the last link().
 */
#include "linking.h"

#include <algorithm>
#include <optional>

#include "geometry.h"
#include "matching.h"

namespace idjoin {

Linker::Linker(const FaceTraced& faceTraced, double threshold) : faceTraced_(faceTraced), threshold_(threshold) {
  facesByFrame_.reserve(faceTraced.frames.size());
  // The map points into faceTraced.frames, so that vector must not change while the Linker is in
  // use.
  for (const auto& frame : faceTraced.frames) facesByFrame_[frame.frame_number] = &frame.faces;
}

VoviZazoriOutput::VoviZazoriFrame Linker::link(PoseJson::PoseFrame&& poseFrame) {
  using Face = FaceTraced::FaceInFrame;
  static const std::vector<Face> noFaces;
  VoviZazoriOutput::VoviZazoriFrame frame;
  // A pose frame without a number is treated as frame 0 and is compared with the faces of frame 0.
  frame.frame_number = poseFrame.frame.value_or(0);
  frame.time_seconds = poseFrame.timestamp.value_or(0.0);
  auto found = facesByFrame_.find(frame.frame_number);
  const std::vector<Face>& faces = found == facesByFrame_.end() ? noFaces : *found->second;

  std::vector<facepose::Point> centres;
  centres.reserve(faces.size());
  for (const Face& f : faces) centres.push_back(facepose::faceCenter(f.bbox.x, f.bbox.y, f.bbox.width, f.bbox.height));
  std::vector<const Keypoint*> noses;
  noses.reserve(poseFrame.persons.size());
  // Null entries are kept so that a position means the same person in noses, picks and persons.
  for (const auto& pose : poseFrame.persons) noses.push_back(facepose::findNose(pose.keypoints));
  // Poses choose, in file order.
  const auto picks = facepose::greedyNearestFirst(
      noses.size(), centres.size(), threshold_, [&](size_t p, size_t f) -> std::optional<double> {
        if (noses[p] == nullptr) return std::nullopt;
        // A centre at (100, 80) and a nose at (110, 95) are 10 + 15 = 25 apart, below the default
        // limit of 50.
        return facepose::cityBlockDistance(centres[f], noses[p]->x, noses[p]->y);
      });

  frame.persons.reserve(poseFrame.persons.size());
  int64_t index = 0;
  for (auto& pose : poseFrame.persons) {
    const facepose::GreedyPick& pick = picks[static_cast<size_t>(index)];
    std::optional<int64_t> traceId;
    if (pick.candidate) {
      traceId = faces[*pick.candidate].trace_id;
      ++stats_.matched_poses;
      distances_.push_back(pick.nearest);
      // One entry per linked pose, so a frame number can repeat; finish() needs the repeats for
      // the pose count.
      traceFrames_[*traceId].push_back(frame.frame_number);
    } else {
      ++stats_.unmatched_poses;
    }
    VoviZazoriOutput::PersonInFrame person;
    person.person_index = index++;
    person.trace_id = traceId;
    person.bbox = pose.bbox;
    person.keypoints = std::move(pose.keypoints);
    person.match_distance = pick.nearest;
    frame.persons.push_back(std::move(person));
  }
  if (!poseFrame.persons.empty()) ++stats_.frames_with_pose;
  ++stats_.total_frames;
  return frame;
}

VoviZazoriOutput Linker::finish() {
  VoviZazoriOutput out;
  out.status = faceTraced_.status;
  out.frame_count = faceTraced_.frame_count;
  out.fps = faceTraced_.fps;
  out.stats = stats_;
  // The distances are moved out here and the trace lists below, so finish() is good for one call.
  const facepose::MeanAndMedian figures = facepose::meanAndMedian(std::move(distances_));
  distances_.clear();
  out.stats.avg_distance = figures.mean;
  out.stats.median_distance = figures.median;
  for (auto& [traceId, frames] : traceFrames_) {
    VoviZazoriOutput::TraceMapping mapping;
    mapping.trace_id = traceId;
    // Counted before repeats are removed: frames 7, 3, 7 give a pose_count of 3 and the list 3, 7.
    mapping.pose_count = static_cast<int64_t>(frames.size());
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    mapping.frames = std::move(frames);
    out.trace_mapping.emplace(std::to_string(traceId), std::move(mapping));
  }
  traceFrames_.clear();
  return out;
}

VoviZazoriOutput idJoin(const FaceTraced& faceTraced, PoseJson poseJson, double threshold) {
  Linker linker(faceTraced, threshold);
  std::vector<VoviZazoriOutput::VoviZazoriFrame> frames;
  frames.reserve(poseJson.frames.size());
  for (auto& poseFrame : poseJson.frames) frames.push_back(linker.link(std::move(poseFrame)));
  VoviZazoriOutput out = linker.finish();
  out.frames = std::move(frames);
  return out;
}

}  // namespace idjoin
