// The frame loop of run: detection on every frame, one record per frame with
// an image, a progress line every 50 frames.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detection/detector.h"
#include "frame_source.h"
#include "records.h"

namespace run {

inline constexpr int64_t kProgressInterval = 50;

// "  Frame 50: 2 faces, 1 poses"
std::string progressLine(int64_t frameIndex, size_t faces, size_t poses);

// Walks `source` up to `maxFrames` samples; `width` and `height` scale the
// detectors' normalised results to pixels. `say` receives each progress line.
std::vector<facepose::FrameResult> analyseFrames(facepose::FrameSource& source, int64_t maxFrames,
                                                 facepose::FaceDetector& faces, facepose::PoseDetector& poses,
                                                 int64_t width, int64_t height,
                                                 const std::function<void(const std::string&)>& say);

}  // namespace run
