/*
 * Runs the opening steps of a frame-by-frame analysis, stops at the first that fails, and returns
 * the detectors and the open video together.
 */
#include "analysis_start.h"

#include "video_start.h"

namespace facepose {

Expected<AnalysisStart> startAnalysis(const std::string& tag, const std::string& videoPath, int64_t sampleLimit,
                                      const DetectionConfig& config,
                                      const std::function<void(const std::string&)>& say) {
  // Checked before the detectors load, so a missing video is reported even when they could not
  // load either.
  if (Status exists = checkVideoExists(videoPath); !exists) return exists.error();
  auto detectors = DetectorFactory::load(config);
  if (!detectors) return detectors.error();
  auto video = openAnnounced(tag, videoPath, say);
  if (!video) return video.error();
  say(tag + " Analyzing up to " + std::to_string(sampleLimit) + " frames...\n");
  say(tag + " Processing frames...");
  return AnalysisStart{std::move(*detectors), std::move(*video)};
}

}  // namespace facepose
