#include "model_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include <opencv2/core.hpp>

#include "blazeface.h"
#include "movenet.h"

#ifndef FACEPOSE_MODEL_DIR
#error "FACEPOSE_MODEL_DIR must be defined by the build"
#endif

namespace facepose {

namespace fs = std::filesystem;

namespace {

std::string programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Expected<std::shared_ptr<const inference::Session>> openModel(const char* fileName,
                                                              const inference::ModelSignature& signature) {
  Expected<std::string> path = findModelFile(fileName);
  if (!path) return path.error();
  Expected<std::unique_ptr<inference::Session>> session = inference::openSession(*path, signature);
  if (!session) return session.error();
  return std::shared_ptr<const inference::Session>(std::move(*session));
}

}  // namespace

std::vector<std::string> modelSearchFolders() {
  std::vector<std::string> folders{FACEPOSE_MODEL_DIR};
  const std::string exeDir = programFolder();
  if (!exeDir.empty()) {
    folders.push_back((fs::path(exeDir) / "models").string());
    folders.push_back((fs::path(exeDir) / ".." / "share" / "facepose" / "models").lexically_normal().string());
  }
  return folders;
}

Expected<std::string> findModelFile(const std::string& fileName) {
  std::optional<Error> unreadable;
  for (const std::string& folder : modelSearchFolders()) {
    const fs::path candidate = fs::path(folder) / fileName;
    if (!isRegularFile(candidate)) continue;
    errno = 0;
    std::ifstream in(candidate, std::ios::binary);
    if (in) return candidate.string();
    const std::string reason = errno != 0 ? std::strerror(errno) : "cannot be read";
    if (!unreadable) unreadable = Error{"Cannot load model " + candidate.string() + ": " + reason};
  }
  if (unreadable) return *unreadable;
  return Error{"Model file not found: " + (fs::path(FACEPOSE_MODEL_DIR) / fileName).string() +
               ". Run scripts/setup to fetch the models."};
}

Expected<Models> loadModels() {
  // Detection runs one frame per processor on threads of its own; OpenCV's
  // threads inside a resize would only compete with them.
  cv::setNumThreads(0);
  auto face = openModel(kFaceModelFile, blazeFaceSignature());
  if (!face) return face.error();
  auto pose = openModel(kPoseModelFile, moveNetSignature());
  if (!pose) return pose.error();
  return Models{std::move(*face), std::move(*pose)};
}

Expected<std::shared_ptr<const inference::Session>> loadFloatPoseModel() {
  return openModel(kPoseFloatModelFile, moveNetSignature());
}

Detectors makeDetectors(const Models& models) {
  Detectors d;
  d.face = std::make_unique<BlazeFaceDetector>(models.face);
  d.pose = std::make_unique<MoveNetDetector>(models.pose);
  return d;
}

Detectors makeTrackingDetectors(const Models& models) {
  BlazeFaceOptions options;
  options.weakThreshold = 0.3f;
  Detectors d;
  d.face = std::make_unique<BlazeFaceDetector>(models.face, options);
  d.pose = std::make_unique<MoveNetDetector>(models.pose);
  return d;
}

std::unique_ptr<PoseDetector> makeCloseUpPoseDetector(const Models& models) {
  // Measured on regions of three face widths around the faces of the demo
  // video: the strongest person centre lies at network sizes of 160-256 px
  // (0.5-0.94) and falls to 0.2-0.7 from 288 px up, where the head alone
  // fills too much of the input.
  MoveNetOptions options;
  options.longSide = kCloseUpLongSide;
  options.maxGuidedCrops = 0;
  return std::make_unique<MoveNetDetector>(models.pose, options);
}

}  // namespace facepose
