/*
 * Locates a model file by trying a fixed list of folders in order and returning the first copy
 * that opens. The folders are worked out afresh on each search, and failures come back as an
 * Error.
 */
#include "model_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#ifndef FACEPOSE_MODEL_DIR
#error "FACEPOSE_MODEL_DIR must be defined by the build"
#endif

namespace facepose {

namespace fs = std::filesystem;

namespace {

// Asks Linux for the running program's path; when that fails the result is empty and the search
// keeps to the build-time folder.
std::string programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

bool isRegularFile(const fs::path& p) {
  // With an error code, a folder that cannot be examined counts as no file instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<std::string> modelSearchFolders() {
  std::vector<std::string> folders{FACEPOSE_MODEL_DIR};
  const std::string exeDir = programFolder();
  if (!exeDir.empty()) {
    folders.push_back((fs::path(exeDir) / "models").string());
    // Normalizing folds the ".." as text: /opt/app/bin gives /opt/app/share/facepose/models.
    folders.push_back((fs::path(exeDir) / ".." / "share" / "facepose" / "models").lexically_normal().string());
  }
  return folders;
}

Expected<std::string> findModelFile(const std::string& fileName) {
  std::optional<Error> unreadable;
  for (const std::string& folder : modelSearchFolders()) {
    const fs::path candidate = fs::path(folder) / fileName;
    if (!isRegularFile(candidate)) continue;
    // Cleared so that the reason reported below is not left over from an earlier call.
    errno = 0;
    std::ifstream in(candidate, std::ios::binary);
    if (in) return candidate.string();
    const std::string reason = errno != 0 ? std::strerror(errno) : "cannot be read";
    // Only the first unreadable copy is remembered, and the search goes on, as a later folder may
    // hold a readable one.
    if (!unreadable) unreadable = Error{"Cannot load model " + candidate.string() + ": " + reason};
  }
  if (unreadable) return *unreadable;
  return Error{"Model file not found: " + (fs::path(FACEPOSE_MODEL_DIR) / fileName).string() +
               ". Run scripts/setup to fetch the models."};
}

}  // namespace facepose
