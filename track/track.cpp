// track: from a video to who is who in it, and the two files idjoin reads.
//
//   track <video_path> [max_frames [output_folder]]
//
// Decodes up to max_frames frames (300 by default; a decimal integer as run
// reads it, anything else is an error) of the video's first video stream, detects faces and body poses on each,
// follows every face from frame to frame (face_tracker.h) and every person,
// body and face together (person_tracker.h), and writes into output_folder
// (the current folder by default; made when missing):
//   face_traced.json  the faces of every frame with their trace ids, and
//                     each trace's path;
//   pose.json         the poses of every frame;
//   people.json, people.csv  per frame each person with their pose, face
//                     and face trace, and when each person is on screen
//                     (people_file.h).
// Then
//
//   idjoin --face-traced face_traced.json --pose pose.json --output pose_traced.json
//
// hands the trace ids on to the poses.
//
// Progress goes to standard output, errors to standard error. Exit status:
// 0 after the summary (and after -h / --help); 1 for a missing, extra or
// unreadable argument, a file that is not there or is no video, missing
// models; 2 when the output folder cannot be written (found before any
// frame is analysed), detection fails or a file cannot be written.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "console.h"
#include "detection/detectors.h"
#include "frame_limit.h"
#include "frame_driver.h"
#include "json_file.h"
#include "people_file.h"
#include "live_progress.h"
#include "safe_write.h"
#include "text_format.h"
#include "track_frames.h"
#include "program_start.h"
#include "video_file.h"
#include "analysis_start.h"
#include "stop_signals.h"
#include "video_start.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitRunFailure = 2;

using facepose::say;

const facepose::CommandForm kCommand{
    "track",
    "Follows the people of a video, body and face, and writes people.json and people.csv, and face_traced.json and pose.json for idjoin.",
    {{"video_path", "the video to analyse (its first video stream)", true},
     {"max_frames", "frames to analyse, at most (default 300)", false},
     {"output_folder", "where the files go (default: the current folder; made when missing)", false}}};

int failure(const std::string& message, int status) {
  facepose::warn("[ERROR] " + message);
  return status;
}

int startupFailure(const std::string& message) { return failure(message, kExitStartup); }

int trackVideo(const std::string& videoPath, int64_t maxFrames, const std::string& outputFolder) {
  const std::string folder = outputFolder.empty() ? "." : outputFolder;
  const track::OutputPaths paths{folder + "/face_traced.json", folder + "/pose.json", folder + "/people.json",
                                 folder + "/people.csv"};
  // Before any frame is analysed: an hour of video is not lost to a folder
  // that cannot take the files.
  if (facepose::Status made = facepose::createDirectories(folder); !made)
    return failure(made.error().message, kExitRunFailure);
  for (const std::string& path : {paths.faceTraced, paths.pose, paths.peopleJson, paths.peopleCsv})
    if (facepose::Status can = facepose::checkCanWrite(path); !can) return failure(can.error().message, kExitRunFailure);

  facepose::DetectionConfig config;
  config.weakFaces = true;  // they may keep a trace alive
  auto start = facepose::startAnalysis("[Track]", videoPath, maxFrames, config, say);
  if (!start) return startupFailure(start.error().message);
  const facepose::VideoProperties props = start->video->properties();
  const facepose::PictureSize shown = facepose::squarePixelSize(props);  // what the detectors see
  std::vector<facepose::Detectors> workers = start->detectors.makeWorkers(
      facepose::defaultWorkerCount(start->detectors.memoryNeed(shown.width, shown.height)));
  auto tracked = facepose::withLiveProgress(
      "[track]", maxFrames, start->video, [&](facepose::FrameSource& source, const facepose::Progress& progress) {
        return track::trackFrames(source, maxFrames, workers,
                                  facepose::Showing(props.clockwiseTurns, props.pixelWidth, props.pixelHeight),
                                  track::TrackingOptions{}, progress);
      });
  if (!tracked) return failure("Detection failed on " + tracked.error().message, kExitRunFailure);

  const double fps = static_cast<double>(props.fps);
  // Every file is complete before any replaces what was there. The files'
  // records are made one at a time, each dropped once written, and the
  // frames once the people's record holds them: an hour of video keeps two
  // copies of its poses at most, not three.
  std::vector<std::unique_ptr<facepose::AtomicFile>> files;
  facepose::Status written;
  auto add = [&](facepose::Expected<std::unique_ptr<facepose::AtomicFile>> file) {
    if (!written) return;
    if (file)
      files.push_back(std::move(*file));
    else
      written = file.error();
  };
  add(facepose::writeJsonBeside(paths.faceTraced, [&](facepose::JsonWriter& json) {
    facepose::writeFaceTracedJson(json, track::faceTracedRecord(tracked->frames, fps, tracked->samples));
  }));
  add(facepose::writeJsonBeside(paths.pose, [&](facepose::JsonWriter& json) {
    facepose::writePoseJson(json, track::poseRecord(tracked->frames, fps, tracked->samples));
  }));
  if (!written) return failure(written.error().message, kExitRunFailure);
  const facepose::PeopleFile people = track::peopleRecord(tracked->frames, tracked->personOf, fps, tracked->samples);
  const std::vector<std::string> summary = track::summaryLines(tracked->frames, tracked->traces, people, paths);
  std::vector<track::TrackedFrame>().swap(tracked->frames);
  add(facepose::writeJsonBeside(paths.peopleJson,
                                [&](facepose::JsonWriter& json) { facepose::writePeopleJson(json, people); }));
  if (written) {
    auto csv = facepose::AtomicFile::create(paths.peopleCsv);
    if (csv) facepose::writePeopleCsv(**csv, people);
    add(std::move(csv));
  }
  if (written) {
    std::vector<facepose::AtomicFile*> together;
    for (auto& file : files) together.push_back(file.get());
    written = facepose::commitTogether(together);
  }
  if (!written) return failure(written.error().message, kExitRunFailure);
  say("");
  for (const std::string& line : summary) say(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facepose::removeTemporaryFilesWhenStopped();
  facepose::startVideoProgram();
  auto command = facepose::parseCommand(kCommand, argc, argv);
  if (command && command->help) {
    std::fputs(facepose::helpText(kCommand).c_str(), stdout);
    return 0;
  }
  facepose::Expected<int64_t> maxFrames = facepose::kDefaultFrameLimit;
  if (command && command->values.size() >= 2) maxFrames = facepose::frameCountArgument("max_frames", command->values[1]);
  if (!command || !maxFrames) {
    facepose::warn("[ERROR] " + (!command ? command.error().message : maxFrames.error().message));
    facepose::warn(facepose::usageLine(kCommand));
    return kExitStartup;
  }
  const std::string videoPath = command->values[0];
  const std::string outputFolder = command->values.size() >= 3 ? command->values[2] : ".";
  return facepose::runGuarded([&] { return trackVideo(videoPath, *maxFrames, outputFolder); }, kExitRunFailure,
                              facepose::ErrorsTo::StandardError);
}
