// The one place where detectors are made: a configuration says what a
// program needs, the factory loads the networks once and makes each worker
// its own set of detectors over them. Programs never name a model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detection/detector.h"
#include "memory_budget.h"
#include "status.h"

namespace facepose {

namespace inference {
class Session;
}

// Which networks find faces.
enum class FaceModels {
  // MediaPipe's full-range detector, FaceBoxes and RetinaFace merged: faces
  // at any angle, in crowds and in small images (the default). Where they
  // find a face under 32 px, BlazeFace's pass for small faces is added.
  anyAngle,
  // Those three and BlazeFace's pass for small faces (16-32 px in crowds)
  // on every image: for about 1.5 times the time.
  all,
  // BlazeFace alone: frontal faces.
  frontal,
  // One network alone, for comparing them.
  faceBoxesOnly,
  fullRangeOnly,
  // face-api's SSD MobileNet V1 (WIDER FACE), measured and not chosen.
  ssdOnly,
  // RetinaFace alone (MobileNet 0.25, WIDER FACE).
  retinaFaceOnly,
};

// The setting (an environment variable) that picks the face networks by
// name: "any-angle", "all", "frontal", "faceboxes", "full-range", "ssd",
// "retinaface".
inline constexpr const char* kFaceModelsSetting = "FACEPOSE_FACES";
Expected<FaceModels> faceModelsFromName(std::string_view name);
// The setting's choice; any-angle when it is unset or empty.
Expected<FaceModels> faceModelsFromEnvironment();

// How bodies are found.
enum class PoseModels {
  // MoveNet MultiPose on the whole image, helped by the faces (the default).
  multiPerson,
  // Then each body refined by MoveNet SinglePose Thunder on a crop of its
  // own: joints placed better, for about twice the time on a scene of six
  // people.
  refined,
};

// The setting that picks them: "multi-person" or "refined".
inline constexpr const char* kPoseModelsSetting = "FACEPOSE_POSES";
Expected<PoseModels> poseModelsFromName(std::string_view name);
// The setting's choice; multi-person when it is unset or empty.
Expected<PoseModels> poseModelsFromEnvironment();

// The setting that also searches every image turned by a quarter, a half
// and three quarters of a turn, for people lying on their side or upside
// down, faces and bodies: "1"; "0", empty or unset for the image as it is
// alone. The whole-image searches then run four times instead of once: run
// takes 3.1-3.6 times as long.
inline constexpr const char* kTurnedSetting = "FACEPOSE_TURNED";
// The setting's choice; false when it is unset or empty.
Expected<bool> turnedFromEnvironment();

struct DetectionConfig {
  // Unset: the choice of the FACEPOSE_POSES setting.
  std::optional<PoseModels> poseModels;
  // Unset: the choice of the FACEPOSE_FACES setting.
  std::optional<FaceModels> faceModels;
  // Unset: the choice of the FACEPOSE_TURNED setting.
  std::optional<bool> turned;
  // Faces scoring from 0.3 up to the report threshold are delivered too,
  // marked weak: a tracker may let them keep a trace alive.
  bool weakFaces = false;
  // A pose detector for close-up images (a region cut out around a face),
  // where head and shoulders fill the picture.
  bool closeUpPoses = false;
  // The pose network with float weights instead of the 8-bit one the
  // programs run: the reference that checks and benchmarks compare with.
  bool floatPoseNetwork = false;
  // The same for FaceBoxes: float weights instead of 8 bits.
  bool floatFaceNetwork = false;
  // The whole-image pose pass's input side (long side of the image, in
  // network pixels); 0 for the detector's own choice.
  int poseLongSide = 0;
};

// One worker's detectors. A set serves one thread at a time.
struct Detectors {
  std::unique_ptr<FaceDetector> face;
  std::unique_ptr<PoseDetector> pose;
  std::unique_ptr<PoseDetector> closeUpPose;  // only with DetectionConfig::closeUpPoses
};

class DetectorFactory {
 public:
  // Finds and loads the networks the configuration needs. The Error is one
  // line (without "[ERROR] "), such as "Model file not found: ...".
  static Expected<DetectorFactory> load(const DetectionConfig& config = {});

  // A new set of detectors over the shared networks; cheap.
  Detectors make() const;
  // One set for each of `count` workers.
  std::vector<Detectors> makeWorkers(int count) const;

  const DetectionConfig& config() const { return config_; }

  // The memory that analysing width x height frames with these networks
  // takes, once and per worker; measured peaks, rounded up.
  MemoryNeed memoryNeed(int64_t width, int64_t height) const;

 private:
  DetectionConfig config_;
  std::shared_ptr<const inference::Session> face_;
  std::shared_ptr<const inference::Session> faceBoxes_;
  std::shared_ptr<const inference::Session> fullRangeFace_;
  std::shared_ptr<const inference::Session> ssdFace_;
  std::shared_ptr<const inference::Session> retinaFace_;
  std::shared_ptr<const inference::Session> pose_;
  std::shared_ptr<const inference::Session> singlePose_;
};

// Network input side for close-up images: head and shoulders then fill the
// image, and the network finds the person best when the image is scaled
// down rather than up.
inline constexpr int kCloseUpLongSide = 224;

// Input side of the whole-image pose pass for people too large for the
// first one: the size the network is trained at.
inline constexpr int kCoarsePoseLongSide = 256;

}  // namespace facepose
