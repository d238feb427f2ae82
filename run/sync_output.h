// Writing result.json into the output folder, and the "Face-Pose Sync
// Analysis Report".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "result_file.h"
#include "status.h"
#include "sync_stats.h"
#include "video_settings.h"

namespace run {

using facepose::kOutputDir;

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
