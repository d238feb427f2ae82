// Finding and loading the detection models without any setting, and the
// detectors made from them.
//
// Each model file is looked for, in this order, in:
//   1. the folder baked in at build time (FACEPOSE_MODEL_DIR, where
//      scripts/setup puts them);
//   2. <folder of the running program>/models/;
//   3. <folder of the running program>/../share/facepose/models/.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector.h"
#include "inference.h"

namespace facepose {

// The face network as the programs run it (any input size), and the file it
// was made from, as shipped (256x256 only).
inline constexpr const char* kFaceModelFile = "blazeface_back.onnx";
inline constexpr const char* kFaceShippedModelFile = "blazeface_back_256.onnx";
// The pose network with 8-bit weights and activations, as the programs run
// it, and the float network it was quantized from (kept for checks and as
// the benchmarks' reference).
inline constexpr const char* kPoseModelFile = "movenet_multipose.onnx";
inline constexpr const char* kPoseFloatModelFile = "movenet_multipose_float.onnx";

// The folders searched, in order.
std::vector<std::string> modelSearchFolders();

// The first readable copy of `fileName` in the search folders, or an Error:
// "Model file not found: <path under the build-time folder>. Run
// scripts/setup to fetch the models." (or "Cannot load model <path>:
// <reason>" when a copy exists but cannot be read).
Expected<std::string> findModelFile(const std::string& fileName);

// The two networks, loaded once per run and shared by every worker: a
// session may run on several threads at once.
struct Models {
  std::shared_ptr<const inference::Session> face;
  std::shared_ptr<const inference::Session> pose;
};

// Finds and loads both models. The Error is one line (without "[ERROR] ").
Expected<Models> loadModels();

// The float pose network, for comparisons with the one the programs run.
Expected<std::shared_ptr<const inference::Session>> loadFloatPoseModel();

// One worker's detectors over the shared networks, with the library's
// chosen settings. Cheap to make; a Detectors serves one thread at a time.
struct Detectors {
  std::unique_ptr<FaceDetector> face;
  std::unique_ptr<PoseDetector> pose;
};
Detectors makeDetectors(const Models& models);

// The same for a face tracker: the face detector also reports the weak faces
// (scoring from 0.3 up to the report threshold), marked as such.
Detectors makeTrackingDetectors(const Models& models);

// Network input side for close-up images, such as a region cut out around
// a face: head and shoulders then fill the image, and the network finds the
// person best when the image is scaled down rather than up.
inline constexpr int kCloseUpLongSide = 224;

// A pose detector for close-up images (regions around a face).
std::unique_ptr<PoseDetector> makeCloseUpPoseDetector(const Models& models);

}  // namespace facepose
