// regionscan_frames.json, the per-frame file regionscan writes: its record,
// its writer and its reader (annotate reads it). Field names are the JSON
// keys.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input_text.h"
#include "json_writer.h"
#include "records.h"
#include "status.h"

namespace regionscan {

struct FrameResult {
  struct FaceEntry {
    int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const FaceEntry&) const = default;
  };
  struct PoseEntry {
    int64_t x = 0, y = 0, w = 0, h = 0;
    double noseX = 0, noseY = 0;
    bool operator==(const PoseEntry&) const = default;
  };
  int64_t frame = 0;
  int64_t faceCount = 0;
  int64_t poseFullCount = 0;
  int64_t poseCropCount = 0;
  std::vector<FaceEntry> faces;
  std::vector<PoseEntry> posesFull;
  // Coordinates local to the region image in which they were found.
  std::vector<PoseEntry> posesCrop;
  // The region analysed for posesCrop, in frame pixels; absent without a face.
  std::optional<facepose::BBoxResult> cropRect;
  bool operator==(const FrameResult&) const = default;
};

// The whole document, an array of frames: keys sorted.
void writeFramesJson(facepose::JsonWriter& json, const std::vector<FrameResult>& frames);

// A frames file as writeFramesJson writes it: every key it writes is
// required (but "cropRect"), unknown keys are ignored. The Error says where:
// "[3].posesCrop[0].noseX: expected a number, found null".
facepose::Expected<std::vector<FrameResult>> readFramesJson(const facepose::InputText& json);

}  // namespace regionscan
