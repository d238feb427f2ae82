// run: the face-pose sync analyser.
//
//   run <video_path> [max_frames]
//
// Decodes up to max_frames frames (300 by default) of the video's first
// video stream, detects faces and body poses on each, matches faces to pose
// noses, writes experiments/raro_zava_zide_rir/output/result.json under the
// current folder and prints the analysis report.
//
// Frames are decoded on one thread and analysed on one worker a processor,
// two frames or more in flight; records, progress lines and the result are
// the same as frame by frame.
//
// Exit status: 0 after the report; 1 for a missing argument, a file that is
// not there or is no video, missing models; 2 when detection fails or the
// result cannot be written (an output folder that cannot take it is found
// before any frame is analysed).
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "console.h"
#include "detection/detectors.h"
#include "frame_analysis.h"
#include "frame_driver.h"
#include "frame_limit.h"
#include "live_progress.h"
#include "program_start.h"
#include "sync_output.h"
#include "sync_stats.h"
#include "safe_write.h"
#include "text_format.h"
#include "video_file.h"
#include "analysis_start.h"
#include "stop_signals.h"
#include "video_start.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitRunFailure = 2;

using facepose::say;

int startupFailure(const std::string& message) {
  say("[ERROR] " + message);
  return kExitStartup;
}

int analyse(const std::string& videoPath, int64_t maxFrames) {
  auto start = facepose::startAnalysis("[ZoriVeruVavu]", videoPath, maxFrames, {}, say);
  if (!start) return startupFailure(start.error().message);
  // A result that could not be written would lose the whole analysis: the
  // folder is checked first, with the message the write would give.
  if (facepose::Status can = facepose::checkCanWrite(std::string(facepose::kOutputDir) + "/result.json"); !can) {
    say("[ERROR] " + can.error().message);
    return kExitRunFailure;
  }
  const facepose::VideoProperties props = start->video->properties();
  const facepose::PictureSize shown = facepose::squarePixelSize(props);  // what the detectors see
  std::vector<facepose::Detectors> workers = start->detectors.makeWorkers(
      facepose::defaultWorkerCount(start->detectors.memoryNeed(shown.width, shown.height)));
  // On a terminal, a live line on standard error; it steps aside for every
  // line printed to standard output.
  auto frameResults = facepose::withLiveProgress(
      "[run]", maxFrames, start->video, [&](facepose::FrameSource& source, const facepose::Progress& progress) {
        return run::analyseFrames(
            source, maxFrames, workers, facepose::Showing(props.clockwiseTurns, props.pixelWidth, props.pixelHeight),
            progress);
      });
  if (!frameResults) {
    say("[ERROR] Detection failed on " + frameResults.error().message);
    return kExitRunFailure;
  }

  run::SyncStatistics stats = run::computeSyncSummary(*frameResults);
  run::VideoInfo videoInfo{props.width, props.height, static_cast<double>(props.fps),
                           std::isfinite(props.duration) ? std::optional<double>(props.duration) : std::nullopt};
  auto outputPath = run::writeSyncResult(videoInfo, stats.summary.totalFrames, std::move(*frameResults), stats.summary);
  if (!outputPath) {
    say("[ERROR] " + outputPath.error().message);
    return kExitRunFailure;
  }
  run::printSyncReport(props.width, props.height, props.fps, props.duration, stats.summary, stats.allDistances,
                       *outputPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facepose::removeTemporaryFilesWhenStopped();
  facepose::startVideoProgram();
  if (argc < 2) {
    say("Usage: run <video_path> [max_frames]");
    return kExitStartup;
  }
  std::string videoPath = argv[1];
  int64_t maxFrames = facepose::frameLimit(argc >= 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  return facepose::runGuarded([&] { return analyse(videoPath, maxFrames); }, kExitRunFailure);
}
