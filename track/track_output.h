// What track keeps per frame, the files it writes (face_traced.json and
// pose.json in the formats idjoin reads, people.json and people.csv) and its
// console summary.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "people_file.h"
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
  // When the frame is shown, from the video's timestamps; NaN when unknown
  // (the files then give frame / fps).
  double seconds = std::numeric_limits<double>::quiet_NaN();
  std::vector<TrackedFace> faces;
  std::vector<facepose::PoseResult> poses;
  // Parallel to `poses`: the body tracklet of each, and the face (an index
  // into `faces`) the nose rule joined to it.
  std::vector<int64_t> tracklets;
  std::vector<std::optional<size_t>> poseFaces;
};

// Carries face traces over the bodies that show them: where a face trace
// starts on a body tracklet (joined to its pose by the nose rule) whose last
// face trace has ended for good (it is not seen again anywhere later in the
// clip), the new trace takes that trace's id. A face turned away or missed
// for longer than the face tracker waits, or moving faster than its overlap
// holds, then keeps its id while the body is followed. The ids in `frames`
// are changed; returns how many traces are left.
int64_t carryFaceTracesOverBodies(std::vector<TrackedFrame>& frames);

// face_traced.json: status "ok", the frame count and rate, per frame its
// number, time (when it is shown; else frame / fps, or 0 when the rate is
// unknown too) and faces, and per
// trace its path.
facepose::FaceTraced faceTracedRecord(const std::vector<TrackedFrame>& frames, double fps, int64_t frameCount);

// pose.json: per frame its number, time and persons (box and named joints).
facepose::PoseJson poseRecord(const std::vector<TrackedFrame>& frames, double fps, int64_t frameCount);

// people.json's content: per frame each pose as its tracklet's person
// (`personOf`: tracklet id -> person; 0 for a pose without one), with the
// face joined to it; and the persons' spans.
facepose::PeopleFile peopleRecord(const std::vector<TrackedFrame>& frames, const std::map<int64_t, int64_t>& personOf,
                                  double fps, int64_t frameCount);

// "  Frame 50: 6 faces in 5 traces, 6 poses"
std::string progressLine(const TrackedFrame& frame);

struct OutputPaths {
  std::string faceTraced, pose, peopleJson, peopleCsv;
};

// The closing lines: frames, faces and traces, the longest traces, poses,
// and where idjoin's files are; then the persons (and how many of them were
// seen for a second or more), the longest on screen, and where their files
// are.
std::vector<std::string> summaryLines(const std::vector<TrackedFrame>& frames, int64_t traces,
                                      const facepose::PeopleFile& people, const OutputPaths& paths);

}  // namespace track
