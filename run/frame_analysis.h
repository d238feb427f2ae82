// The frame loop of run: detection on every frame with an image, one record
// per such frame, a progress line every 50 frames.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detection/model_files.h"
#include "frame_source.h"
#include "records.h"
#include "status.h"
#include "video_settings.h"

namespace run {

// "  Frame 50: 2 faces, 1 poses"
std::string progressLine(int64_t frameIndex, size_t faces, size_t poses);

// Walks `source` up to `maxFrames` samples with one worker thread for each
// element of `workers` (their detectors), detection scaling every frame's
// results by that frame's own size. Records and progress lines (handed to
// `say`) come in frame order, the same for any number of workers. An Error
// names the frame whose detection failed; nothing after it is recorded.
// `onFrame`, when given, hears of every analysed frame's index, in order,
// after its progress line.
facepose::Expected<std::vector<facepose::FrameResult>> analyseFrames(
    facepose::FrameSource& source, int64_t maxFrames, std::vector<facepose::Detectors>& workers,
    const std::function<void(const std::string&)>& say, const std::function<void(int64_t)>& onFrame = {});

}  // namespace run
