// track: from a video to the two files idjoin reads.
//
//   track <video_path> [max_frames [output_folder]]
//
// Decodes up to max_frames frames (300 by default, read as run reads it) of
// the video's first video stream, detects faces and body poses on each,
// follows every face from frame to frame (face_tracker.h), and writes
// face_traced.json (the faces of every frame with their trace ids, and each
// trace's path) and pose.json (the poses of every frame) into output_folder
// (the current folder by default; made when missing). Then
//
//   idjoin --face-traced face_traced.json --pose pose.json --output pose_traced.json
//
// hands the trace ids on to the poses.
//
// Exit status: 0 after the summary; 1 for a missing argument, a file that is
// not there or is no video, missing models; 2 when detection fails or a file
// cannot be written.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "console.h"
#include "detection/detectors.h"
#include "frame_limit.h"
#include "frame_driver.h"
#include "json_file.h"
#include "live_progress.h"
#include "safe_write.h"
#include "text_format.h"
#include "track_frames.h"
#include "program_start.h"
#include "video_file.h"
#include "analysis_start.h"
#include "video_start.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitRunFailure = 2;

using facepose::say;

int startupFailure(const std::string& message) {
  say("[ERROR] " + message);
  return kExitStartup;
}

int trackVideo(const std::string& videoPath, int64_t maxFrames, const std::string& outputFolder) {
  facepose::DetectionConfig config;
  config.weakFaces = true;  // they may keep a trace alive
  auto start = facepose::startAnalysis("[Track]", videoPath, maxFrames, config, say);
  if (!start) return startupFailure(start.error().message);
  const facepose::VideoProperties props = start->video->properties();
  std::vector<facepose::Detectors> workers = start->detectors.makeWorkers(facepose::defaultWorkerCount());
  auto tracked = facepose::withLiveProgress(
      "[track]", maxFrames, start->video, [&](facepose::FrameSource& source, const facepose::Progress& progress) {
        return track::trackFrames(source, maxFrames, workers, track::TrackerOptions{}, progress);
      });
  if (!tracked) {
    say("[ERROR] Detection failed on " + tracked.error().message);
    return kExitRunFailure;
  }

  const double fps = static_cast<double>(props.fps);
  const std::string folder = outputFolder.empty() ? "." : outputFolder;
  const std::string facePath = folder + "/face_traced.json";
  const std::string posePath = folder + "/pose.json";
  // Both files are complete before either replaces what was there.
  facepose::Status written = facepose::createDirectories(folder);
  std::unique_ptr<facepose::AtomicFile> faceFile, poseFile;
  if (written) {
    auto file = facepose::writeJsonBeside(facePath, [&](facepose::JsonWriter& json) {
      facepose::writeFaceTracedJson(json, track::faceTracedRecord(tracked->frames, fps, tracked->samples));
    });
    if (file)
      faceFile = std::move(*file);
    else
      written = file.error();
  }
  if (written) {
    auto file = facepose::writeJsonBeside(posePath, [&](facepose::JsonWriter& json) {
      facepose::writePoseJson(json, track::poseRecord(tracked->frames, fps, tracked->samples));
    });
    if (file)
      poseFile = std::move(*file);
    else
      written = file.error();
  }
  if (written) written = faceFile->commit();
  if (written) written = poseFile->commit();
  if (!written) {
    say("[ERROR] " + written.error().message);
    return kExitRunFailure;
  }
  say("");
  for (const std::string& line : track::summaryLines(tracked->frames, tracked->traces, facePath, posePath)) say(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facepose::startVideoProgram();
  if (argc < 2) {
    say("Usage: track <video_path> [max_frames [output_folder]]");
    return kExitStartup;
  }
  const std::string videoPath = argv[1];
  const int64_t maxFrames = facepose::frameLimit(argc >= 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  const std::string outputFolder = argc >= 4 ? argv[3] : ".";
  return facepose::runGuarded([&] { return trackVideo(videoPath, maxFrames, outputFolder); }, kExitRunFailure);
}
