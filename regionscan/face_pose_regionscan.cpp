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
#include "detection/model_files.h"
#include "detection/pixel_records.h"
#include "frame_limit.h"
#include "frame_pipeline.h"
#include "live_progress.h"
#include "video_settings.h"
#include "video_file.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitRunFailure = 2;

using facepose::say;

// One worker's detectors: faces and whole-frame poses, and poses in the
// close-up region images.
struct Worker {
  facepose::Detectors detectors;
  std::unique_ptr<facepose::PoseDetector> closeUp;
};

std::string progressLine(int64_t frameIndex, size_t faces, size_t fullPoses, size_t croppedPoses) {
  return "  Frame " + std::to_string(frameIndex) + ": faces=" + std::to_string(faces) +
         ", pose_full=" + std::to_string(fullPoses) + ", pose_crop=" + std::to_string(croppedPoses);
}

// The three detector calls of one frame, and its record. Everything is in
// pixels of the frame as decoded (which a damaged stream may change
// part-way), not of the size the stream declares.
facepose::Expected<regionscan::FrameResult> analyseFrame(Worker& worker, int64_t frameIndex,
                                                         const facepose::ImageView& image) {
  auto faces = facepose::detectFaces(*worker.detectors.face, image);
  if (!faces) return faces.error();
  auto fullPoses = regionscan::detectPoseInRegion(*worker.detectors.pose, image, std::nullopt);
  if (!fullPoses) return fullPoses.error();
  std::vector<regionscan::PoseResult> croppedPoses;
  std::optional<regionscan::BBox> region;
  if (!faces->empty()) {
    regionscan::Rect rect = regionscan::faceCropRect(faces->front(), image.width, image.height);
    region = regionscan::regionPixels(rect);
    auto inRegion = regionscan::detectPoseInRegion(*worker.closeUp, image, rect);
    if (!inRegion) return inRegion.error();
    croppedPoses = std::move(*inRegion);
  }
  return regionscan::makeFrameResult(frameIndex, *faces, *fullPoses, croppedPoses, region);
}

int run(const std::string& videoPath, int64_t maxFrames) {
  facepose::Expected<facepose::Models> models = facepose::loadModels();
  if (!models) {
    say("[ERROR] " + models.error().message);
    return kExitStartup;
  }
  say("[RegionScan] Loading video: " + videoPath);
  auto video = facepose::VideoFile::open(videoPath);
  if (!video) return kExitStartup;
  const int64_t frameWidth = (*video)->properties().width;
  const int64_t frameHeight = (*video)->properties().height;
  say("[RegionScan] Video: " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight));
  say("[RegionScan] Analyzing " + std::to_string(maxFrames) + " frames...\n");
  say("[RegionScan] Processing frames...\n");

  std::vector<Worker> workers;
  for (int i = 0; i < facepose::defaultWorkerCount(); ++i)
    workers.push_back(Worker{facepose::makeDetectors(*models), facepose::makeCloseUpPoseDetector(*models)});
  std::vector<regionscan::FrameResult> frames;
  const facepose::VideoProperties props = (*video)->properties();
  facepose::LiveProgress live("[regionscan]", facepose::expectedFrames(maxFrames, props.duration, props.fps));
  const facepose::FrameWork work = [&](int w, int64_t frameIndex,
                                       const facepose::ImageView& image) -> facepose::Expected<facepose::Delivery> {
    auto record = analyseFrame(workers[static_cast<size_t>(w)], frameIndex, image);
    if (!record) return facepose::Error{"frame " + std::to_string(frameIndex) + ": " + record.error().message};
    auto shared = std::make_shared<regionscan::FrameResult>(std::move(*record));
    return facepose::Delivery([&frames, &live, shared] {
      if (shared->frame % facepose::kProgressInterval == 0)
        live.print(progressLine(shared->frame, shared->faces.size(), shared->posesFull.size(), shared->posesCrop.size()));
      live.update(shared->frame + 1);
      frames.push_back(std::move(*shared));
    });
  };
  facepose::PipelineOptions options;
  options.workers = static_cast<int>(workers.size());
  options.maxFrames = facepose::framesInFlight(options.workers);
  // A source that fails part-way ends the loop like the end of the video.
  facepose::Expected<facepose::LoopEnd> end = facepose::runFramePipeline(**video, maxFrames, work, options);
  live.clear();
  video->reset();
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
  facepose::silenceVideoLibraryLog();
  std::string videoPath = argc < 2 ? std::string(FACEPOSE_DEMO_VIDEO) : std::string(argv[1]);
  int64_t maxFrames = facepose::frameLimit(argc > 2 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  say("[RegionScan] Starting...");
  return facepose::runGuarded([&] { return run(videoPath, maxFrames); }, kExitRunFailure);
}
