// The start shared by the programs that analyse a video frame by frame (run
// and track): the video must exist, the detectors load, the video opens, and
// the console says so in the programs' common words.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "detection/detectors.h"
#include "status.h"
#include "video_file.h"

namespace facepose {

struct AnalysisStart {
  DetectorFactory detectors;
  std::unique_ptr<VideoFile> video;
};

// In this order, each failure ending the start with its one-line Error:
// checkVideoExists, DetectorFactory::load(config), openAnnounced(tag, ...);
// then "<tag> Analyzing up to <n> frames...", an empty line and "<tag>
// Processing frames...".
Expected<AnalysisStart> startAnalysis(const std::string& tag, const std::string& videoPath, int64_t sampleLimit,
                                      const DetectionConfig& config,
                                      const std::function<void(const std::string&)>& say);

}  // namespace facepose
