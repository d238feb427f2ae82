// The frame loop of run: detection on every frame with an image, one record
// per such frame, a progress line every 50 frames.
#pragma once

#include <string>
#include <vector>

#include "detection/detectors.h"
#include "detection/upright.h"
#include "frame_driver.h"
#include "frame_source.h"
#include "records.h"
#include "status.h"

namespace run {

// "  Frame 50: 2 faces, 1 poses"
std::string progressLine(int64_t frameIndex, size_t faces, size_t poses);

// Walks `source` up to `sampleLimit` samples with one worker thread for
// each element of `workers` (their detectors), which see every frame as
// `showing` says the video shows it (turned, its pixels stretched; the
// records stay in the pixels of the frames as decoded). Records and
// progress lines come in frame order, the same for any number of workers.
// An Error names the frame whose detection failed; nothing after it is
// recorded.
facepose::Expected<std::vector<facepose::FrameResult>> analyseFrames(facepose::FrameSource& source,
                                                                     int64_t sampleLimit,
                                                                     std::vector<facepose::Detectors>& workers,
                                                                     const facepose::Showing& showing,
                                                                     const facepose::Progress& progress = {});

}  // namespace run
