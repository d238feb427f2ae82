// result.json and the "Face-Pose Sync Analysis Report".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_writer.h"
#include "records.h"
#include "status.h"
#include "video_settings.h"
#include "sync_stats.h"

namespace run {

using facepose::kOutputDir;

struct VideoInfo {
  int64_t width = 0;
  int64_t height = 0;
  double fps = 0;  // the stream's 32-bit nominal rate, widened
  // Seconds; absent for a stream of unknown length, and then left out of
  // the file rather than written as an invented number.
  std::optional<double> duration;
};

struct Output {
  VideoInfo videoInfo;
  int64_t totalFrames = 0;
  std::vector<facepose::FrameResult> frames;
  Summary summary;
};

// The whole document: keys sorted, every field written.
void writeOutputJson(facepose::JsonWriter& json, const Output& output);

// Creates kOutputDir with its parents and writes kOutputDir + "/result.json"
// whole (temporary file, then rename). Returns the path written, or an
// Error with a one-line reason naming the path.
facepose::Expected<std::string> writeSyncResult(const VideoInfo& videoInfo, int64_t totalFrames,
                                                std::vector<facepose::FrameResult> frameResults,
                                                const Summary& summary);

// The report, every line ending in '\n'.
std::string syncReport(int64_t width, int64_t height, float fps, double duration, const Summary& summary,
                       const std::vector<double>& allDistances, const std::string& outputPath);

// Prints syncReport(...) on standard output.
void printSyncReport(int64_t width, int64_t height, float fps, double duration, const Summary& summary,
                     const std::vector<double>& allDistances, const std::string& outputPath);

}  // namespace run
