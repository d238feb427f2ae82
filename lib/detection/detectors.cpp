#include "detectors.h"

#include "blazeface.h"
#include "inference.h"
#include "model_files.h"
#include "movenet.h"

namespace facepose {

namespace {

Expected<std::shared_ptr<const inference::Session>> openModel(const char* fileName,
                                                              const inference::ModelSignature& signature) {
  Expected<std::string> path = findModelFile(fileName);
  if (!path) return path.error();
  Expected<std::unique_ptr<inference::Session>> session = inference::openSession(*path, signature);
  if (!session) return session.error();
  return std::shared_ptr<const inference::Session>(std::move(*session));
}

}  // namespace

Expected<DetectorFactory> DetectorFactory::load(const DetectionConfig& config) {
  DetectorFactory factory;
  factory.config_ = config;
  auto face = openModel(kFaceModelFile, blazeFaceSignature());
  if (!face) return face.error();
  auto pose = openModel(config.floatPoseNetwork ? kPoseFloatModelFile : kPoseModelFile, moveNetSignature());
  if (!pose) return pose.error();
  factory.face_ = std::move(*face);
  factory.pose_ = std::move(*pose);
  return factory;
}

Detectors DetectorFactory::make() const {
  BlazeFaceOptions faceOptions;
  if (config_.weakFaces) faceOptions.weakThreshold = 0.3f;
  Detectors d;
  d.face = std::make_unique<BlazeFaceDetector>(face_, faceOptions);
  MoveNetOptions poseOptions;
  if (config_.poseLongSide > 0) poseOptions.longSide = config_.poseLongSide;
  d.pose = std::make_unique<MoveNetDetector>(pose_, poseOptions);
  if (config_.closeUpPoses) {
    // Measured on regions of three face widths around the faces of the demo
    // video: the strongest person centre lies at network sizes of 160-256 px
    // (0.5-0.94) and falls to 0.2-0.7 from 288 px up, where the head alone
    // fills too much of the input.
    MoveNetOptions closeUp;
    closeUp.longSide = kCloseUpLongSide;
    closeUp.maxGuidedCrops = 0;
    d.closeUpPose = std::make_unique<MoveNetDetector>(pose_, closeUp);
  }
  return d;
}

std::vector<Detectors> DetectorFactory::makeWorkers(int count) const {
  std::vector<Detectors> workers;
  for (int i = 0; i < count; ++i) workers.push_back(make());
  return workers;
}

}  // namespace facepose
