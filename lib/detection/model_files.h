// Finding the detection models without any setting.
//
// Each model file is looked for, in this order, in:
//   1. the folder baked in at build time (FACEPOSE_MODEL_DIR, where
//      scripts/setup puts them);
//   2. <folder of the running program>/models/;
//   3. <folder of the running program>/../share/facepose/models/.
#pragma once

#include <string>
#include <vector>

#include "status.h"

namespace facepose {

// The face network as the programs run it (any input size), and the file it
// was made from, as shipped (256x256 only).
inline constexpr const char* kFaceModelFile = "blazeface_back.onnx";
inline constexpr const char* kFaceShippedModelFile = "blazeface_back_256.onnx";
// The face networks trained for faces at any angle and in crowds: FaceBoxes
// and MediaPipe's full-range detector, for inputs of any size. FaceBoxes
// runs in 8 bits (models/quantize_faces.py); the float network it was
// quantized from is the reference of checks.
inline constexpr const char* kFaceBoxesModelFile = "faceboxes.onnx";
inline constexpr const char* kFaceBoxesFloatModelFile = "faceboxes_float.onnx";
inline constexpr const char* kFullRangeFaceModelFile = "face_full_range.onnx";
// RetinaFace (MobileNet 0.25) for inputs of any size, and the file it was
// made from, as shipped (640x640 only).
inline constexpr const char* kRetinaFaceModelFile = "retinaface.onnx";
inline constexpr const char* kRetinaFaceShippedModelFile = "retinaface_640.onnx";
// The SSD MobileNet V1 face detector of face-api, for comparisons.
inline constexpr const char* kSsdFaceModelFile = "face_ssd.onnx";
// MoveNet SinglePose Thunder, which refines each body on request, in 8 bits
// (models/quantize_body.py).
inline constexpr const char* kSinglePoseModelFile = "movenet_thunder.onnx";
// The pose network with 8-bit weights and activations, as the programs run
// it, and the float network it was quantized from (the reference of checks
// and benchmarks).
inline constexpr const char* kPoseModelFile = "movenet_multipose.onnx";
inline constexpr const char* kPoseFloatModelFile = "movenet_multipose_float.onnx";

// The folders searched, in order.
std::vector<std::string> modelSearchFolders();

// The first readable copy of `fileName` in the search folders, or an Error:
// "Model file not found: <path under the build-time folder>. Run
// scripts/setup to fetch the models." (or "Cannot load model <path>:
// <reason>" when a copy exists but cannot be read).
Expected<std::string> findModelFile(const std::string& fileName);

}  // namespace facepose
