// What annotate draws, read from a results file of run (result.json), of
// regionscan (regionscan_frames.json) or of track (people.json) with those
// programs' own readers; the kind is told by the content.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input_text.h"
#include "matching.h"
#include "people_file.h"
#include "records.h"
#include "result_file.h"
#include "status.h"

namespace annotate {

enum class ResultsKind { SyncResult, RegionScan, People };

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
  std::optional<facepose::BBoxResult> region;
  // run: faces matched to poses, by run's own rule; track: each person's
  // face and pose.
  std::vector<facepose::FacePosePair> pairs;
  // track: the person of each pose.
  std::vector<int64_t> persons;
};

struct Results {
  ResultsKind kind = ResultsKind::SyncResult;
  // result.json's videoInfo and summary; regionscan's file has neither.
  std::optional<run::VideoInfo> videoInfo;
  std::optional<run::Summary> summary;
  std::vector<FrameMarks> frames;  // in file order
  // people.json's frame rate and persons.
  double peopleFps = 0;
  std::vector<facepose::PersonSpan> persons;
};

// Reads a results file's text. The Error says where in the document the
// problem is: "frames[3].faces[0].x: expected an integer".
facepose::Expected<Results> readResults(const facepose::InputText& text);

// Checks the results against the video: for result.json its videoInfo (the
// frame size, the frame rate, and the duration within half a frame), for
// people.json its frame rate, for every kind frame indices that are counted from 0 and ascending and regions
// that are not entirely outside the frame. The Error is the one-line reason.
facepose::Status checkFitsVideo(const Results& results, const run::VideoInfo& video);

}  // namespace annotate
