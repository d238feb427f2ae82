#include "model_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Two cores: OpenCV's layer parallelism on both takes 30-40 % off a pass of
// either network compared with one thread.
constexpr int kOpenCvThreads = 2;

std::string programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

// OpenCV's messages may run over several lines; the programs print one.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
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

std::optional<std::string> findModelFile(const std::string& fileName, std::string& error) {
  std::optional<std::string> unreadable;
  std::string reason;
  for (const std::string& folder : modelSearchFolders()) {
    const fs::path candidate = fs::path(folder) / fileName;
    if (!isRegularFile(candidate)) continue;
    std::ifstream in(candidate, std::ios::binary);
    if (in) return candidate.string();
    if (!unreadable) {
      unreadable = candidate.string();
      reason = errno != 0 ? std::strerror(errno) : "cannot be read";
    }
  }
  if (unreadable)
    error = "Cannot load model " + *unreadable + ": " + reason;
  else
    error = "Model file not found: " + (fs::path(FACEPOSE_MODEL_DIR) / fileName).string() +
            ". Run scripts/setup to fetch the models.";
  return std::nullopt;
}

std::optional<Detectors> loadDetectors(std::string& error) {
  cv::setNumThreads(kOpenCvThreads);

  const std::optional<std::string> facePath = findModelFile(kFaceModelFile, error);
  if (!facePath) return std::nullopt;
  const std::optional<std::string> posePath = findModelFile(kPoseModelFile, error);
  if (!posePath) return std::nullopt;

  std::string reason;
  std::unique_ptr<BlazeFaceDetector> face = BlazeFaceDetector::create(*facePath, reason);
  if (!face) {
    error = "Cannot load model " + *facePath + ": " + oneLine(reason);
    return std::nullopt;
  }
  std::unique_ptr<MoveNetDetector> pose = MoveNetDetector::create(*posePath, reason);
  if (!pose) {
    error = "Cannot load model " + *posePath + ": " + oneLine(reason);
    return std::nullopt;
  }
  Detectors d;
  d.face = std::move(face);
  d.pose = std::move(pose);
  return d;
}

std::unique_ptr<PoseDetector> loadCloseUpPoseDetector(std::string& error) {
  const std::optional<std::string> posePath = findModelFile(kPoseModelFile, error);
  if (!posePath) return nullptr;
  // Measured on regions of three face widths around the faces of the demo
  // video: the strongest person centre lies at network sizes of 160-256 px
  // (0.5-0.94) and falls to 0.2-0.7 from 288 px up, where the head alone
  // fills too much of the input.
  MoveNetOptions options;
  options.longSide = kCloseUpLongSide;
  options.maxGuidedCrops = 0;
  std::string reason;
  std::unique_ptr<MoveNetDetector> pose = MoveNetDetector::create(*posePath, reason, options);
  if (!pose) {
    error = "Cannot load model " + *posePath + ": " + oneLine(reason);
    return nullptr;
  }
  return pose;
}

}  // namespace facepose
