// What annotate draws, read from a results file of run (result.json) or of
// regionscan (regionscan_frames.json); the kind is told by the content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matching.h"
#include "records.h"
#include "status.h"

namespace annotate {

enum class ResultsKind { SyncResult, RegionScan };

// One analysed frame's detections, in frame pixels.
struct FrameMarks {
  int64_t frame = 0;
  std::vector<facepose::FaceResult> faces;  // regionscan files give no confidence (0)
  // run: the poses; regionscan: the poses found on the whole frame, each with
  // only its nose as keypoint.
  std::vector<facepose::PoseResult> poses;
  // regionscan: the poses found in the region around the first face, moved
  // into frame coordinates, and that region.
  std::vector<facepose::PoseResult> regionPoses;
  std::optional<facepose::PoseResult::BBoxResult> region;
  // run: faces matched to poses, by run's own rule.
  std::vector<facepose::FacePosePair> pairs;
};

struct Results {
  ResultsKind kind = ResultsKind::SyncResult;
  // result.json's videoInfo: the frame size the results were made for.
  std::optional<int64_t> width, height;
  std::vector<FrameMarks> frames;  // in file order
  // result.json's summary: each key with its number as written.
  std::vector<std::pair<std::string, std::string>> summary;
};

// Parses a results file's text. The Error says where in the document the
// problem is: "frames[3].faces[0].x: expected an integer".
facepose::Expected<Results> parseResults(std::string_view json);

// Checks the results against the video: the frame size (result.json only),
// frame indices that are counted from 0, ascending and below `frameCount`
// when that is known (> 0), and regions and boxes that are not entirely
// outside the frame. The Error is the one-line reason.
facepose::Status checkFitsVideo(const Results& results, int64_t width, int64_t height, int64_t frameCount);

}  // namespace annotate
