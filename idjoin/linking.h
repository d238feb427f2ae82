// Linking body poses to face traces.
#pragma once

#include <unordered_map>
#include <vector>

#include "trace_records.h"

namespace idjoin {

// The largest distance, in pixels, at which a pose is linked (strictly less).
inline constexpr double kLinkThreshold = 50.0;

// Hands every pose the trace id of the nearest still-free face of the same
// frame number, when the city-block distance between the face centre and the
// pose's nose is below `threshold`. Greedy in pose order within each frame.
//
// Pose frames are linked one at a time, in file order, so that a reader can
// hand them over as it reads them; finish() then gives the figures over all
// of them. `faceTraced` must outlive the Linker.
class Linker {
 public:
  Linker(const FaceTraced& faceTraced, double threshold = kLinkThreshold);

  // The frame with its persons linked; the keypoints are moved, not copied.
  VoviZazoriOutput::VoviZazoriFrame link(PoseJson::PoseFrame&& poseFrame);

  // status, frame_count and fps of the face file, the statistics and the
  // trace mapping over every frame linked; `frames` is left empty.
  VoviZazoriOutput finish();

 private:
  const FaceTraced& faceTraced_;
  double threshold_;
  // Later entries with the same frame number replace earlier ones.
  std::unordered_map<int64_t, const std::vector<FaceTraced::FaceInFrame>*> facesByFrame_;
  std::unordered_map<int64_t, std::vector<int64_t>> traceFrames_;  // trace id -> frame of each pose
  std::vector<double> distances_;
  VoviZazoriOutput::Stats stats_;
};

// The whole file at once: every frame through a Linker.
// `poseJson` is taken by value so that a caller who no longer needs it can
// move it in and the keypoints are moved rather than copied.
VoviZazoriOutput idJoin(const FaceTraced& faceTraced, PoseJson poseJson,
                        double threshold = kLinkThreshold);

}  // namespace idjoin
