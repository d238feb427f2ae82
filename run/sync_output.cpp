/*
 * Stores the analysis result in the output folder and produces the text report for the terminal.
 * Storing bundles the pieces into one Output and lets writeOutputJson fill the file; the report is
 * built whole as a string and then printed in one go. Storing comes first, because the path it
 * returns is what the report's last line shows.
 */
#include "sync_output.h"

#include <cstdio>

#include "json_file.h"
#include "text_format.h"

namespace run {

facepose::Expected<std::string> writeSyncResult(const VideoInfo& videoInfo, int64_t totalFrames,
                                                std::vector<facepose::FrameResult> frameResults,
                                                const Summary& summary) {
  // The records arrive by value and are moved on, so a caller that moves them in, as main does,
  // pays for no copy. The initialisers must follow the field order of Output.
  const Output output{videoInfo, totalFrames, std::move(frameResults), summary};
  const std::string outputDir = kOutputDir;
  const std::string outputPath = outputDir + "/result.json";
  // The folder has to exist before the file can be written into it; if it cannot be made, no write
  // is tried.
  if (facepose::Status made = facepose::createDirectories(outputDir); !made) return made.error();
  facepose::Status written =
      facepose::writeJsonFile(outputPath, [&](facepose::JsonWriter& json) { writeOutputJson(json, output); });
  if (!written) return written.error();
  return outputPath;
}

std::string syncReport(int64_t width, int64_t height, float fps, double duration, const Summary& s,
                       const std::vector<double>& allDistances, const std::string& outputPath) {
  using facepose::percentOneDecimal;
  const std::string rule(50, '=');
  auto count = [](int64_t n) { return std::to_string(n); };
  // The divisor for the distribution below. With no pairs the counts are 0 as well, and 0 of 1
  // prints as "0.0%".
  const int64_t m = s.distanceCount == 0 ? 1 : s.distanceCount;
  std::string r;
  r += "\n" + rule + "\n";
  r += "  Face-Pose Sync Analysis Report\n";
  r += rule + "\n";
  r += facepose::videoLine(width, height, fps, duration) + "\n";
  r += "Frames analyzed: " + count(s.totalFrames) + "\n";
  r += "\n";
  r += "Detection Stats:\n";
  r += "  Frames with face: " + count(s.framesWithFace) + " (" + pct(s.framesWithFace, s.totalFrames) + ")\n";
  r += "  Frames with pose: " + count(s.framesWithPose) + " (" + pct(s.framesWithPose, s.totalFrames) + ")\n";
  r += "  Frames with both: " + count(s.framesWithBoth) + " (" + pct(s.framesWithBoth, s.totalFrames) + ")\n";
  r += "\n";
  r += "Sync Analysis:\n";
  // The summary holds fractions, so 0.875 is scaled here to print as "87.5%".
  r += "  Sync Rate (both/face): " + percentOneDecimal(s.syncRate * 100) + "\n";
  r += "  Pose Recall: " + percentOneDecimal(s.poseRecall * 100) + "\n";
  r += "\n";
  r += "Distance (face center \u2194 pose nose):\n";
  r += "  Total pairs: " + std::to_string(allDistances.size()) + "\n";
  r += "  Average: " + facepose::oneDecimal(s.avgDistance) + "px\n";
  r += "  Median:  " + facepose::oneDecimal(s.medianDistance) + "px\n";
  r += "\n";
  r += "  Distance Distribution:\n";
  // The rows are cumulative and do not add up to 100%: distances of 30, 80 and 120 give 33.3%,
  // 66.7% and then 100.0% three times.
  r += "    < 50px:  " + count(s.under50) + " (" + pct(s.under50, m) + ")\n";
  r += "    < 100px: " + count(s.under100) + " (" + pct(s.under100, m) + ")\n";
  r += "    < 150px: " + count(s.under150) + " (" + pct(s.under150, m) + ")\n";
  r += "    < 200px: " + count(s.under200) + " (" + pct(s.under200, m) + ")\n";
  r += "    < 300px: " + count(s.under300) + " (" + pct(s.under300, m) + ")\n";
  r += "\nResult saved to: " + outputPath + "\n";
  return r;
}

void printSyncReport(int64_t width, int64_t height, float fps, double duration, const Summary& summary,
                     const std::vector<double>& allDistances, const std::string& outputPath) {
  std::string report = syncReport(width, height, fps, duration, summary, allDistances, outputPath);
  // Written as plain bytes, because the report contains percent signs that a printf format would
  // interpret.
  std::fwrite(report.data(), 1, report.size(), stdout);
}

}  // namespace run
