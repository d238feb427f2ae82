#include "detectors.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "blazeface.h"
#include "faceboxes.h"
#include "full_range_face.h"
#include "inference.h"
#include "model_files.h"
#include "merged_faces.h"
#include "movenet.h"
#include "single_pose.h"
#include "retinaface.h"
#include "ssd_face.h"
#include "turned_frames.h"

namespace facepose {

namespace {

// A face under this many pixels tall marks a crowd or a wide shot.
constexpr double kSmallFace = 32;

Expected<std::shared_ptr<const inference::Session>> openModel(const char* fileName,
                                                              const inference::ModelSignature& signature) {
  Expected<std::string> path = findModelFile(fileName);
  if (!path) return path.error();
  Expected<std::unique_ptr<inference::Session>> session = inference::openSession(*path, signature);
  if (!session) return session.error();
  return std::shared_ptr<const inference::Session>(std::move(*session));
}

}  // namespace

Expected<FaceModels> faceModelsFromName(std::string_view name) {
  static const std::pair<std::string_view, FaceModels> kNames[] = {
      {"any-angle", FaceModels::anyAngle},        {"all", FaceModels::all},
      {"frontal", FaceModels::frontal},           {"faceboxes", FaceModels::faceBoxesOnly},
      {"full-range", FaceModels::fullRangeOnly}, {"ssd", FaceModels::ssdOnly},
      {"retinaface", FaceModels::retinaFaceOnly},
  };
  std::string known;  // "a, b, ... or z", from the table
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i].first == name) return kNames[i].second;
    known += (i == 0 ? "" : i + 1 == std::size(kNames) ? " or " : ", ") + std::string(kNames[i].first);
  }
  return Error{std::string(kFaceModelsSetting) + ": unknown face models '" + std::string(name) + "' (" + known + ")"};
}

Expected<FaceModels> faceModelsFromEnvironment() {
  const char* value = std::getenv(kFaceModelsSetting);
  if (value == nullptr || *value == 0) return FaceModels::anyAngle;
  return faceModelsFromName(value);
}

Expected<PoseModels> poseModelsFromName(std::string_view name) {
  if (name == "multi-person") return PoseModels::multiPerson;
  if (name == "refined") return PoseModels::refined;
  return Error{std::string(kPoseModelsSetting) + ": unknown pose models '" + std::string(name) +
               "' (multi-person or refined)"};
}

Expected<PoseModels> poseModelsFromEnvironment() {
  const char* value = std::getenv(kPoseModelsSetting);
  if (value == nullptr || *value == 0) return PoseModels::multiPerson;
  return poseModelsFromName(value);
}

Expected<bool> turnedFromEnvironment() {
  const char* value = std::getenv(kTurnedSetting);
  if (value == nullptr || *value == 0 || std::string_view(value) == "0") return false;
  if (std::string_view(value) == "1") return true;
  return Error{std::string(kTurnedSetting) + ": unknown value '" + value + "' (1 to search turned frames, 0 not to)"};
}

Expected<DetectorFactory> DetectorFactory::load(const DetectionConfig& config) {
  DetectorFactory factory;
  factory.config_ = config;
  FaceModels faces = FaceModels::anyAngle;
  if (config.faceModels) {
    faces = *config.faceModels;
  } else {
    auto chosen = faceModelsFromEnvironment();
    if (!chosen) return chosen.error();
    faces = *chosen;
  }
  factory.config_.faceModels = faces;
  PoseModels poses = PoseModels::multiPerson;
  if (config.poseModels) {
    poses = *config.poseModels;
  } else {
    auto chosen = poseModelsFromEnvironment();
    if (!chosen) return chosen.error();
    poses = *chosen;
  }
  factory.config_.poseModels = poses;
  if (!config.turned) {
    auto turned = turnedFromEnvironment();
    if (!turned) return turned.error();
    factory.config_.turned = *turned;
  }
  if (poses == PoseModels::refined) {
    auto single = openModel(kSinglePoseModelFile, singlePoseSignature());
    if (!single) return single.error();
    factory.singlePose_ = std::move(*single);
  }
  if (faces == FaceModels::frontal || faces == FaceModels::all || faces == FaceModels::anyAngle) {
    auto face = openModel(kFaceModelFile, blazeFaceSignature());
    if (!face) return face.error();
    factory.face_ = std::move(*face);
  }
  if (faces == FaceModels::ssdOnly) {
    auto ssd = openModel(kSsdFaceModelFile, ssdFaceSignature());
    if (!ssd) return ssd.error();
    factory.ssdFace_ = std::move(*ssd);
  }
  if (faces == FaceModels::anyAngle || faces == FaceModels::all || faces == FaceModels::retinaFaceOnly) {
    auto retina = openModel(kRetinaFaceModelFile, retinaFaceSignature());
    if (!retina) return retina.error();
    factory.retinaFace_ = std::move(*retina);
  }
  if (faces == FaceModels::anyAngle || faces == FaceModels::all || faces == FaceModels::faceBoxesOnly) {
    auto boxes = openModel(config.floatFaceNetwork ? kFaceBoxesFloatModelFile : kFaceBoxesModelFile,
                           faceBoxesSignature());
    if (!boxes) return boxes.error();
    factory.faceBoxes_ = std::move(*boxes);
  }
  if (faces == FaceModels::anyAngle || faces == FaceModels::all || faces == FaceModels::fullRangeOnly) {
    auto fullRange = openModel(kFullRangeFaceModelFile, fullRangeFaceSignature());
    if (!fullRange) return fullRange.error();
    factory.fullRangeFace_ = std::move(*fullRange);
  }
  auto pose = openModel(config.floatPoseNetwork ? kPoseFloatModelFile : kPoseModelFile, moveNetSignature());
  if (!pose) return pose.error();
  factory.pose_ = std::move(*pose);
  return factory;
}

Detectors DetectorFactory::make() const {
  Detectors d;
  std::vector<std::unique_ptr<FaceDetector>> faces;
  // In order of preference where two find the same face. The full-range
  // detector's boxes overlap all 43 hand-drawn boxes of dlib's photos by
  // IoU >= 0.5; FaceBoxes' are taller (forehead in) and a third of them
  // overlap less.
  if (fullRangeFace_) {
    FullRangeFaceOptions options;
    if (config_.weakFaces) options.weakThreshold = 0.5f;
    faces.push_back(std::make_unique<FullRangeFaceDetector>(fullRangeFace_, options));
  }
  if (faceBoxes_) {
    FaceBoxesOptions options;
    if (config_.weakFaces) options.weakThreshold = 0.4f;
    faces.push_back(std::make_unique<FaceBoxesDetector>(faceBoxes_, options));
  }
  // RetinaFace comes after them: it adds the faces they miss at medium
  // sizes, turned or lying (on the labelled photos in context, an acrobat
  // lying on the floor; dlib's faces turned a quarter turn: 0.44 found
  // against 0.30), and where it finds a face they find too, theirs is kept.
  if (retinaFace_) {
    RetinaFaceOptions options;
    if (config_.weakFaces) options.weakThreshold = 0.4f;
    faces.push_back(std::make_unique<RetinaFaceDetector>(retinaFace_, options));
  }
  if (ssdFace_) {
    SsdFaceOptions options;
    if (config_.weakFaces) options.weakThreshold = 0.3f;
    faces.push_back(std::make_unique<SsdFaceDetector>(ssdFace_, options));
  }
  if (face_) {
    BlazeFaceOptions options;
    if (config_.weakFaces) options.weakThreshold = 0.3f;
    // Beside the networks above BlazeFace adds the small faces of crowds.
    options.smallFacesOnly = !faces.empty();
    auto small = std::make_unique<BlazeFaceDetector>(face_, options);
    // In the default its pass runs only where the others find a face under
    // 32 px: small faces come in crowds and wide shots, where the others
    // find a few of them (on dlib's faces packed onto 1280x720 canvases:
    // 0.18 of those of 16-24 px, 0.73 of 24-32), and the pass finds most
    // (0.76 and 0.94). Elsewhere it takes no time.
    if (config_.faceModels == FaceModels::anyAngle)
      d.face = std::make_unique<MergedFaceDetector>(std::move(faces), std::move(small), kSmallFace);
    else
      faces.push_back(std::move(small));
  }
  if (!d.face)
    d.face = faces.size() == 1 ? std::move(faces.front()) : std::make_unique<MergedFaceDetector>(std::move(faces));
  if (config_.turned.value_or(false)) d.face = std::make_unique<TurnedFaceDetector>(std::move(d.face));
  MoveNetOptions poseOptions;
  if (config_.poseLongSide > 0) poseOptions.longSide = config_.poseLongSide;
  // A second pass at the network's training size for close-up people: on
  // the labelled photos, before the single-person network refines them (it
  // finds 17 of 21 people at OKS 0.5 with it, 16 without); otherwise only
  // where a face is left without a body, and then only adding people, which
  // costs no time where every face has one and saves crops where one has
  // not.
  poseOptions.coarseLongSide = kCoarsePoseLongSide;
  poseOptions.coarseAlways = singlePose_ != nullptr;
  d.pose = std::make_unique<MoveNetDetector>(pose_, poseOptions);
  if (singlePose_) d.pose = std::make_unique<RefinedPoseDetector>(std::move(d.pose), singlePose_);
  if (config_.turned.value_or(false)) d.pose = std::make_unique<TurnedPoseDetector>(std::move(d.pose));
  if (config_.closeUpPoses) {
    // Measured on regions of three face widths around the faces of the demo
    // video: the strongest person centre lies at network sizes of 160-256 px
    // (0.5-0.94) and falls to 0.2-0.7 from 288 px up, where the head alone
    // fills too much of the input.
    MoveNetOptions closeUp;
    closeUp.longSide = kCloseUpLongSide;
    closeUp.maxGuidedCrops = 0;
    // Each region is cut around a face, which vouches for the person in it.
    closeUp.personJoint = 0;
    d.closeUpPose = std::make_unique<MoveNetDetector>(pose_, closeUp);
  }
  return d;
}

MemoryNeed DetectorFactory::memoryNeed(int64_t width, int64_t height) const {
  // Peak memory of run measured with one and two workers (the difference
  // is a worker's) at 1280x720, 1920x1080, 2560x1440 and 3840x2160: with
  // the default networks a worker took 87-112 bytes a pixel and the rest
  // 108-292 MB; with `all` faces and refined poses 120-133 and 208-386 MB.
  // The default takes as much as `all` on frames where BlazeFace's pass for
  // small faces runs (a 1920x1080 clip whose faces are 20-30 px: a worker
  // 288 MiB, the rest 119, against 199 and 131 without the pass).
  // regionscan's close-up pose pass and track's appearance signatures work
  // on small crops and fit in the rounding up. The shared part includes the
  // loaded networks, which the free memory already leaves out: counted
  // twice, they cost at most a worker, never a result. The turned frames of
  // FACEPOSE_TURNED (a copy of 4 bytes a pixel for the faces and one for the
  // bodies, and the networks' inputs for sideways frames) took 33 MiB more a
  // worker at 1920x1080 (211 against 178 MiB, 16 bytes a pixel); planned as
  // 24. RetinaFace, which sees every frame at 640 px, took about 28 MiB
  // more a worker whatever the frame's size (peaks with two workers, 250
  // frames: 372 against 315 MiB at 768x576, 360 against 328 at 1280x720,
  // 574 against 538 at 1920x1080): a worker's fixed part is 64 MiB.
  constexpr int64_t kMiB = int64_t{1} << 20;
  constexpr int64_t kSide = int64_t{1} << 20;  // a container may claim any size; frames are far smaller
  const bool heavy = config_.faceModels == FaceModels::all || config_.faceModels == FaceModels::anyAngle ||
                     config_.poseModels == PoseModels::refined;
  const int64_t pixels = std::clamp<int64_t>(width, 0, kSide) * std::clamp<int64_t>(height, 0, kSide);
  const int64_t turned = config_.turned.value_or(false) ? 24 * pixels : 0;
  if (heavy) return MemoryNeed{120 * kMiB + 32 * pixels, 64 * kMiB + 136 * pixels + turned};
  return MemoryNeed{100 * kMiB + 24 * pixels, 24 * kMiB + 92 * pixels + turned};
}

std::vector<Detectors> DetectorFactory::makeWorkers(int count) const {
  std::vector<Detectors> workers;
  for (int i = 0; i < count; ++i) workers.push_back(make());
  return workers;
}

}  // namespace facepose
