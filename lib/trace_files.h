// The two files that link face traces to poses: face_traced.json (faces of
// every frame, each with the trace it belongs to) and pose.json (the body
// poses of every frame). idjoin reads them; track writes them. Field names
// are the JSON keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_writer.h"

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

// A box object: {"height", "width", "x", "y"}.
void writeBBoxJson(JsonWriter& json, const BBox& box);

// Each record as one JSON document: keys sorted, absent values left out.
void writeFaceTracedJson(JsonWriter& json, const FaceTraced& record);
void writePoseJson(JsonWriter& json, const PoseJson& record);

}  // namespace facepose
