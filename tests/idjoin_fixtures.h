// Small builders for idjoin records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trace_records.h"

namespace idjoin::fixtures {

inline FaceTraced::FaceInFrame face(int64_t traceId, int64_t x, int64_t y, int64_t w = 20, int64_t h = 20) {
  return {0, traceId, BBox{x, y, w, h}, 0.9};
}

// A face-trace record with one entry per (frame number, faces).
inline FaceTraced faceTraced(std::vector<std::pair<int64_t, std::vector<FaceTraced::FaceInFrame>>> frames) {
  FaceTraced out;
  out.status = "ok";
  out.frame_count = 100;
  out.fps = 29.97;
  for (auto& [number, faces] : frames) out.frames.push_back({number, 0.0, std::move(faces)});
  return out;
}

// A pose whose nose is at (x, y), with a second keypoint after it.
inline PoseJson::PoseFrame::PersonEntry poseWithNose(double x, double y) {
  return {std::nullopt, {Keypoint{"nose", x, y, 0.8f}, Keypoint{"leftEye", x + 5, y - 5, 0.7f}}};
}

inline PoseJson::PoseFrame::PersonEntry poseWithoutNose() {
  return {BBox{1, 2, 3, 4}, {Keypoint{"leftEye", 10, 10, 0.7f}}};
}

inline PoseJson::PoseFrame poseFrame(std::optional<int64_t> number,
                                     std::vector<PoseJson::PoseFrame::PersonEntry> persons) {
  return {number, number ? std::optional<double>(static_cast<double>(*number) / 10) : std::nullopt,
          std::move(persons)};
}

inline PoseJson poseJson(std::vector<PoseJson::PoseFrame> frames) {
  return {3, 30.0, std::move(frames)};
}

}  // namespace idjoin::fixtures
