// Body poses with MoveNet MultiPose Lightning (17 COCO joints, several
// people) run by OpenCV's dnn module on the ONNX file made by
// models/movenet_to_onnx.py; the post-processing is pose_decode.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector.h"

namespace facepose {

struct MoveNetOptions {
  // The frame's long side is scaled to this many pixels (a multiple of 32
  // keeps the padding small); the short side is padded to a multiple of 32.
  int longSide = 384;
  int topK = 20;               // centre candidates decoded (the original graph uses 6)
  float personScore = 0.2f;    // people below this are dropped
};

class MoveNetDetector : public PoseDetector {
 public:
  // Loads the ONNX model; nullptr and `error` set when it cannot be loaded.
  static std::unique_ptr<MoveNetDetector> create(const std::string& modelPath, std::string& error,
                                                 const MoveNetOptions& options = {});
  ~MoveNetDetector() override;
  MoveNetDetector(const MoveNetDetector&) = delete;
  MoveNetDetector& operator=(const MoveNetDetector&) = delete;

  // Every joint of every person found, normalised to the image, origin
  // lower-left, confidence = joint score (no joint threshold here). People in
  // decreasing order of centre score. std::nullopt when the image is unusable
  // or OpenCV fails. Not safe to call from two threads at once.
  std::optional<std::vector<BodyObservation>> detectBodies(const ImageView& image) override;

  const MoveNetOptions& options() const { return options_; }
  void setOptions(const MoveNetOptions& options) { options_ = options; }

 private:
  struct Impl;
  MoveNetDetector(std::unique_ptr<Impl> impl, const MoveNetOptions& options);
  std::unique_ptr<Impl> impl_;
  MoveNetOptions options_;
};

}  // namespace facepose
