// run: the face-pose sync analyser.
//
//   run <video_path> [max_frames]
//
// Decodes up to max_frames frames (300 by default) of the video's first
// video stream, detects faces and body poses on each, matches faces to pose
// noses, writes experiments/raro_zava_zide_rir/output/result.json under the
// current folder and prints the analysis report.
//
// Exit status: 0 after the report; 1 for a missing argument, a file that is
// not there or is no video, missing models; 2 when the result cannot be written.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "console.h"
#include "detection/model_files.h"
#include "frame_analysis.h"
#include "frame_limit.h"
#include "sync_output.h"
#include "sync_stats.h"
#include "video_file.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitWriteFailure = 2;

using facepose::say;

int startupFailure(const std::string& message) {
  say("[ERROR] " + message);
  return kExitStartup;
}

int analyse(const std::string& videoPath, int64_t maxFrames) {
  // Anything at the path passes, a folder too; FFmpeg then says whether it is a video.
  struct stat st {};
  if (::stat(videoPath.c_str(), &st) != 0) return startupFailure("Video file not found: " + videoPath);

  std::string error;
  auto detectors = facepose::loadDetectors(error);
  if (!detectors) return startupFailure(error);

  say("[ZoriVeruVavu] Loading video: " + videoPath);
  facepose::OpenFailure failure;
  auto video = facepose::VideoFile::open(videoPath, failure, error);
  if (!video) {
    if (failure == facepose::OpenFailure::NoVideoTrack) return startupFailure("No video track found");
    if (failure == facepose::OpenFailure::CannotDecode)
      return startupFailure("Cannot decode video " + videoPath + ": " + error);
    return startupFailure("Cannot open video " + videoPath + ": " + error);
  }
  const facepose::VideoProperties props = video->properties();
  say("[ZoriVeruVavu] " + run::videoLine(props.width, props.height, props.fps, props.duration));
  say("[ZoriVeruVavu] Analyzing up to " + std::to_string(maxFrames) + " frames...\n");
  say("[ZoriVeruVavu] Processing frames...");

  std::vector<facepose::FrameResult> frameResults =
      run::analyseFrames(*video, maxFrames, *detectors->face, *detectors->pose, props.width, props.height, say);
  video.reset();  // release the decoder before the summary

  run::SyncStatistics stats = run::computeSyncSummary(frameResults);
  run::VideoInfo videoInfo{props.width, props.height, static_cast<double>(props.fps),
                           std::isfinite(props.duration) ? std::optional<double>(props.duration) : std::nullopt};
  auto outputPath = run::writeSyncResult(videoInfo, stats.summary.totalFrames, std::move(frameResults),
                                         stats.summary, error);
  if (!outputPath) {
    say("[ERROR] " + error);
    return kExitWriteFailure;
  }
  run::printSyncReport(props.width, props.height, props.fps, props.duration, stats.summary, stats.allDistances,
                       *outputPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    say("Usage: run <video_path> [max_frames]");
    return kExitStartup;
  }
  std::string videoPath = argv[1];
  int64_t maxFrames = facepose::frameLimit(argc >= 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  return facepose::runGuarded([&] { return analyse(videoPath, maxFrames); }, kExitWriteFailure);
}
