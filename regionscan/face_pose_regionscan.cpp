// regionscan: the crop experiment.
//
//   regionscan [video_path [max_frames]]
//
// For every frame: faces on the whole frame, head-and-shoulders poses on the
// whole frame, and poses again inside a region three times the size of the
// first face. Reports whether the noses found inside the region lie closer
// to the face centres, and writes regionscan_frames.json and
// regionscan_summary.json to experiments/raro_zava_zide_rir/output.
//
// Without a path it analyses the demo video that scripts/setup makes.
// Exit status: 0 after the report; 1 when the video cannot be opened (no
// message) or the models are missing; 2 when a result file cannot be written.
#include <cstdio>
#include <optional>
#include <string>

#include "console.h"
#include "crop_region.h"
#include "crop_stats.h"
#include "detection/model_files.h"
#include "detection/pixel_records.h"
#include "frame_limit.h"
#include "frame_source.h"
#include "video_file.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitWriteFailure = 2;
constexpr int64_t kProgressInterval = 50;

using facepose::say;

int run(const std::string& videoPath, int64_t maxFrames) {
  std::string error;
  auto detectors = facepose::loadDetectors(error);
  std::unique_ptr<facepose::PoseDetector> closeUpPoses = detectors ? facepose::loadCloseUpPoseDetector(error) : nullptr;
  if (!detectors || !closeUpPoses) {
    say("[ERROR] " + error);
    return kExitStartup;
  }
  say("[RegionScan] Loading video: " + videoPath);
  facepose::OpenFailure failure;
  auto video = facepose::VideoFile::open(videoPath, failure, error);
  if (!video) return kExitStartup;
  const int64_t frameWidth = video->properties().width;
  const int64_t frameHeight = video->properties().height;
  say("[RegionScan] Video: " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight));
  say("[RegionScan] Analyzing " + std::to_string(maxFrames) + " frames...\n");
  say("[RegionScan] Processing frames...\n");

  std::vector<regionscan::FrameResult> frames;
  facepose::forEachFrame(*video, maxFrames, [&](int64_t frameIndex, const facepose::ImageView& image) {
    auto faces = facepose::detectFaces(*detectors->face, image, frameWidth, frameHeight);
    auto fullPoses = regionscan::detectPoseInRegion(*detectors->pose, image, frameWidth, frameHeight, std::nullopt);
    std::vector<regionscan::PoseResult> croppedPoses;
    std::optional<regionscan::BBox> region;
    if (!faces.empty()) {
      regionscan::Rect rect = regionscan::faceCropRect(faces.front(), frameWidth, frameHeight);
      region = regionscan::regionPixels(rect);
      croppedPoses = regionscan::detectPoseInRegion(*closeUpPoses, image, region->w, region->h, rect);
    }
    frames.push_back(regionscan::makeFrameResult(frameIndex, faces, fullPoses, croppedPoses, region));
    if (frameIndex % kProgressInterval == 0)
      say("  Frame " + std::to_string(frameIndex) + ": faces=" + std::to_string(faces.size()) +
          ", pose_full=" + std::to_string(fullPoses.size()) + ", pose_crop=" + std::to_string(croppedPoses.size()));
  });
  video.reset();

  regionscan::CropStatistics stats = regionscan::computeSummary(frames);
  if (!regionscan::writeResultFiles(frames, stats.summary, error)) {
    say("[ERROR] " + error);
    return kExitWriteFailure;
  }
  regionscan::printCropReport(stats.summary, stats.fullFrameDistances, stats.croppedDistances);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string videoPath = argc < 2 ? std::string(FACEPOSE_DEMO_VIDEO) : std::string(argv[1]);
  int64_t maxFrames = facepose::frameLimit(argc > 2 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  say("[RegionScan] Starting...");
  return facepose::runGuarded([&] { return run(videoPath, maxFrames); }, kExitWriteFailure);
}
