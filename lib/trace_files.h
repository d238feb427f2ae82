// The two files that link face traces to poses: face_traced.json (faces of
// every frame, each with the trace it belongs to) and pose.json (the body
// poses of every frame). idjoin reads them; track writes them. Field names
// are the JSON keys.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input_text.h"
#include "json_writer.h"
#include "status.h"

namespace facepose {

struct BBox {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const BBox&) const = default;
};

struct Keypoint {
  std::string name;
  double x = 0;
  double y = 0;
  float confidence = 0;
  bool operator==(const Keypoint&) const = default;
};

struct FaceTraced {
  struct FaceInFrame {
    int64_t face_number = 0;
    int64_t trace_id = 0;
    BBox bbox;
    double confidence = 0;
    bool operator==(const FaceInFrame&) const = default;
  };
  struct FrameEntry {
    int64_t frame_number = 0;
    double time_seconds = 0;
    std::vector<FaceInFrame> faces;
    bool operator==(const FrameEntry&) const = default;
  };
  struct TraceEntry {
    struct PathEntry {
      int64_t frame = 0;
      BBox bbox;
      double confidence = 0;
      bool operator==(const PathEntry&) const = default;
    };
    std::vector<PathEntry> path;
    bool operator==(const TraceEntry&) const = default;
  };

  std::string status;
  int64_t frame_count = 0;
  double fps = 0;
  std::vector<FrameEntry> frames;
  std::map<std::string, TraceEntry> traces;  // key: the trace id in decimal
  bool operator==(const FaceTraced&) const = default;
};

struct PoseJson {
  struct PoseFrame {
    struct PersonEntry {
      std::optional<BBox> bbox;
      std::vector<Keypoint> keypoints;
      bool operator==(const PersonEntry&) const = default;
    };
    std::optional<int64_t> frame;
    std::optional<double> timestamp;
    std::vector<PersonEntry> persons;
    bool operator==(const PoseFrame&) const = default;
  };

  int64_t frame_count = 0;
  double fps = 0;
  std::vector<PoseFrame> frames;
  bool operator==(const PoseJson&) const = default;
};

// Readers. Each parses the whole document and returns either the complete
// record or an Error of one line that says where in the document the problem
// is and what it is (json_read.h). Unknown keys are ignored (but must still
// be well-formed JSON); a required key that is missing or null, a value of
// the wrong type, a fraction where an integer belongs or an integer outside
// the 64-bit range rejects the file.
Expected<FaceTraced> readFaceTraced(const InputText& json);
Expected<PoseJson> readPoseJson(const InputText& json);

// Reads pose.json handing each frame to `onFrame` as soon as it is read, in
// file order, instead of keeping it: the record returned has no frames. When
// "frames" comes twice, the later list replaces the earlier: `onFramesAgain`
// is called before its first frame. After an Error, the frames handed over
// so far mean nothing. An exception thrown by a callback ends the reading
// and passes to the caller.
Expected<PoseJson> readPoseJsonFrames(const InputText& json, const std::function<void(PoseJson::PoseFrame&&)>& onFrame,
                                      const std::function<void()>& onFramesAgain);

// Writers.
// A box object: {"height", "width", "x", "y"}.
void writeBBoxJson(JsonWriter& json, const BBox& box);

// Each record as one JSON document: keys sorted, absent values left out.
void writeFaceTracedJson(JsonWriter& json, const FaceTraced& record);
void writePoseJson(JsonWriter& json, const PoseJson& record);

}  // namespace facepose
