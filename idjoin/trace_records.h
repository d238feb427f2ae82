// Records read from face_traced.json and pose.json (trace_files.h), and the
// linked result written to pose_traced.json. Field names are the JSON keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "trace_files.h"

namespace idjoin {

// The two input files' records are shared with track, which writes them.
using facepose::BBox;
using facepose::FaceTraced;
using facepose::Keypoint;
using facepose::PoseJson;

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
