// Finding and loading the two detection models without any setting.
//
// Each model file is looked for, in this order, in:
//   1. the folder baked in at build time (FACEPOSE_MODEL_DIR, where
//      scripts/setup puts them);
//   2. <folder of the running program>/models/;
//   3. <folder of the running program>/../share/facepose/models/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector.h"

namespace facepose {

inline constexpr const char* kFaceModelFile = "blazeface_back_256.onnx";
inline constexpr const char* kPoseModelFile = "movenet_multipose.onnx";

// The folders searched, in order.
std::vector<std::string> modelSearchFolders();

// The first readable copy of `fileName` in the search folders. When there is
// none, std::nullopt and `error` says so: "Model file not found: <path under
// the build-time folder>. Run scripts/setup to fetch the models." (or
// "Cannot load model <path>: <reason>" when a copy exists but cannot be read).
std::optional<std::string> findModelFile(const std::string& fileName, std::string& error);

struct Detectors {
  std::unique_ptr<FaceDetector> face;
  std::unique_ptr<PoseDetector> pose;
};

// Finds and loads both models with the library's chosen settings, and sets
// OpenCV's thread count. Load once per program run and reuse for every frame.
// On failure std::nullopt and `error` holds one line (without "[ERROR] ").
std::optional<Detectors> loadDetectors(std::string& error);

// Network input side for close-up images, such as a region cut out around
// a face: head and shoulders then fill the image, and the network finds the
// person best when the image is scaled down rather than up.
inline constexpr int kCloseUpLongSide = 224;

// A second pose detector for close-up images (regions around a face).
// nullptr and `error` set as for loadDetectors.
std::unique_ptr<PoseDetector> loadCloseUpPoseDetector(std::string& error);

}  // namespace facepose
