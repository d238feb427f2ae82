// Records read from face_traced.json and pose.json, and the linked result
// written to pose_traced.json. Field names are the JSON keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace idjoin {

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
  std::map<std::string, TraceEntry> traces;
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

struct VoviZazoriOutput {
  struct PersonInFrame {
    int64_t person_index = 0;
    std::optional<int64_t> trace_id;
    std::optional<BBox> bbox;
    std::vector<Keypoint> keypoints;
    double match_distance = 0;  // +infinity when no face was examined
    bool operator==(const PersonInFrame&) const = default;
  };
  struct VoviZazoriFrame {
    int64_t frame_number = 0;
    double time_seconds = 0;
    std::vector<PersonInFrame> persons;
    bool operator==(const VoviZazoriFrame&) const = default;
  };
  struct TraceMapping {
    int64_t trace_id = 0;
    int64_t pose_count = 0;
    std::vector<int64_t> frames;  // distinct, ascending
    bool operator==(const TraceMapping&) const = default;
  };
  struct Stats {
    int64_t total_frames = 0;
    int64_t frames_with_pose = 0;
    int64_t matched_poses = 0;
    int64_t unmatched_poses = 0;
    double avg_distance = 0;
    double median_distance = 0;
    bool operator==(const Stats&) const = default;
  };

  std::string status;
  int64_t frame_count = 0;
  double fps = 0;
  std::vector<VoviZazoriFrame> frames;
  std::map<std::string, TraceMapping> trace_mapping;  // key: trace id in decimal
  Stats stats;
  bool operator==(const VoviZazoriOutput&) const = default;
};

}  // namespace idjoin
