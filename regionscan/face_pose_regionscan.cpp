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
// Frames are decoded on one thread and analysed on one worker a processor;
// the records and the console are the same as frame by frame.
// Exit status: 0 after the report; 1 when the video cannot be opened (no
// message) or the models are missing; 2 when detection fails or a result
// file cannot be written.
#include <cstdio>
#include <optional>
#include <string>

#include "console.h"
#include "crop_region.h"
#include "crop_stats.h"
#include "detection/detectors.h"
#include "detection/pixel_records.h"
#include "frame_driver.h"
#include "frame_limit.h"
#include "live_progress.h"
#include "video_settings.h"
#include "program_start.h"
#include "safe_write.h"
#include "stop_signals.h"
#include "video_file.h"
#include "video_start.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitRunFailure = 2;

using facepose::say;

std::string progressLine(int64_t frameIndex, size_t faces, size_t fullPoses, size_t croppedPoses) {
  return "  Frame " + std::to_string(frameIndex) + ": faces=" + std::to_string(faces) +
         ", pose_full=" + std::to_string(fullPoses) + ", pose_crop=" + std::to_string(croppedPoses);
}

// The three detector calls of one frame, and its record. Everything is in
// pixels of the frame as decoded (which a damaged stream may change
// part-way), not of the size the stream declares.
facepose::Expected<regionscan::FrameResult> analyseFrame(facepose::Detectors& worker, int64_t frameIndex,
                                                         const facepose::ImageView& image,
                                                         const facepose::Showing& showing) {
  auto faces = facepose::detectFaces(*worker.face, image, showing);
  if (!faces) return faces.error();
  auto fullPoses = regionscan::detectPoseInRegion(*worker.pose, image, std::nullopt, showing);
  if (!fullPoses) return fullPoses.error();
  std::vector<regionscan::PoseResult> croppedPoses;
  std::optional<regionscan::BBox> region;
  if (!faces->empty()) {
    regionscan::Rect rect = regionscan::faceCropRect(faces->front(), image.width, image.height);
    region = regionscan::regionPixels(rect);
    auto inRegion = regionscan::detectPoseInRegion(*worker.closeUpPose, image, rect, showing);
    if (!inRegion) return inRegion.error();
    croppedPoses = std::move(*inRegion);
  }
  return regionscan::makeFrameResult(frameIndex, *faces, *fullPoses, croppedPoses, region);
}

int run(const std::string& videoPath, int64_t maxFrames) {
  facepose::DetectionConfig config;
  config.closeUpPoses = true;
  auto detectors = facepose::DetectorFactory::load(config);
  if (!detectors) {
    say("[ERROR] " + detectors.error().message);
    return kExitStartup;
  }
  say("[RegionScan] Loading video: " + videoPath);
  auto video = facepose::VideoFile::open(videoPath);
  if (!video) return kExitStartup;
  const facepose::VideoProperties props = (*video)->properties();
  say("[RegionScan] Video: " + std::to_string(props.width) + "x" + std::to_string(props.height));
  say("[RegionScan] Analyzing " + std::to_string(maxFrames) + " frames...\n");
  say("[RegionScan] Processing frames...\n");
  // Files that could not be written would lose the whole analysis: the
  // folder is checked first, with the message the write would give.
  if (facepose::Status can = facepose::checkCanWrite(std::string(regionscan::kOutputDir) + "/regionscan_frames.json");
      !can) {
    say("[ERROR] " + can.error().message);
    return kExitRunFailure;
  }

  const facepose::PictureSize shown = facepose::squarePixelSize(props);  // what the detectors see
  std::vector<facepose::Detectors> workers = detectors->makeWorkers(
      facepose::defaultWorkerCount(detectors->memoryNeed(shown.width, shown.height)));
  std::vector<regionscan::FrameResult> frames;
  facepose::FrameSteps<regionscan::FrameResult> steps;
  const facepose::Showing showing(props.clockwiseTurns, props.pixelWidth, props.pixelHeight);
  steps.analyse = [&](int w, int64_t frameIndex, const facepose::ImageView& image) {
    return analyseFrame(workers[static_cast<size_t>(w)], frameIndex, image, showing);
  };
  steps.progressLine = [&](int64_t frameIndex) {
    const regionscan::FrameResult& r = frames.back();
    return progressLine(frameIndex, r.faces.size(), r.posesFull.size(), r.posesCrop.size());
  };
  steps.deliver = [&](int64_t, regionscan::FrameResult&& r) -> facepose::Status {
    frames.push_back(std::move(r));
    return {};
  };
  // A source that fails part-way ends the loop like the end of the video.
  auto end = facepose::withLiveProgress(
      "[regionscan]", maxFrames, *video, [&](facepose::FrameSource& source, const facepose::Progress& progress) {
        facepose::DriverOptions options;
        options.workers = static_cast<int>(workers.size());
        options.progress = progress;
        return facepose::runOrdered(source, maxFrames, steps, options);
      });
  if (!end) {
    say("[ERROR] Detection failed on " + end.error().message);
    return kExitRunFailure;
  }

  regionscan::CropStatistics stats = regionscan::computeSummary(frames);
  if (facepose::Status written = regionscan::writeResultFiles(frames, stats.summary); !written) {
    say("[ERROR] " + written.error().message);
    return kExitRunFailure;
  }
  regionscan::printCropReport(stats.summary, stats.fullFrameDistances, stats.croppedDistances);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facepose::removeTemporaryFilesWhenStopped();
  facepose::startVideoProgram();
  std::string videoPath = argc < 2 ? std::string(FACEPOSE_DEMO_VIDEO) : std::string(argv[1]);
  int64_t maxFrames = facepose::frameLimit(argc > 2 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  say("[RegionScan] Starting...");
  return facepose::runGuarded([&] { return run(videoPath, maxFrames); }, kExitRunFailure);
}
