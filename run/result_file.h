// result.json, the file run writes: its records, its writer and its reader
// (annotate reads it). Field names are the JSON keys.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input_text.h"
#include "json_writer.h"
#include "records.h"
#include "status.h"

namespace run {

// The report's figures over all analysed frames.
struct Summary {
  int64_t totalFrames = 0;
  int64_t framesWithFace = 0;
  int64_t framesWithPose = 0;
  int64_t framesWithBoth = 0;
  double syncRate = 0;    // framesWithBoth / framesWithFace, a fraction
  double poseRecall = 0;  // the same quotient
  int64_t distanceCount = 0;
  double avgDistance = 0;
  double medianDistance = 0;
  int64_t under50 = 0;  // cumulative: every count includes the smaller ones
  int64_t under100 = 0;
  int64_t under150 = 0;
  int64_t under200 = 0;
  int64_t under300 = 0;
  bool operator==(const Summary&) const = default;
};

struct VideoInfo {
  int64_t width = 0;
  int64_t height = 0;
  double fps = 0;  // the stream's 32-bit nominal rate, widened
  // Seconds; absent for a stream of unknown length, and then left out of
  // the file rather than written as an invented number.
  std::optional<double> duration;
  bool operator==(const VideoInfo&) const = default;
};

struct Output {
  VideoInfo videoInfo;
  int64_t totalFrames = 0;
  std::vector<facepose::FrameResult> frames;
  Summary summary;
  bool operator==(const Output&) const = default;
};

// The whole document: keys sorted, every field written.
void writeOutputJson(facepose::JsonWriter& json, const Output& output);

// A result.json as writeOutputJson writes it: every key it writes is
// required (but "duration"), unknown keys are ignored, keypoint names must
// be joint names. The Error says where: "frames[3].faces[0].x: expected an
// integer, found a string".
facepose::Expected<Output> readOutputJson(const facepose::InputText& json);

}  // namespace run
