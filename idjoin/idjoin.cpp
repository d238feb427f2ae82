// idjoin: links face-track ids to body poses.
//
//   idjoin --face-traced <face_traced.json> --pose <pose.json> --output <pose_traced.json>
//
// Exit status: 0 on success, 1 with the usage line when a path is missing,
// 2 when an input cannot be read or parsed or the output cannot be written.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "join_files.h"
#include "linking.h"
#include "pose_traced_output.h"
#include "stop_signals.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

using facepose::say;

int fail(const std::string& message) {
  say("[ERROR] " + message);
  return kExitFailure;
}

struct Paths {
  std::optional<std::string> faceTraced, pose, output;
};

// Each option takes the next argument as its value, whatever it holds; the
// last occurrence wins; other arguments are skipped. An option with nothing
// after it counts as not given.
Paths scanArguments(const std::vector<std::string>& args) {
  Paths paths;
  size_t i = 1;
  while (i < args.size()) {
    std::optional<std::string>* target = nullptr;
    if (args[i] == "--face-traced") target = &paths.faceTraced;
    else if (args[i] == "--pose") target = &paths.pose;
    else if (args[i] == "--output") target = &paths.output;
    if (target == nullptr) {
      i += 1;
      continue;
    }
    if (i + 1 < args.size()) *target = args[i + 1];
    else target->reset();
    i += 2;
  }
  return paths;
}

int run(const std::string& faceTracedPath, const std::string& posePath, const std::string& outputPath) {
  const double threshold = idjoin::kLinkThreshold;
  auto linked = idjoin::joinFiles(faceTracedPath, posePath, outputPath, threshold, say);
  if (!linked) return fail(linked.error().message);
  std::string report = idjoin::poseTracedReport(*linked, threshold, outputPath);
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facepose::removeTemporaryFilesWhenStopped();
  std::vector<std::string> args(argv, argv + argc);
  Paths paths = scanArguments(args);
  if (!paths.faceTraced || !paths.pose || !paths.output) {
    say("Usage: idjoin --face-traced <face_traced.json> --pose <pose.json> --output <pose_traced.json>");
    return kExitUsage;
  }
  return facepose::runGuarded([&] { return run(*paths.faceTraced, *paths.pose, *paths.output); }, kExitFailure);
}
