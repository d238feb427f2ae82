// What track keeps per frame, the two files it writes (in the formats
// idjoin reads) and its console summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"
#include "trace_files.h"

namespace track {

struct TrackedFace {
  facepose::FaceResult face;
  int64_t traceId = 0;
};

// One analysed frame: its index in the video, the faces that belong to a
// trace (in the detector's order), and the poses.
struct TrackedFrame {
  int64_t frame = 0;
  std::vector<TrackedFace> faces;
  std::vector<facepose::PoseResult> poses;
};

// face_traced.json: status "ok", the frame count and rate, per frame its
// number, time (frame / fps; 0 when the rate is unknown) and faces, and per
// trace its path.
facepose::FaceTraced faceTracedRecord(const std::vector<TrackedFrame>& frames, double fps, int64_t frameCount);

// pose.json: per frame its number, time and persons (box and named joints).
facepose::PoseJson poseRecord(const std::vector<TrackedFrame>& frames, double fps, int64_t frameCount);

// "  Frame 50: 6 faces in 5 traces, 6 poses"
std::string progressLine(const TrackedFrame& frame);

// The closing lines: frames, faces and traces, the longest traces, poses,
// and where the files are.
std::vector<std::string> summaryLines(const std::vector<TrackedFrame>& frames, int64_t traces,
                                      const std::string& faceTracedPath, const std::string& posePath);

}  // namespace track
