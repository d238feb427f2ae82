// track's frame loop: faces and poses on every frame with an image (on the
// shared driver's workers), faces followed from frame to frame in frame
// order, a progress line every 50 frames.
#pragma once

#include <vector>

#include "detection/detectors.h"
#include "face_tracker.h"
#include "frame_driver.h"
#include "frame_source.h"
#include "status.h"
#include "track_output.h"

namespace track {

struct TrackedVideo {
  std::vector<TrackedFrame> frames;
  int64_t samples = 0;  // samples counted, the frame count of the files
  int64_t traces = 0;   // traces started
};

// Walks `source` up to `sampleLimit` samples with one worker thread for each
// element of `workers`. Their face detectors should report weak faces too:
// those may keep a trace alive. An Error names the frame whose detection
// failed.
facepose::Expected<TrackedVideo> trackFrames(facepose::FrameSource& source, int64_t sampleLimit,
                                             std::vector<facepose::Detectors>& workers, const TrackerOptions& options,
                                             const facepose::Progress& progress = {});

}  // namespace track
