// What regionscan keeps per frame, the comparison statistics, the summary
// file, the writing of both result files and the "Face-Pose Cropping
// Experiment Report".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crop_region.h"
#include "frames_file.h"
#include "json_writer.h"
#include "records.h"
#include "status.h"
#include "video_settings.h"

namespace regionscan {

using facepose::kOutputDir;
// A face and a nose nearer than this (city-block px) count as a match.
inline constexpr double kMatchDistance = 100.0;

struct Summary {
  int64_t totalFrames = 0;
  int64_t fullFrameMatches = 0;
  int64_t croppedMatches = 0;
  double fullFrameAvgDist = 0;
  double croppedAvgDist = 0;
  bool operator==(const Summary&) const = default;
};

struct CropStatistics {
  Summary summary;
  std::vector<double> fullFrameDistances;
  std::vector<double> croppedDistances;
};

FrameResult makeFrameResult(int64_t frameIndex, const std::vector<facepose::FaceResult>& faces,
                            const std::vector<PoseResult>& posesFull, const std::vector<PoseResult>& posesCrop,
                            const std::optional<BBox>& cropRect);

// Every face against every pose of its frame. Region noses are moved back
// into frame coordinates by the region's origin before they are compared
// with the face centres, which are in frame coordinates.
CropStatistics computeSummary(const std::vector<FrameResult>& frames);

void writeSummaryJson(facepose::JsonWriter& json, const Summary& summary);

// Creates kOutputDir and writes regionscan_frames.json and
// regionscan_summary.json, each whole; both are complete and on disk before
// either replaces a file from before (commitTogether, safe_write.h). An
// Error when the folder cannot be made or a file cannot be written.
facepose::Status writeResultFiles(const std::vector<FrameResult>& frames, const Summary& summary);

std::string cropReport(const Summary& summary, const std::vector<double>& fullFrameDistances,
                       const std::vector<double>& croppedDistances);

// Prints cropReport(...) on standard output.
void printCropReport(const Summary& summary, const std::vector<double>& fullFrameDistances,
                     const std::vector<double>& croppedDistances);

}  // namespace regionscan
